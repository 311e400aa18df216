#pragma once
#include "platform/ui/form.h"

class QAction;
class QLabel;
class QPushButton;

// The main window: a launcher for every other window of the program.
class TForm1 : public ui::Form {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    QPushButton* Button1;      // item list
    QPushButton* Button2;      // receipts
    QPushButton* Button3;      // issues and reports
    QPushButton* Button5;      // office balances, modeless
    QPushButton* Button_arhiv; // backup and restore
    QPushButton* Button4;      // about
    QLabel* Label2;            // the labels beside the buttons
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label1;            // version
    QLabel* Label7;            // "директория запуска программы:"
    QLabel* Label_start_dir;   // the start directory, or the server, database and user
    QAction* A_guide;          // F1: the user guide in the desktop's viewer

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button5Click();
    void Button_arhivClick();
    void Button4Click();
    void A_guideExecute();

private:
    void FormCreate();
    void showWhereDataAre();
};

extern TForm1* Form1;

// The user guide the program opens: the HTML page (else the Markdown) in the
// documentation folder of the install, found from the program's own folder (so
// /usr and /usr/local alike), which a build tree lays out the same way. Empty when
// there is none.
QString GuideFile();

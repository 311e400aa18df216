#pragma once
#include "platform/ui/form.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QTimer;
class QWidget;
namespace db {
class Query;
}
namespace lists {
class ListMechanics;
struct ListSpec;
}
namespace ui {
class DBGrid;
class DBMemo;
}

// The list of issues to offices and reports written off their balances.
class TForm_rashodniki : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_rashodniki(QWidget* parent = nullptr); // opens Query1; throws db::Error

    db::Query* Query1;
    db::Query* Query2; // the spreadsheet export and import
    ui::DBGrid* DBGrid1;
    ui::DBMemo* DBMemo1;
    QLabel* Label1; // heading, set by the document-kind choice
    QLabel* Label2; // sort hint
    QLabel* Label_recodcount;
    QWidget* Panel1;
    QTimer* Timer1;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QLineEdit* Edit5; // always hidden
    QLineEdit* Edit6;
    QLineEdit* Edit7;
    QLineEdit* Edit8;
    QLineEdit* Edit9; // notes
    QCheckBox* CheckBox1;
    QGroupBox* GroupBox1;
    QComboBox* ComboBox1;
    QDateEdit* DateTimePicker1;
    QDateEdit* DateTimePicker2;

    QMenuBar* MainMenu1;
    QMenu* N1;
    QAction* N_add_rashod;
    QAction* N_add_otchet;
    QAction* N_edit;
    QAction* N4;
    QAction* N_ask_del;
    QAction* N3;
    QAction* N6;
    QAction* showSQL1;
    QAction* load_from_Excel;
    QAction* N_update;
    QAction* N10;
    QAction* Excel1;
    QAction* Excell1;
    QMenu* N_pokaz; // its caption is the document-kind choice
    QAction* N14;
    QAction* N15;
    QAction* N16;

    lists::ListMechanics* list() const { return list_; }
    // The list's statement, boxes and columns; needs no window.
    static lists::ListSpec listSpec();

    // Rebuilds and reopens the list; a failing statement is shown as its text.
    void N_updateClick();
    void N10Click(); // save column widths
    void Timer1Timer();
    void N3Click(); // "показать все документы": empties the boxes
    void N14Click();
    void N15Click();
    void N16Click();
    void N_add_rashodClick();
    void N_add_otchetClick();
    void N_editClick();
    void N4Click();
    void N6Click();

private:
    void FormCreate();
    void chooseKind(QAction* item, const QString& heading);

    lists::ListMechanics* list_ = nullptr;
};

extern TForm_rashodniki* Form_rashodniki;

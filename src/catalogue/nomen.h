#pragma once
#include "platform/ui/form.h"

#include <QtGlobal>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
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

// The item list: the catalogue of goods and materials, also the item picker of the
// editors (the mode text in Label_P).
class TForm_nomen : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_nomen(QWidget* parent = nullptr); // opens Query1; throws db::Error

    db::Query* Query1; // the list; after the picker closes, its current row is the choice
    db::Query* Query2; // counts and sums of the commands
    ui::DBGrid* DBGrid1;
    ui::DBMemo* DBMemo1; // notes of the current row
    // Mode text of the item picker protocol ("edit", "select", "OK", "отмена"),
    // written by the callers before they show the window. Never visible.
    QLabel* Label_P;
    QLabel* Label_help; // heading; an item picker caller replaces it while it shows
    QLabel* Label_sort; // the sort hint
    QLabel* Label_recodcount;
    QPushButton* Button_ok;
    QPushButton* Button2;
    QWidget* Panel1;
    QTimer* Timer1;

    // Filter boxes.
    QLineEdit* Edit1;
    QLineEdit* Edit11;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QLineEdit* Edit6;
    QLineEdit* Edit7; // notes
    QLineEdit* Edit8;
    QLineEdit* Edit9;

    // Menus.
    QMenuBar* MainMenu1;
    QAction* N_add;
    QAction* N_select;
    QAction* N_edit;
    QAction* N_all;
    QAction* N_del;
    QAction* N_ask_del;
    QAction* N_set_pg;
    QAction* N_set_min;
    QAction* N_recount;
    QAction* N_begin;
    QAction* N_end;
    QAction* N_next;
    QAction* N_close;
    QAction* showSQL1; // hidden
    QAction* n_update;
    QAction* N_widths;
    QAction* N_excel;
    QAction* N_load_excel;
    QMenu* N_pora;      // "пора заказывать"; its caption tells the time-to-order mode
    QAction* N_pokazat; // its check mark is the mode

    lists::ListMechanics* list() const { return list_; }
    // The list's statement, boxes and columns; needs no window.
    static lists::ListSpec listSpec();

    // Handlers.
    void n_updateClick(); // refresh
    void N_addClick();
    void N_editClick();
    void N_allClick();  // "показать ВСЁ"
    void N_delClick();
    void N_pokazatClick(); // time-to-order toggle
    void N_widthsClick();  // save column widths
    void Button_okClick();
    void Button2Click();
    void DBGrid1DblClick();
    void Timer1Timer();
    // True when no receipt, issue or report refers to the item; shows why not.
    bool CanDeleteItem(qint64 id);

protected:
    void formShow() override;

private:
    void FormCreate();
    void editCurrent(bool findAgain);
    bool seekId(qint64 id);

    lists::ListMechanics* list_ = nullptr;
};

extern TForm_nomen* Form_nomen;

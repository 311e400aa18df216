#pragma once
#include "platform/ui/form.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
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

// The receipt list: goods received into the main store.
class TForm_prihod : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_prihod(QWidget* parent = nullptr); // opens Query1; throws db::Error

    db::Query* Query1;
    ui::DBGrid* DBGrid1;
    ui::DBMemo* DBMemo1;
    QLabel* Label1; // heading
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
    QCheckBox* CheckBox1; // "отбор по дате"
    QGroupBox* GroupBox1;
    QComboBox* ComboBox1;
    QDateEdit* DateTimePicker1;
    QDateEdit* DateTimePicker2;

    QMenuBar* MainMenu1;
    QAction* N_add;
    QAction* N_edit;
    QAction* N_del;
    QAction* N_ask_del;
    QAction* N6;
    QAction* showSQL1;
    QAction* N_update;
    QAction* N10;
    QAction* Excel1;

    lists::ListMechanics* list() const { return list_; }
    // The list's statement, boxes and columns; needs no window.
    static lists::ListSpec listSpec();

    // Rebuilds and reopens the list; a failing statement is shown as its text.
    void N_updateClick();
    void N10Click(); // save column widths
    void Timer1Timer();
    void N_addClick();
    void N_editClick();
    void N_delClick();
    void N6Click();

private:
    void FormCreate();

    lists::ListMechanics* list_ = nullptr;
};

extern TForm_prihod* Form_prihod;

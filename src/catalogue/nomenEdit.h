#pragma once
#include "platform/ui/form.h"

class QCheckBox;
class QLabel;
class QPushButton;
namespace db {
class Table;
}
namespace ui {
class DBComboBox;
class DBEdit;
class DBMemo;
} // namespace ui

// The item editor. It works on whatever record its Table1 (the program's one item
// cursor, store::nomenTable()) stands on; the caller opens and positions it, or
// appends to it, before showing the window.
class TForm_nonenEdit : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_nonenEdit(QWidget* parent = nullptr);

    db::Table* Table1;

    QLabel* Label1;              // "Id" (hidden)
    ui::DBEdit* DBEdit1;         // Id (hidden)
    ui::DBEdit* DBEdit2;         // Artikul
    ui::DBEdit* DBEdit3;         // Name
    ui::DBEdit* DBEdit5;         // Min_ost
    QLabel* Label6;              // "остаток" (hidden)
    ui::DBEdit* DBEdit6;         // Ostatok (hidden)
    ui::DBMemo* DBMemo1;         // Notes
    ui::DBComboBox* DBComboBox1; // Strana, suggestions from "strani.txt"
    QPushButton* Button1;        // ••• strani.txt
    QPushButton* Button2;        // записать
    QPushButton* Button3;        // отменить
    ui::DBComboBox* DBComboBox2; // Typ, from "typNomen.txt"
    QPushButton* Button4;        // ••• typNomen.txt
    QPushButton* Button5;        // записать и создать нов. (копия) (hidden)
    QPushButton* Button6;        // >save+next (hidden)
    QPushButton* Button7;        // <save+prior (hidden)
    QCheckBox* CheckBox1;        // доп. возможности
    ui::DBComboBox* DBComboBox3; // Pg, from "page.txt"
    QPushButton* Button8;        // ••• page.txt

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void CheckBox1Click();

protected:
    void formShow() override;
    bool canClose() override;

private:
    void FormCreate();
    // Writes the typed texts into the record and stores it when it is editing or
    // inserting. A refused number or an engine error is reported; false then, and
    // the record keeps its state.
    bool saveRecord();
    bool byButton_ = false;
};

extern TForm_nonenEdit* Form_nonenEdit;

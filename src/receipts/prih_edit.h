#pragma once
#include "lists/document_editor.h"

class QDateEdit;
class QGroupBox;
class QLabel;
class QPushButton;
namespace ui {
class DBComboBox;
class DBEdit;
class DBMemo;
} // namespace ui

// The receipt editor: one row of prihod, driven by the receipt list through Table1,
// the program's one writable cursor on prihod (exclusive).
class TF_prihod_edit : public lists::DocumentEditor {
    Q_OBJECT
public:
    explicit TF_prihod_edit(QWidget* parent = nullptr);

    ui::DBEdit* DBEdit1; // Id, hidden
    ui::DBEdit* DBEdit2; // Nomen_id, hidden
    ui::DBEdit* DBEdit3; // DayPR, hidden
    ui::DBEdit* DBEdit4; // Kolvo
    QDateEdit* DateTimePicker1;
    ui::DBComboBox* DBComboBox1; // Ot, suggestions from "ot.txt"
    QPushButton* Button3;        // edits "ot.txt"
    ui::DBMemo* DBMemo1;         // Notes
    QGroupBox* GroupBox1;
    QLabel* Label7; // article of the chosen item
    QLabel* Label8; // name
    QLabel* Label9; // maker country
    QPushButton* Button_select_nomen;
    QPushButton* Button1; // "Записать"
    QPushButton* Button2; // "отменить"
    QLabel* Label12;

    void Button_select_nomenClick();
    void DateTimePicker1Change();
    void Button1Click();
    void Button2Click();
    void Button3Click();

protected:
    void formShow() override;
    store::DocKind docKind() const override { return store::DocKind::Receipt; }
    bool readyToSave() override;
    bool closeOtherwise() override;

private:
    void showItem();
    bool itemGone();
    void setItemLabels(const QString& artikul, const QString& name, const QString& strana);
    bool warnMissing();

    bool loadingDate_ = false;
};

extern TF_prihod_edit* F_prihod_edit;

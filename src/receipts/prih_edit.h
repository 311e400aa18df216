#pragma once
#include "platform/ui/form.h"

#include "store/stock_rule.h"

#include <optional>

class QDateEdit;
class QGroupBox;
class QLabel;
class QPushButton;
namespace db {
class Query;
class Table;
} // namespace db
namespace ui {
class DBComboBox;
class DBEdit;
class DBMemo;
} // namespace ui

// The receipt editor: one row of prihod, driven by the receipt list through Table1.
class TF_prihod_edit : public ui::Form {
    Q_OBJECT
public:
    explicit TF_prihod_edit(QWidget* parent = nullptr);

    db::Table* Table1; // the program's one writable cursor on prihod (exclusive)
    db::Query* Query1; // looks up the chosen item for display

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
    // The result mark: "OK" only after "Записать" stored the record; emptied at
    // every showing. The repeat question of the list follows it.
    QLabel* Label_modal;

    // True when this showing stored the record, by "Записать" or by answering Yes to
    // the close question. Either way the stock moved with it, so that the receipt
    // counts in the balance.
    bool recordStored() const { return stored_; }

    // Shows the editor on the receipt the list has just appended (add) or located
    // (edit: its quantity as it stands now is the old one). Storing it then moves
    // its item's balance as the stock rule says, in the same transaction. Shown by
    // showModal() alone, the editor stores the receipt without moving a balance.
    int showToAdd();
    int showToEdit();
    // True when the last store found no item for the balance ("Error Add_Col!!").
    bool stockMissed() const { return stockMissed_; }

    void Button_select_nomenClick();
    void DateTimePicker1Change();
    void Button1Click();
    void Button2Click();
    void Button3Click();

protected:
    void formShow() override;
    void formClose() override;
    bool canClose() override;

private:
    void showItem();
    bool itemExists(qint64 id, bool* ok);
    void setItemLabels(const QString& artikul, const QString& name, const QString& strana);
    bool warnMissing();
    void storeRecord(); // post, with the stock effect; throws db::Error
    int showFor(store::DocAction action);

    bool byButton_ = false; // the close comes from "Записать" or "отменить"
    bool stored_ = false;
    bool stockMissed_ = false;
    std::optional<store::DocAction> action_; // of this showing; none: no stock effect
    std::optional<double> oldQty_;           // an edit's quantity before the showing
    bool loadingDate_ = false;
};

extern TF_prihod_edit* F_prihod_edit;

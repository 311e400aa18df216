#pragma once
#include "platform/ui/dbcontrols.h"
#include "platform/ui/form.h"
#include "store/stock_rule.h"

#include <optional>

class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
namespace db {
class Query;
class Table;
} // namespace db

// The editor of one issue or report. It never chooses its record: the issue list
// appends to or locates in Table1, shows the editor modally, then reads the result
// mark and the record. An issue's quantity is typed into DBEdit5 (bound to Kolvo);
// a report's into Edit_kol, which shows and takes Kolvo with its sign turned back.
class TForm_rashod_edit : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_rashod_edit(QWidget* parent = nullptr);

    db::Table* Table1; // the one writable cursor on rashod (store::rashodTable())
    db::Query* Query1; // looks up the item's texts for the group box

    QGroupBox* GroupBox1;        // "номенклатура"
    QLabel* Label9;              // article
    QLabel* Label10;             // name
    QLabel* Label11;             // maker country
    ui::DBEdit* DBEdit6;         // order number
    QDateEdit* DateTimePicker1;  // not bound: keeps the date it last showed
    ui::DBComboBox* DBComboBox1; // type, suggestions from "typ.txt"
    QPushButton* Button4;        // edits "typ.txt"
    QPushButton* Button_select_nomen;
    ui::DBEdit* DBEdit5;         // an issue's quantity
    QLineEdit* Edit_kol;         // a report's quantity, sign turned back
    // Beside an issue's quantity: the item's stock balance in the main store, red
    // when storing the issue would take the balance below zero (nothing is refused).
    QLabel* Label_ostatok;
    ui::DBComboBox* DBComboBox2; // office, from "offices.txt"
    QPushButton* Button3;        // edits "offices.txt"
    ui::DBText* DBText1;         // "РАСХОД" or "ОТЧЕТ"
    ui::DBMemo* DBMemo1;         // notes
    QPushButton* Button_zapisat;
    QPushButton* Button_cancel;
    QLabel* Label_modal; // result mark: "OK" only after "записать" stored the record

    // True when, during the last showing, the record was stored by answering Yes to
    // the close question. The result mark stays empty then, but the record is stored
    // all the same, and the stock moved with it as for "записать".
    bool storedOnClose() const { return storedOnClose_; }

    // Shows the editor on the document the list has just appended (add) or located
    // (edit: its quantity as it stands now is the old one). Storing it then moves
    // its item's balance as the stock rule says for the kind its otchet names, in
    // the same transaction. Shown by showModal() alone, the editor stores the
    // document without moving a balance.
    int showToAdd();
    int showToEdit();
    // True when the last store found no item for the balance ("Error Add_Col!!").
    bool stockMissed() const { return stockMissed_; }

    // Handlers.
    void Table1AfterScroll();
    void Button_select_nomenClick();
    void Button_zapisatClick();
    void Button_cancelClick();
    void Button3Click();
    void Button4Click();
    void DateTimePicker1Change();
    void DBEdit6Enter();
    void Edit_kolExit();

protected:
    void formShow() override; // FormShow
    bool canClose() override; // FormClose: the question "запись изменена!..."
    void formClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void lookUpItem();
    QWidget* quantityBox() const; // the quantity box shown for this record
    bool keyDown(QObject* box, int key);
    void showStock();
    bool isEditing() const;
    void startEdit();

    bool storedOnClose_ = false;
    bool stockMissed_ = false;
    void storeRecord(); // post, with the stock effect; throws db::Error
    int showFor(store::DocAction action);
    std::optional<store::DocAction> action_; // of this showing; none: no stock effect
    std::optional<double> oldQty_;           // an edit's quantity before the showing
    bool hiding_ = false; // focus changes while the window goes away are not the user's
    // The item's balance as read at showing or at the item choice (empty counts as 0),
    // and what the stored issue has already taken off it.
    QVariant stock_;
    bool stockKnown_ = false;
    double taken_ = 0;
};

extern TForm_rashod_edit* Form_rashod_edit;

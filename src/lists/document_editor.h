#pragma once
// What the receipt and the issue editor share: the cursor their list drives, the
// result mark, the item lookup, and the ways a showing ends (the save button, the
// cancel button, the close question) with the stock effect the list asked for.
// Each editor keeps its own controls, checks and texts.
#include "platform/ui/form.h"
#include "store/stock_rule.h"

#include <functional>
#include <optional>

class QLabel;
namespace db {
class Query;
class Table;
} // namespace db

namespace lists {

class DocumentEditor : public ui::Form {
    Q_OBJECT
public:
    db::Table* Table1; // the program's one writable cursor on the editor's table
    db::Query* Query1; // looks up the record's item for display
    // The result mark: "OK" only after the save button stored the record; emptied
    // at every showing. The repeat question of the list follows it.
    QLabel* Label_modal = nullptr;

    // Shows the editor on the document the list has just appended (add) or located
    // (edit: its quantity as it stands now is the old one). Storing it then moves
    // its item's balance as the stock rule says, in the same transaction. Shown by
    // showModal() alone, the editor stores the document without moving a balance.
    int showToAdd();
    int showToEdit();

    bool savedOK() const;
    // True when, during the last showing, the record was stored by answering Yes to
    // the close question. The result mark stays empty then, but the record is stored
    // all the same, and the stock moved with it as for the save button.
    bool storedOnClose() const { return storedOnClose_; }
    // Stored by the save button or through the close question.
    bool recordStored() const { return savedOK() || storedOnClose_; }
    // True when the last store found no item for the balance ("Error Add_Col!!").
    bool stockMissed() const { return stockMissed_; }
    // After a showing: says so when a document was stored without an item whose
    // balance could move.
    void reportMissedStock() const;

    // Opens the cursor for a command of the list; another process holding the
    // table is told by name.
    bool openCursor();

protected:
    DocumentEditor(db::Table& table, QWidget* parent);

    // The kind the stock rule knows the record by.
    virtual store::DocKind docKind() const = 0;
    // The save button's checks, once the typed text is in the record; false keeps
    // the window open (the check has told why).
    virtual bool readyToSave() = 0;
    // What the save button does with a record that passed the checks.
    virtual void storeSaved() { storeRecord(); }
    // A close that is neither the save nor the cancel button, with the cursor open.
    virtual bool closeOtherwise() = 0;

    void addResultMark();
    void formShow() override; // FormShow starts here
    void formClose() override;
    bool canClose() override;

    // The save and the cancel button.
    void saveAndClose();
    void cancelAndClose();
    // The close question for a pending record: Yes stores it as it stands, without
    // the save button's checks; No drops it. False keeps the window open.
    bool askToStore();
    void storeRecord(); // post, with the stock effect; throws db::Error

    // Opens Query1 on the item whose id is given as text, runs `read`, closes it.
    // False when it failed: the statement was shown (the SQL failure convention).
    bool readItem(const QString& id, const std::function<void()>& read);

private:
    int showFor(store::DocAction action);

    bool byButton_ = false; // the close comes from the save or the cancel button
    bool storedOnClose_ = false;
    bool stockMissed_ = false;
    std::optional<store::DocAction> action_; // of this showing; none: no stock effect
    std::optional<double> oldQty_;           // an edit's quantity before the showing
};

} // namespace lists

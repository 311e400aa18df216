#pragma once
// The stock balance nomen.Ostatok: receipts minus issues ("РАСХОД" rows of rashod).
// Every write goes through the item cursor store::nomenTable().
#include "platform/db/query.h"
#include "platform/db/table.h"

#include <QSignalBlocker>
#include <QString>
#include <QStringList>

#include <functional>

namespace store {

// Adds a signed quantity to one item's balance (an empty balance counts as 0) and
// rounds the sum to four decimals. False when no item has this id; nothing changes
// then. A storage error is thrown as db::Error after the record was put back.
bool AddToStock(qint64 itemId, double quantity);

// A document record and its stock effect, stored in one transaction: both or
// neither, even when the process dies in between. The balance moves first, so that
// a failure leaves the document cursor as it was (its record still pending) and the
// item cursor reads the balance again. Answer: whether the balance moved (false: no
// item has this id; the document is stored all the same). Throws db::Error when
// nothing was stored.
bool PostWithStock(db::Table& doc, qint64 itemId, double quantity);
// The same for deleting the document's current record.
bool DeleteWithStock(db::Table& doc, qint64 itemId, double quantity);
// A document that moves no balance (a report), stored under its item's row lock on a
// server, as the balance's moves are: an item deleted meanwhile is refused (Error).
void PostUnderItemLock(db::Table& doc, qint64 itemId);
// Deletes the item cursor's current record, `itemId`; on a server under the item's
// row lock, and refused (Error) when a document of the item was stored meanwhile.
void DeleteUnusedItem(db::Table& nomen, qint64 itemId);

// The two statements of the recount for one item, line for line as they are shown
// when they fail.
QStringList receiptsTotalSql(qint64 itemId);
QStringList issuesTotalSql(qint64 itemId);

struct RecountHooks {
    // An item of the list that the table no longer has ("Error Locate id=").
    std::function<void(qint64 id)> missing;
    // After every item: the window lets events run and shows how far it got.
    std::function<void(qint64 id)> progress;
};

struct RecountResult {
    enum class Outcome { Done, QueryFailed, StoreFailed };
    Outcome outcome = Outcome::Done;
    qint64 failedId = 0;   // the item at which the recount ended
    QStringList failedSql; // QueryFailed: the statement as built
    QString error;         // the engine's message
    int items = 0;         // items processed (the failed one not counted)
    int changed = 0;       // balances written
};

// Recomputes the balance D = R - I of every row of `list` (its "id" and "ostatok"
// columns, as listed when the recount starts) with the two sum statements, rounds
// it to four decimals as AddToStock does, and writes it only where it differs from
// the listed balance (empty counts as 0). Changed balances are committed in
// batches, and before every hook that may wait for the user, so that a long list
// costs few file syncs. The item cursor is
// opened (it holds the table) and reads its record again at the end. A failure
// ends the recount at that item; the balances written before it stay.
RecountResult RecountStock(db::Query& list, const RecountHooks& hooks = {});
// The same recount for one item (the item card's offer): its row read as the list
// reads it, then RecountStock. An item the table no longer has changes nothing
// (items 0). Throws db::Error when its row cannot be read.
RecountResult RecountItem(qint64 itemId, const RecountHooks& hooks = {});

// For many item writes in a row. While hold() is in scope the item cursor sends no
// notifications (the item editor's controls would reload for every record, which
// costs more than the write). When this object goes after writes (hold() or
// touch()), the cursor is put back on the record it stood on and reads it again,
// which notifies once.
class QuietItemWrites {
public:
    QuietItemWrites();
    ~QuietItemWrites();
    QuietItemWrites(const QuietItemWrites&) = delete;
    QuietItemWrites& operator=(const QuietItemWrites&) = delete;
    [[nodiscard]] QSignalBlocker hold();
    void touch() { touched_ = true; } // the table was written beside the cursor

private:
    qint64 startId_ = -1;
    bool touched_ = false;
};

} // namespace store

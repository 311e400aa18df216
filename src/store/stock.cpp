#include "store/stock.h"

#include "platform/db/database.h"
#include "platform/db/error.h"
#include "store/tables.h"
#include "text/filters.h"

#include <QSignalBlocker>

#include <utility>
#include <vector>

namespace store {

bool AddToStock(qint64 itemId, double quantity)
{
    db::Table& t = nomenTable();
    t.open();
    if (!t.locate(itemId))
        return false;
    // The sum is taken in extended precision, as the rounding routine works in it.
    const long double sum =
        static_cast<long double>(t.asFloat(QStringLiteral("Ostatok"))) + quantity;
    t.edit();
    try {
        t.setFloat(QStringLiteral("Ostatok"), static_cast<double>(RoundToFraction(10000, sum)));
        t.post();
    } catch (...) {
        t.cancel();
        throw;
    }
    return true;
}

namespace {

// Runs `write` (the document's own change) after the balance moved, all in one
// transaction.
bool withStock(qint64 itemId, double quantity, const std::function<void()>& write)
{
    bool moved = true;
    try {
        db::Transaction tx;
        // A quantity of 0 moves it too: an empty balance becomes 0, and a missing
        // item is reported.
        moved = AddToStock(itemId, quantity);
        write();
        tx.commit();
    } catch (...) {
        // The balance the item cursor holds was rolled back: read it again.
        try {
            db::Table& t = nomenTable();
            if (t.isOpen() && !t.isModified())
                t.locate(itemId);
        } catch (const db::Error&) {
        }
        throw;
    }
    return moved;
}

} // namespace

bool PostWithStock(db::Table& doc, qint64 itemId, double quantity)
{
    return withStock(itemId, quantity, [&doc] { doc.post(); });
}

bool DeleteWithStock(db::Table& doc, qint64 itemId, double quantity)
{
    return withStock(itemId, quantity, [&doc] { doc.deleteRecord(); });
}

QStringList receiptsTotalSql(qint64 itemId)
{
    return {QStringLiteral(" select sum(kolvo)  from prihod "),
            QStringLiteral(" where nomen_id=") + QString::number(itemId), QStringLiteral(" ")};
}

QStringList issuesTotalSql(qint64 itemId)
{
    return {QStringLiteral(" select sum(kolvo)  from rashod "),
            QStringLiteral(" where nomen_id=") + QString::number(itemId),
            QStringLiteral(" and otchet='РАСХОД'")};
}

namespace {

// One of the two sum statements, parsed once and run for every item with its id
// bound: the same statement for each item, without parsing it 100,000 times.
class SumStatement {
public:
    explicit SumStatement(QStringList (*lines)(qint64)) : lines_(lines) {}

    // The total for one item; an empty sum is 0. Throws db::Error.
    double total(qint64 id)
    {
        db::Database& db = db::Database::instance();
        if (!st_.isValid()) {
            // The lines with a parameter where the id goes; what the user sees on
            // failure is still the statement with the id.
            QStringList sql = lines_(0);
            sql[1] = QStringLiteral(" where nomen_id=?1");
            st_ = db.prepare(sql.join(QLatin1Char('\n')));
        }
        st_.bindInt64(1, id);
        double v = 0;
        try {
            if (st_.step())
                v = st_.columnDouble(0); // NULL reads as 0
        } catch (const db::Error&) {
            st_.reset();
            throw;
        }
        st_.reset();
        return v;
    }

private:
    QStringList (*lines_)(qint64);
    db::Statement st_;
};

// The recount's write of one balance. It runs beside the item cursor, which stays
// open (it holds the table for this process) and is reloaded when the recount
// ends: a cursor write costs three statements parsed anew, which for a list of
// 100,000 items is most of the recount's time.
class BalanceWrite {
public:
    // False when no item has this id. Throws db::Error.
    bool write(db::Transaction& batch, qint64 id, double balance)
    {
        db::Database& db = db::Database::instance();
        const QString file = db::Database::fileName(QStringLiteral("nomen"));
        if (!st_.isValid()) {
            st_ = db.prepare(QStringLiteral("UPDATE nomen SET Ostatok=?1 WHERE Id=?2"), true);
            st_.setContext(file);
        }
        db.beforeWrite();
        batch.noteWrite(file);
        st_.bindDouble(1, balance).bindInt64(2, id);
        try {
            st_.step();
        } catch (const db::Error&) {
            st_.reset();
            throw;
        }
        st_.reset();
        return st_.changes() > 0;
    }

private:
    db::Statement st_;
};

constexpr qint64 kBatchMs = 250;

} // namespace

RecountResult RecountStock(db::Query& list, const RecountHooks& hooks)
{
    RecountResult result;
    // The rows as listed now: writing balances must not shift a list that is
    // filtered or sorted by them while it is walked.
    std::vector<std::pair<qint64, double>> rows;
    if (list.isActive()) {
        const int idCol = list.fieldIndex(QStringLiteral("id"));
        const int balanceCol = list.fieldIndex(QStringLiteral("ostatok"));
        if (idCol < 0 || balanceCol < 0) {
            result.outcome = RecountResult::Outcome::QueryFailed;
            result.failedSql = list.sql();
            result.error = QStringLiteral("В списке нет полей id и ostatok");
            return result;
        }
        const int n = list.recordCount();
        rows.reserve(size_t(n));
        for (int r = 0; r < n; ++r)
            rows.emplace_back(list.valueAt(r, idCol).toLongLong(),
                              list.valueAt(r, balanceCol).toDouble());
    }

    db::Table& table = nomenTable();
    QuietItemWrites quiet;
    SumStatement receipts(receiptsTotalSql), issues(issuesTotalSql);
    BalanceWrite balance;
    // The recount runs in batches, each one transaction: one commit (one file sync)
    // per batch instead of one per item, and the table files locked once per batch.
    db::Transaction batch(db::Transaction::Mode::Batches);
    auto fail = [&](RecountResult::Outcome outcome, qint64 id, const QString& message) {
        result.outcome = outcome;
        result.failedId = id;
        result.error = message;
        // The balances written so far stay, unless the engine has already rolled
        // them back with the failed write (a full disk): its message says it all.
        if (batch.alive()) {
            try {
                batch.commit();
            } catch (const db::Error& e) {
                result.error += QLatin1Char('\n') + e.message();
            }
        } else {
            batch.rollback();
        }
        return result;
    };
    for (const auto& [id, listed] : rows) {
        try {
            // Reads inside the batch too: outside a transaction every statement
            // locks and checks the table files anew.
            batch.begin();
        } catch (const db::Error& e) {
            return fail(RecountResult::Outcome::StoreFailed, id, e.message());
        }
        double d = 0;
        try {
            const double r = receipts.total(id);
            try {
                d = r - issues.total(id);
            } catch (const db::Error&) {
                result.failedSql = issuesTotalSql(id);
                throw;
            }
        } catch (const db::Error& e) {
            if (result.failedSql.isEmpty())
                result.failedSql = receiptsTotalSql(id);
            return fail(RecountResult::Outcome::QueryFailed, id, e.message());
        }
        if (d != listed) {
            bool found = false;
            try {
                if (!table.isOpen() || table.isModified()) {
                    table.open();
                    table.post(); // a pending record is stored first, as a move of the cursor would
                }
                quiet.touch();
                found = balance.write(batch, id, d);
                if (found)
                    ++result.changed;
            } catch (const db::Error& e) {
                if (table.isOpen() && table.isModified())
                    table.cancel();
                return fail(RecountResult::Outcome::StoreFailed, id, e.message());
            }
            if (!found && hooks.missing) {
                try {
                    batch.commit(); // nothing held open while the user reads the message
                } catch (const db::Error& e) {
                    return fail(RecountResult::Outcome::StoreFailed, id, e.message());
                }
                hooks.missing(id);
            }
        }
        ++result.items;
        if (hooks.progress)
            hooks.progress(id);
        try {
            batch.commitIfOlderThan(kBatchMs);
        } catch (const db::Error& e) {
            return fail(RecountResult::Outcome::StoreFailed, id, e.message());
        }
    }
    try {
        batch.commit();
    } catch (const db::Error& e) {
        result.outcome = RecountResult::Outcome::StoreFailed;
        result.error = e.message();
    }
    return result;
}

QuietItemWrites::QuietItemWrites()
{
    db::Table& t = nomenTable();
    if (t.isOpen() && !t.isEmpty() && t.state() != db::Table::State::Insert)
        startId_ = t.asInteger(QStringLiteral("Id"));
}

QuietItemWrites::~QuietItemWrites()
{
    db::Table& t = nomenTable();
    if (!touched_ || !t.isOpen() || t.isModified())
        return;
    // Back to where the cursor stood, with the record read again; the move tells
    // the bound controls once.
    try {
        if (startId_ < 0 || !t.locate(startId_))
            t.first();
    } catch (const db::Error&) {
        // The cursor stays where the writes left it.
    }
}

QSignalBlocker QuietItemWrites::hold()
{
    touched_ = true;
    return QSignalBlocker(nomenTable());
}

} // namespace store

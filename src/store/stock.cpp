#include "store/stock.h"

#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/history.h"
#include "platform/db/operations.h"
#include "store/tables.h"
#include "text/filters.h"

#include <QHash>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace store {

bool AddToStock(qint64 itemId, double quantity)
{
    db::Table& t = nomenTable();
    t.open();
    // On a server the item row stays locked from this read to the commit, so that
    // two storekeepers moving the same item both move it.
    std::optional<db::Transaction> lockScope;
    if (db::ops().sharedWriters()) {
        lockScope.emplace(db::Transaction::Mode::Join);
        db::RowLock(QStringLiteral("nomen")).take(itemId);
    }
    if (!t.locate(itemId))
        return false;
    // The sum is taken in extended precision, as the rounding routine works in it.
    const long double sum =
        static_cast<long double>(t.asFloat(QStringLiteral("Ostatok"))) + quantity;
    t.edit();
    try {
        t.setFloat(QStringLiteral("Ostatok"), static_cast<double>(RoundToFraction(10000, sum)));
        t.post();
        if (lockScope)
            lockScope->commit();
    } catch (...) {
        t.cancel();
        throw;
    }
    return true;
}

namespace {

// A document whose commit went unanswered and could not be asked about: the cursor
// as the store left it, to take up should the server say it was stored after all.
struct Doubtful {
    const db::Table* doc = nullptr;
    QVector<QVariant> pending; // the record as it was typed: the same store again
    db::Table::Snapshot stored;
    bool moved = true;
};
Doubtful g_doubtful;

// Runs `write` (the document's own change) after the balance moved, all in one
// transaction. The document counts as stored only once the commit is known to
// have happened: otherwise its cursor is put back as it was, record pending.
bool withStock(db::Table& doc, qint64 itemId, double quantity, const std::function<void()>& write)
{
    bool moved = true;
    const db::Table::Snapshot before = doc.snapshot();
    db::Table::Snapshot after;
    auto putBack = [&] {
        doc.restore(before);
        // The balance the item cursor holds was rolled back: read it again.
        try {
            db::Table& t = nomenTable();
            if (t.isOpen() && !t.isModified())
                t.locate(itemId);
        } catch (const db::Error&) {
        }
    };
    try {
        // A quantity of 0 moves it too: an empty balance becomes 0, and a missing
        // item is reported. A deadlock on a server runs it again.
        db::Database::instance().runTransaction([&] {
            moved = AddToStock(itemId, quantity);
            write();
            after = doc.snapshot();
        });
    } catch (const db::CommitInDoubt& e) {
        if (e.committed() && g_doubtful.doc == &doc && g_doubtful.pending == before.buffer) {
            // The earlier store stood: the record is stored, once.
            doc.restore(g_doubtful.stored);
            const bool earlier = g_doubtful.moved;
            g_doubtful = {};
            db::Database::instance().addNotice(e.message());
            return earlier;
        }
        if (e.committed())
            g_doubtful = {};
        else
            g_doubtful = {&doc, before.buffer, after, moved};
        putBack();
        throw;
    } catch (...) {
        putBack();
        throw;
    }
    g_doubtful = {};
    return moved;
}

} // namespace

void PostUnderItemLock(db::Table& doc, qint64 itemId)
{
    if (!db::ops().sharedWriters()) {
        doc.post();
        return;
    }
    db::Database& database = db::Database::instance();
    const db::Table::Snapshot before = doc.snapshot();
    try {
        database.runTransaction([&] {
            if (!db::RowLock(QStringLiteral("nomen")).take(itemId))
                throw db::Error(QStringLiteral("Номенклатуры id=%1 больше нет: её удалил другой пользователь; "
                                               "документ не записан")
                                    .arg(itemId));
            doc.post();
        });
    } catch (...) {
        doc.restore(before);
        throw;
    }
}

void DeleteUnusedItem(db::Table& nomen, qint64 itemId)
{
    if (!db::ops().sharedWriters()) {
        nomen.deleteRecord();
        return;
    }
    db::Database& database = db::Database::instance();
    database.runTransaction([&] {
        if (!db::RowLock(QStringLiteral("nomen")).take(itemId))
            return; // gone already
        db::Statement st = database.prepare(
            QStringLiteral("SELECT (SELECT count(*) FROM rashod WHERE Nomen_id=?1) + "
                           "(SELECT count(*) FROM prihod WHERE Nomen_id=?1)"),
            true);
        st.bindInt64(1, itemId);
        if (st.step() && st.columnInt64(0) > 0)
            throw db::Error(QStringLiteral("не могу удалить эту номенклатуру: по ней только что записан "
                                           "документ другим пользователем"));
        nomen.deleteRecord();
    });
}

bool PostWithStock(db::Table& doc, qint64 itemId, double quantity)
{
    return withStock(doc, itemId, quantity, [&doc] { doc.post(); });
}

bool DeleteWithStock(db::Table& doc, qint64 itemId, double quantity)
{
    return withStock(doc, itemId, quantity, [&doc] { doc.deleteRecord(); });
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

// The totals of every item in one pass over a table's rows in rowid order: the
// per-item statement sums an item's rows in that order too (its index lists them
// by rowid), so where the library's sum() adds plain doubles the totals are the
// same to the last bit. Whether it does is asked once, with a sum that tells
// plain, extended and compensated addition apart; otherwise nothing is scanned.
class ScannedSums {
public:
    // False when the library sums otherwise. Throws db::Error.
    static bool sumsPlainly()
    {
        static const int plain = [] {
            db::Statement st = db::Database::instance().prepare(
                QStringLiteral("select sum(x) from (select 1e16 as x union all select 1.0 union "
                               "all select -1e16)"),
                true);
            volatile double big = 1e16;
            const double naive = (big + 1.0) + -big;
            return st.step() && st.columnDouble(0) == naive ? 1 : 0;
        }();
        return plain == 1;
    }

    // Throws db::Error.
    void load(const QString& sql, size_t expected)
    {
        totals_.reserve(expected);
        db::Statement st = db::Database::instance().prepare(sql);
        while (st.step()) {
            // Only an integer key meets "nomen_id=" with an integer, and sum()
            // passes over NULL.
            const QVariant key = st.columnValue(0);
            if (key.typeId() != QMetaType::LongLong || st.isNull(1))
                continue;
            totals_[key.toLongLong()] += st.columnDouble(1);
        }
    }

    // The issues of rashod ("РАСХОД"), every document of it printed into `print`
    // on the way. Throws db::Error.
    template <class Print>
    void loadIssues(Print* print, size_t expected)
    {
        totals_.reserve(expected);
        db::Statement st = db::Database::instance().prepare(
            QStringLiteral("select nomen_id, kolvo, otchet, office, typ from rashod"));
        const QString issue = QStringLiteral("РАСХОД");
        while (st.step()) {
            const QVariant key = st.columnValue(0);
            const QVariant kolvo = st.columnValue(1);
            print->addDocument(key, st.columnValue(3), st.columnValue(4), kolvo);
            if (key.typeId() != QMetaType::LongLong || !kolvo.isValid())
                continue;
            const QVariant otchet = st.columnValue(2);
            if (otchet.typeId() == QMetaType::QString && otchet.toString() == issue)
                totals_[key.toLongLong()] += st.columnDouble(1);
        }
    }

    double total(qint64 id) const
    {
        const auto it = totals_.find(id);
        return it == totals_.end() ? 0.0 : it->second;
    }

private:
    std::unordered_map<qint64, double> totals_;
};

// What the kept office balance holds for each item, in a few numbers that any
// change of a combination's office, type, rows or quantity moves: summed once over
// the documents (in the recount's own pass) and once over the kept rows, so that
// only the items where the two differ are made again.
class OfficeBalancePrint {
public:
    // A document (issue or report) of item `key`.
    void addDocument(const QVariant& key, const QVariant& office, const QVariant& typ,
                     const QVariant& kolvo)
    {
        Print* p = at(key);
        if (!p)
            return;
        const quint64 h = mix(office, typ);
        p->docs += 1;
        p->docsMix += h;
        if (kolvo.isValid()) {
            const double k = kolvo.toDouble();
            p->counted += 1;
            p->countedMix += h;
            p->kolvo += k;
            p->kolvoMix += k * weight(h);
        }
    }
    // A row of the kept balance.
    void addKept(const QVariant& key, const QVariant& office, const QVariant& typ, double kolvo,
                 qint64 docs, qint64 counted)
    {
        Print* p = at(key);
        if (!p)
            return;
        const quint64 h = mix(office, typ);
        p->docs += docs;
        p->docsMix += quint64(docs) * h;
        p->counted += counted;
        p->countedMix += quint64(counted) * h;
        p->kolvo += kolvo;
        p->kolvoMix += kolvo * weight(h);
    }
    // False when some key is no item id: then only a whole remake is sure.
    bool usable() const { return usable_; }
    // The items whose prints differ between this and `other`.
    std::vector<qint64> differing(const OfficeBalancePrint& other) const
    {
        std::vector<qint64> out;
        for (const auto& [id, p] : prints_) {
            const auto it = other.prints_.find(id);
            if (it == other.prints_.end() || !p.same(it->second))
                out.push_back(id);
        }
        for (const auto& [id, p] : other.prints_)
            if (!prints_.count(id))
                out.push_back(id);
        return out;
    }

private:
    struct Print {
        qint64 docs = 0, counted = 0;
        quint64 docsMix = 0, countedMix = 0;
        double kolvo = 0, kolvoMix = 0;
        bool same(const Print& o) const
        {
            // The kept sum moved by each document in turn, the documents' sum in
            // one pass: equal but for the last digits.
            auto close = [](double a, double b) {
                return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a) + std::abs(b));
            };
            return docs == o.docs && counted == o.counted && docsMix == o.docsMix
                   && countedMix == o.countedMix && close(kolvo, o.kolvo) && close(kolvoMix, o.kolvoMix);
        }
    };
    Print* at(const QVariant& key)
    {
        if (key.typeId() != QMetaType::LongLong) {
            usable_ = false;
            return nullptr;
        }
        return &prints_[key.toLongLong()];
    }
    static quint64 mix(const QVariant& office, const QVariant& typ)
    {
        // Spread so that a sum of several tells them apart; a NULL is no text.
        auto one = [](const QVariant& v, quint64 seed) {
            return v.isValid() ? quint64(qHash(v.toString(), size_t(seed))) : seed * 31;
        };
        const quint64 h = one(typ, one(office, 0x51ED27u) ^ 0x2545F4914F6CDD1Dull);
        return (h ^ (h >> 29)) * 0x9E3779B97F4A7C15ull | 1;
    }
    static double weight(quint64 h) { return 1.0 + double(h >> 11) * 0x1.0p-53; }

    std::unordered_map<qint64, Print> prints_;
    bool usable_ = true;
};

// Documents per listed item above which the per-item statements cost less than
// one pass over both tables (a pass reads a document about a hundred times faster
// than the two statements sum an item).
constexpr qint64 kScanRatio = 64;

// Rows of a table, from its largest Id; -1 when that cannot be read.
qint64 rowsEstimate(const QString& table)
{
    try {
        db::Statement st =
            db::Database::instance().prepare(QStringLiteral("select max(Id) from ") + table);
        return st.step() ? st.columnInt64(0) : 0;
    } catch (const db::Error&) {
        return -1;
    }
}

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

// The balance D = R - I, rounded as AddToStock rounds a balance after every
// document: a recount must leave what the saves would have left.
double documentsBalance(double receipts, double issues)
{
    return static_cast<double>(RoundToFraction(10000, static_cast<long double>(receipts) - issues));
}

// The kept office balance of the listed items made again from their documents, so
// that a recount also undoes whatever changed rashod.DB past its triggers. A long
// list is made again whole, in one pass over the documents.
void realignOfficeBalance(const std::vector<std::pair<qint64, double>>& rows,
                          const OfficeBalancePrint* documents)
{
    if (rows.empty())
        return;
    db::Database& db = db::Database::instance();
    // A directory that could not be given one reads the documents.
    try {
        if (!db.hasTable(kOfficeBalance))
            return;
    } catch (const db::Error&) {
        return;
    }
    const QString fill = QStringLiteral(
        "INSERT INTO %1 (Office, Nomen_id, Typ, Kolvo, Docs, Counted) SELECT Office, Nomen_id, "
        "Typ, %3, count(*), count(Kolvo) FROM rashod%2 GROUP BY Office, Nomen_id, Typ");
    const QString sum = db::ops().sumOrZero(QStringLiteral("Kolvo"));
    const qint64 r = rowsEstimate(QStringLiteral("rashod"));
    db::Transaction tx;
    // Where others post meanwhile, their documents are held back until the kept
    // rows are made again, so that none is counted twice or missed. Taken first,
    // while this transaction holds no other lock, so it waits for the posts under
    // way and deadlocks with none.
    db::ops().holdWrites(QStringLiteral("rashod"));
    // Where no other copy writes, the documents read by the recount's own pass
    // tell which items' kept rows differ from them: only those are made again.
    std::vector<qint64> items;
    bool whole = r >= 0 && qint64(rows.size()) * kScanRatio >= r;
    if (whole && documents && documents->usable() && !db::ops().sharedWriters()) {
        OfficeBalancePrint kept;
        db::Statement st = db.prepare(
            QStringLiteral("SELECT Nomen_id, Office, Typ, Kolvo, Docs, Counted FROM %1").arg(kOfficeBalance),
            true);
        while (st.step())
            kept.addKept(st.columnValue(0), st.columnValue(1), st.columnValue(2), st.columnDouble(3),
                         st.columnInt64(4), st.columnInt64(5));
        if (kept.usable()) {
            items = documents->differing(kept);
            if (items.empty()) {
                tx.rollback(); // nothing to write: the kept balance is right
                return;
            }
            whole = false;
        }
    } else if (!whole) {
        for (const auto& row : rows)
            items.push_back(row.first);
    }
    if (whole) {
        db.execRaw(QStringLiteral("DELETE FROM %1").arg(kOfficeBalance));
        db.execRaw(fill.arg(kOfficeBalance, QString(), sum));
    } else {
        db::Statement drop = db.prepare(
            QStringLiteral("DELETE FROM %1 WHERE Nomen_id = ?1").arg(kOfficeBalance), true);
        db::Statement add =
            db.prepare(fill.arg(kOfficeBalance, QStringLiteral(" WHERE Nomen_id = ?1"), sum), true);
        for (const qint64 id : items) {
            for (db::Statement* st : {&drop, &add}) {
                st->reset();
                st->bindInt64(1, id);
                st->step();
            }
        }
    }
    tx.noteWrite(db::Database::fileName(QStringLiteral("rashod")));
    tx.commit();
}

} // namespace

RecountResult RecountStock(db::Query& list, const RecountHooks& hooks)
{
    const db::HistoryCommand named(QStringLiteral("пересчёт остатков"));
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
        rows.reserve(size_t(list.recordCount()));
        list.eachRow(idCol, balanceCol, [&rows](const QVariant& id, const QVariant& balance) {
            rows.emplace_back(id.toLongLong(), balance.toDouble());
        });
    }

    db::Table& table = nomenTable();
    QuietItemWrites quiet;
    SumStatement receipts(receiptsTotalSql), issues(issuesTotalSql);
    // A long list is summed in one pass over each table. Should a pass fail, the
    // per-item statements run instead, and fail, or not, as they always did.
    ScannedSums scannedReceipts, scannedIssues;
    OfficeBalancePrint documentsPrint;
    bool scanned = false, printed = false;
    if (!rows.empty()) {
        const qint64 p = rowsEstimate(QStringLiteral("prihod"));
        const qint64 r = rowsEstimate(QStringLiteral("rashod"));
        if (p >= 0 && r >= 0 && qint64(rows.size()) * kScanRatio >= p + r) {
            try {
                if (ScannedSums::sumsPlainly()) {
                    scannedReceipts.load(QStringLiteral("select nomen_id, kolvo from prihod"),
                                         rows.size());
                    if (db::ops().sharedWriters()) {
                        scannedIssues.load(
                            QStringLiteral("select nomen_id, kolvo from rashod where otchet='РАСХОД'"),
                            rows.size());
                    } else {
                        scannedIssues.loadIssues(&documentsPrint, rows.size());
                        printed = true;
                    }
                    scanned = true;
                }
            } catch (const db::Error&) {
                scanned = false;
                printed = false;
            }
        }
    }
    BalanceWrite balance;
    // Where others write too, a balance found changed is summed again under the row.
    const bool shared = db::ops().sharedWriters();
    db::RowLock lock(QStringLiteral("nomen"));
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
            const double r = scanned ? scannedReceipts.total(id) : receipts.total(id);
            try {
                d = documentsBalance(r, scanned ? scannedIssues.total(id) : issues.total(id));
            } catch (const db::Error&) {
                result.failedSql = issuesTotalSql(id);
                throw;
            }
        } catch (const db::Error& e) {
            if (result.failedSql.isEmpty())
                result.failedSql = receiptsTotalSql(id);
            return fail(RecountResult::Outcome::QueryFailed, id, e.message());
        }
        if (d != listed && shared) {
            // Another storekeeper may have posted since the sums were read: take the
            // item's row, as AddToStock does, and sum it again under that lock.
            try {
                lock.take(id);
                d = documentsBalance(receipts.total(id), issues.total(id));
            } catch (const db::Error& e) {
                return fail(RecountResult::Outcome::StoreFailed, id, e.message());
            }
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
        realignOfficeBalance(rows, printed ? &documentsPrint : nullptr);
    } catch (const db::Error& e) {
        result.outcome = RecountResult::Outcome::StoreFailed;
        result.error = e.message();
    }
    return result;
}

RecountResult RecountItem(qint64 itemId, const RecountHooks& hooks)
{
    db::Query one;
    one.setSql({QStringLiteral(" select * from nomen "),
                QStringLiteral(" where 1=1  and  id=") + QString::number(itemId), QStringLiteral(" ")});
    one.open();
    return RecountStock(one, hooks);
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

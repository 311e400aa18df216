/*
 * Keeps the counts in the table invent and turns their differences into store documents. A count
 * is a head row, with Invent null, and a row per item that points at the head by Invent.
 * startCount fixes the balances and the last document Ids; setFakt and setFakts enter what was
 * found; then postCount writes a document for each nonzero difference, or cancelCount closes the
 * count without any. Entries, posting and cancelling are accepted only while the head's State is
 * kRunning, and each tests this inside its own transaction.
 */
#include "stocktaking/counts.h"

#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/operations.h"
#include "platform/db/statement.h"
#include "platform/db/table.h"
#include "store/documents.h"
#include "store/stock.h"
#include "store/tables.h"
#include "text/filters.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace stocktaking {

namespace {

const QString kMoment = QStringLiteral("yyyy-MM-dd HH:mm:ss");

db::Database& database()
{
    return db::Database::instance();
}

db::Statement prepare(const QString& sql)
{
    return database().prepare(sql);
}

// Balances, entries and differences go through the same rounding, so a binary tail, as in 0.1 +
// 0.2 = 0.30000000000000004, does not make an even line differ; postCount compares with exactly 0.
double rounded(double v)
{
    return double(RoundToFraction(10000, v));
}

QDate dayOf(const QVariant& v)
{
    // The day may come as a date or as text; of text the first ten characters are read, so
    // "2024-03-05 14:20:00" gives 5 March 2024.
    if (v.typeId() == QMetaType::QDate)
        return v.toDate();
    return QDate::fromString(v.toString().left(10), Qt::ISODate);
}

qint64 lastId(const QString& table)
{
    // max over an empty table is one row holding NULL, taken here as 0, so the first document
    // stored later still has a greater Id.
    db::Statement st = prepare(QStringLiteral("SELECT max(Id) FROM ") + table);
    return st.step() && !st.isNull(0) ? st.columnInt64(0) : 0;
}

Count readCount(db::Statement& st)
{
    Count c;
    // Reads by position: the numbers are the places in kCountColumns, so the two change together.
    // The statement must stand on a row.
    c.id = st.columnInt64(0);
    c.office = st.columnText(1);
    c.started = QDateTime::fromString(st.columnText(2), kMoment);
    c.state = st.columnText(3);
    c.prihodId = st.columnInt64(4);
    c.rashodId = st.columnInt64(5);
    c.posted = st.columnText(6);
    c.described = st.columnText(7);
    return c;
}

const QString kCountColumns = QStringLiteral(
    "SELECT Id, Office, Started, State, Prihod_id, Rashod_id, Posted, Notes FROM invent ");

// The count's state as stored now (another copy may have changed it).
QString storedState(qint64 id)
{
    // Heads and lines share the table and its Ids; without "Invent IS NULL" the Id of a line would
    // pass for a count.
    db::Statement st =
        prepare(QStringLiteral("SELECT State FROM invent WHERE Id = ?1 AND Invent IS NULL"));
    st.bindInt64(1, id);
    if (!st.step())
        throw db::Error(QStringLiteral("Инвентаризации № %1 нет").arg(id));
    return st.columnText(0);
}

void requireRunning(qint64 id)
{
    const QString state = storedState(id);
    if (state != kRunning)
        throw db::Error(
            QStringLiteral("Инвентаризация № %1 уже %2: изменить её нельзя").arg(id).arg(state));
}

void writeFakt(db::Statement& st, qint64 countId, const QString& key, qint64 keyValue,
               std::optional<double> fakt)
{
    // The statement may have run for another line before. Its text must take the quantity as ?1,
    // the key as ?2 and the count as ?3.
    st.reset();
    st.clearBindings();
    if (fakt)
        st.bindDouble(1, rounded(*fakt));
    else
        st.bindNull(1);
    st.bindInt64(2, keyValue);
    st.bindInt64(3, countId);
    st.step();
    // No row changed means a key that is not in this count; more than one, an item listed twice.
    // The exception leaves the caller's transaction, so earlier entries of the same list are not
    // kept either.
    if (st.changes() != 1)
        throw db::Error(QStringLiteral("В инвентаризации № %1 нет строки с %2 %3")
                            .arg(countId)
                            .arg(key)
                            .arg(keyValue));
}

// Puts a store cursor back on a stored row after a rolled back posting: the record
// it stood on may be one that is no longer there.
void reread(db::Table& t)
{
    if (t.isOpen()) {
        if (t.isModified())
            t.cancel();
        t.first();
    }
}

} // namespace

QString number(double v)
{
    // Up to fifteen significant digits, without trailing zeros: 1250.50 becomes "1250,5". The
    // no-break spaces removed are the Russian thousands separators.
    return QLocale(QLocale::Russian).toString(v, 'g', 15).remove(QChar(0xA0));
}

QString Count::place() const
{
    return office.isEmpty() ? QStringLiteral("главный склад") : QStringLiteral("офис ") + office;
}

QString Count::title() const
{
    // More than a caption: documentNote opens with this text and movedSince knows a count's own
    // documents by it, so with other wording the documents already posted would be listed as
    // foreign ones.
    return QStringLiteral("инвентаризация № %1 от %2")
        .arg(id)
        .arg(started.date().toString(QStringLiteral("dd.MM.yyyy")));
}

QString Count::titleToAct() const
{
    return QStringLiteral("инвентаризацию № %1 от %2")
        .arg(id)
        .arg(started.date().toString(QStringLiteral("dd.MM.yyyy")));
}

std::optional<double> Line::difference() const
{
    // Not counted is kept apart from none found: with 10 on the books an empty entry has no
    // difference, while an entry of 0 gives -10.
    if (!fakt)
        return std::nullopt;
    return rounded(*fakt - uchet);
}

qint64 startCount(const Scope& scope)
{
    db::Database& db = database();
    qint64 id = 0;
    db.runTransaction([&] {
        // No document goes in between the balances and the Ids that tell later ones.
        if (db::ops().sharedWriters())
            for (const char* t : {"nomen", "prihod", "rashod"})
                db::ops().holdWrites(QString::fromLatin1(t));
        // These two Ids are the count's boundary: the balances below already include the documents
        // up to them, and movedSince lists those above them as later.
        const qint64 prihod = lastId(QStringLiteral("prihod"));
        const qint64 rashod = lastId(QStringLiteral("rashod"));
        // The filter brings its own "where"; the neutral 1=1 stands in for an empty one, because
        // the office query goes on with AND.
        const QString where =
            scope.itemWhere.trimmed().isEmpty() ? QStringLiteral(" where 1=1 ") : scope.itemWhere;
        QString sql;
        if (scope.office.isEmpty()) {
            sql = QStringLiteral("SELECT Id, Ostatok FROM nomen ") + where
                  + QStringLiteral(" ORDER BY Id");
        } else {
            // What the office holds: every rashod row of it summed, as its balance is.
            sql = QStringLiteral("SELECT nomen.Id, (SELECT sum(rashod.Kolvo) FROM rashod WHERE "
                                 "rashod.Nomen_id = nomen.Id "
                                 "AND rashod.Office = ?1) FROM nomen ")
                  + where
                  + QStringLiteral(" AND nomen.Id IN (SELECT rashod.Nomen_id FROM rashod WHERE "
                                   "rashod.Office = ?1) "
                                   "ORDER BY nomen.Id");
        }
        // The office query keeps to items with at least one rashod row of that office. One whose
        // rows sum to 0, say 5 and -5, is still listed, so that a surplus can be entered for it.
        db::Statement items = prepare(sql);
        if (!scope.office.isEmpty())
            items.bindText(1, scope.office);
        QVector<std::pair<qint64, double>> found;
        while (items.step())
            found.append({items.columnInt64(0), rounded(items.columnDouble(1))});
        if (found.isEmpty())
            throw db::Error(
                QStringLiteral("Нечего считать: в %1 по этому отбору нет ни одной позиции")
                    .arg(scope.office.isEmpty() ? QStringLiteral("главном складе")
                                                : QStringLiteral("офисе ") + scope.office));
        // Invent is not named and so stays NULL, which marks this row as a head; the lines below
        // get its Id there.
        db::Statement head =
            prepare(QStringLiteral("INSERT INTO invent (Office, Started, State, Prihod_id, "
                                   "Rashod_id, Notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        if (scope.office.isEmpty())
            head.bindNull(1);
        else
            head.bindText(1, scope.office);
        head.bindText(2, QDateTime::currentDateTime().toString(kMoment));
        head.bindText(3, kRunning);
        head.bindInt64(4, prihod);
        head.bindInt64(5, rashod);
        head.bindText(6, scope.described);
        head.step();
        id = head.lastInsertId();
        db::Statement line = prepare(
            QStringLiteral("INSERT INTO invent (Invent, Nomen_id, Uchet) VALUES (?1, ?2, ?3)"));
        for (const auto& [item, balance] : std::as_const(found)) {
            line.reset();
            line.bindInt64(1, id);
            line.bindInt64(2, item);
            line.bindDouble(3, balance);
            line.step();
        }
        db.noteWrite(db::Database::fileName(store::kInvent));
    });
    return id;
}

Count count(qint64 id)
{
    db::Statement st = prepare(kCountColumns + QStringLiteral("WHERE Id = ?1 AND Invent IS NULL"));
    st.bindInt64(1, id);
    if (!st.step())
        throw db::Error(QStringLiteral("Инвентаризации № %1 нет").arg(id));
    return readCount(st);
}

QVector<Count> counts()
{
    db::Statement st =
        prepare(kCountColumns + QStringLiteral("WHERE Invent IS NULL ORDER BY Id DESC"));
    QVector<Count> out;
    while (st.step())
        out.append(readCount(st));
    return out;
}

QVector<Line> lines(qint64 countId)
{
    // The outer join keeps the lines of items deleted from nomen: for them nomen.Id comes back
    // NULL and sets itemGone, while invent.Nomen_id still tells which item it was.
    db::Statement st = prepare(QStringLiteral(
        "SELECT invent.Id, invent.Nomen_id, nomen.Id, nomen.Artikul, nomen.Name, invent.Uchet, "
        "invent.Fakt "
        "FROM invent LEFT JOIN nomen ON nomen.Id = invent.Nomen_id WHERE invent.Invent = ?1"));
    st.bindInt64(1, countId);
    QVector<Line> out;
    while (st.step()) {
        Line l;
        l.id = st.columnInt64(0);
        l.item = st.columnInt64(1);
        l.itemGone = st.isNull(2);
        l.artikul = st.columnText(3);
        l.name = st.columnText(4);
        l.uchet = st.columnDouble(5);
        if (!st.isNull(6))
            l.fakt = st.columnDouble(6);
        out.append(l);
    }
    // In article order whatever the engine's collation, so that a sheet and the
    // window list the lines alike.
    std::stable_sort(out.begin(), out.end(), [](const Line& a, const Line& b) {
        // Case is ignored, so "ab-1" and "AB-1" tie and the item's Id decides: item 4 comes before
        // item 9.
        const int c = QString::compare(a.artikul, b.artikul, Qt::CaseInsensitive);
        if (c != 0)
            return c < 0;
        return a.item < b.item;
    });
    return out;
}

void setFakt(qint64 countId, qint64 lineId, std::optional<double> fakt)
{
    database().runTransaction([&] {
        // With shared writers the head row is locked before its state is read. postCount locks the
        // same row, so whichever of an entry and a posting comes second sees the state the first
        // one left.
        if (db::ops().sharedWriters() && !db::RowLock(store::kInvent).take(countId))
            throw db::Error(QStringLiteral("Инвентаризации № %1 нет").arg(countId));
        requireRunning(countId);
        db::Statement st =
            prepare(QStringLiteral("UPDATE invent SET Fakt = ?1 WHERE Id = ?2 AND Invent = ?3"));
        writeFakt(st, countId, QStringLiteral("Id"), lineId, fakt);
        database().noteWrite(db::Database::fileName(store::kInvent));
    });
}

void setFakts(qint64 countId, const QVector<std::pair<qint64, std::optional<double>>>& byItem)
{
    database().runTransaction([&] {
        if (db::ops().sharedWriters() && !db::RowLock(store::kInvent).take(countId))
            throw db::Error(QStringLiteral("Инвентаризации № %1 нет").arg(countId));
        requireRunning(countId);
        db::Statement st = prepare(
            QStringLiteral("UPDATE invent SET Fakt = ?1 WHERE Nomen_id = ?2 AND Invent = ?3"));
        // An item given without a value has its entry cleared, so lines that are to stay as they
        // are must not be in the list.
        for (const auto& [item, fakt] : byItem)
            writeFakt(st, countId, QStringLiteral("номенклатурой Id"), item, fakt);
        database().noteWrite(db::Database::fileName(store::kInvent));
    });
}

QVector<Moved> movedSince(const Count& c)
{
    QVector<Moved> out;
    // The beginning that documentNote gives. The posting's own documents have Ids above the
    // boundary too and would otherwise be listed as movements.
    const QString own = c.title() + QLatin1Char(':');
    const auto read = [&](db::Statement& st, const QString& kind) {
        while (st.step()) {
            if (st.columnText(6).startsWith(own))
                continue; // the count's own documents
            Moved m;
            m.kind = kind.isEmpty()
                         ? (st.columnText(7) == QLatin1String("ОТЧЕТ") ? QStringLiteral("ОТЧЕТ")
                                                                       : QStringLiteral("РАСХОД"))
                         : kind;
            m.id = st.columnInt64(0);
            m.day = dayOf(st.columnValue(1));
            m.item = st.columnInt64(2);
            m.artikul = st.columnText(3);
            m.kolvo = st.columnDouble(4);
            m.office = st.columnText(5);
            out.append(m);
        }
    };
    // The empty strings hold the places of Office and Otchet, so that one reader serves both
    // queries by column number.
    db::Statement receipts = prepare(QStringLiteral(
        "SELECT prihod.Id, prihod.DayPR, prihod.Nomen_id, nomen.Artikul, prihod.Kolvo, '', "
        "prihod.Notes, '' "
        "FROM prihod LEFT JOIN nomen ON nomen.Id = prihod.Nomen_id WHERE prihod.Id > ?1 "
        "AND prihod.Nomen_id IN (SELECT invent.Nomen_id FROM invent WHERE invent.Invent = ?2) "
        "ORDER BY prihod.Id"));
    receipts.bindInt64(1, c.prihodId);
    receipts.bindInt64(2, c.id);
    if (c.office.isEmpty())
        read(receipts, QStringLiteral("приход"));
    // The store moves by issues; an office by its issues and reports.
    db::Statement rashod = prepare(
        QStringLiteral(
            "SELECT rashod.Id, rashod.DayR, rashod.Nomen_id, nomen.Artikul, rashod.Kolvo, "
            "rashod.Office, "
            "rashod.Notes, rashod.Otchet FROM rashod LEFT JOIN nomen ON nomen.Id = rashod.Nomen_id "
            "WHERE rashod.Id > ?1 AND rashod.Nomen_id IN (SELECT invent.Nomen_id FROM invent "
            "WHERE invent.Invent = ?2) AND ")
        + (c.office.isEmpty() ? QStringLiteral("coalesce(rashod.Otchet, '') IN ('', 'РАСХОД')")
                              : QStringLiteral("rashod.Office = ?3"))
        + QStringLiteral(" ORDER BY rashod.Id"));
    // The coalesce in the store's condition keeps the rows whose Otchet is NULL: NULL IN (...) is
    // not true, and they would drop out of the list.
    rashod.bindInt64(1, c.rashodId);
    rashod.bindInt64(2, c.id);
    // ?3 stands only in the office's condition.
    if (!c.office.isEmpty())
        rashod.bindText(3, c.office);
    read(rashod, QString());
    return out;
}

QString documentNote(const Count& c, const Line& l)
{
    // A note reads "инвентаризация № 12 от 05.03.2024: по учёту 10, фактически 7". The title and
    // the colon must stay in front, as movedSince looks for them there.
    return QStringLiteral("%1: по учёту %2, фактически %3")
        .arg(c.title(), number(l.uchet), l.fakt ? number(*l.fakt) : QString());
}

Posting postCount(qint64 countId)
{
    db::Database& db = database();
    Posting result;
    db::Table& prihod = store::prihodTable();
    db::Table& rashod = store::rashodTable();
    try {
        store::QuietItemWrites quiet;
        const QSignalBlocker hold = quiet.hold();
        db.runTransaction([&] {
            result = {};
            // Two copies posting at once: the second waits here and then finds it posted.
            if (db::ops().sharedWriters() && !db::RowLock(store::kInvent).take(countId))
                throw db::Error(QStringLiteral("Инвентаризации № %1 нет").arg(countId));
            const QString state = storedState(countId);
            if (state != kRunning)
                throw db::Error(QStringLiteral("Инвентаризация № %1 уже %2: проводить её нечего")
                                    .arg(countId)
                                    .arg(state));
            const Count c = count(countId);
            const QVector<Line> all = lines(countId);
            // Checked over all lines before the first document is added, so that the message names
            // the Ids together. A deleted item that was not counted or came out even does not stop
            // the posting.
            QStringList gone;
            for (const Line& l : all)
                if (l.itemGone && l.difference() && *l.difference() != 0)
                    gone << QString::number(l.item);
            if (!gone.isEmpty())
                throw db::Error(
                    QStringLiteral(
                        "Номенклатуры Id %1 больше нет, а её расхождение не нулевое: "
                        "инвентаризация не проведена. Очистите \"фактически\" у этих строк.")
                        .arg(gone.join(QStringLiteral(", "))));
            // The documents carry the day the count started, since the differences are against the
            // balances of that moment: 10 then and 7 found give -3, whatever was stored in
            // between.
            const QDate day = c.started.date();
            for (const Line& l : all) {
                const std::optional<double> diff = l.difference();
                if (!diff) {
                    ++result.uncounted;
                    continue;
                }
                if (*diff == 0)
                    continue;
                // An office's balance is the sum of its rashod rows, so its difference is written
                // there; the main store's goes to prihod, a shortage as a receipt with a negative
                // quantity.
                db::Table& doc = c.office.isEmpty() ? prihod : rashod;
                doc.open();
                doc.append();
                doc.setInteger(QStringLiteral("Nomen_id"), l.item);
                doc.setFloat(QStringLiteral("Kolvo"), *diff);
                doc.setString(QStringLiteral("Notes"), documentNote(c, l));
                if (c.office.isEmpty()) {
                    doc.setDate(QStringLiteral("DayPR"), day);
                    doc.setString(QStringLiteral("Ot"), kSupplier);
                    store::PostDocument(doc, store::DocKind::Receipt, store::DocAction::Add);
                } else {
                    // A report keeps the written-off quantity negated: the shortage
                    // as -(фактически − по учёту).
                    doc.setDate(QStringLiteral("DayR"), day);
                    doc.setString(QStringLiteral("Office"), c.office);
                    doc.setString(QStringLiteral("Otchet"), QStringLiteral("ОТЧЕТ"));
                    store::PostDocument(doc, store::DocKind::Report, store::DocAction::Add);
                }
                ++result.documents;
            }
            // The state is tested once more in the UPDATE itself: if the count was closed
            // meanwhile, no row changes, and the exception below undoes the documents just written
            // together with the mark.
            db::Statement mark =
                prepare(QStringLiteral("UPDATE invent SET State = ?1, Posted = ?2 WHERE Id = ?3 "
                                       "AND Invent IS NULL AND State = ?4"));
            mark.bindText(1, kPosted);
            mark.bindText(2, QDateTime::currentDateTime().toString(kMoment));
            mark.bindInt64(3, countId);
            mark.bindText(4, kRunning);
            mark.step();
            if (mark.changes() != 1)
                throw db::Error(
                    QStringLiteral("Инвентаризацию № %1 только что изменил другой пользователь")
                        .arg(countId));
            db.noteWrite(db::Database::fileName(store::kInvent));
        });
    } catch (...) {
        reread(prihod);
        reread(rashod);
        throw;
    }
    return result;
}

void cancelCount(qint64 countId)
{
    database().runTransaction([&] {
        // Test and change are one statement, so nothing comes between them. Posted takes the
        // moment of cancelling as well. The lines are not touched, so what was entered can still
        // be read.
        db::Statement st = prepare(QStringLiteral("UPDATE invent SET State = ?1, Posted = ?2 WHERE "
                                                  "Id = ?3 AND Invent IS NULL AND State = ?4"));
        st.bindText(1, kCancelled);
        st.bindText(2, QDateTime::currentDateTime().toString(kMoment));
        st.bindInt64(3, countId);
        st.bindText(4, kRunning);
        st.step();
        // Nothing changed means a count already closed; storedState fetches the word for the
        // message, and throws its own error when there is no such count.
        if (st.changes() != 1)
            throw db::Error(QStringLiteral("Инвентаризация № %1 уже %2: отменить её нельзя")
                                .arg(countId)
                                .arg(storedState(countId)));
        database().noteWrite(db::Database::fileName(store::kInvent));
    });
}

} // namespace stocktaking

#include "support/card_fixture.h"

#include "platform/db/database.h"
#include "support/datadir.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <sqlite3.h>

namespace support::card {

QHash<QString, QStringList> fill()
{
    const auto receipt = [](int id, int item, const char* day, const char* kolvo, const char* ot) {
        return QStringLiteral("INSERT INTO prihod (Id, Nomen_id, DayPR, Kolvo, Ot) VALUES "
                              "(%1, %2, '%3', %4, '%5')")
            .arg(id)
            .arg(item)
            .arg(QLatin1String(day), QLatin1String(kolvo), QString::fromUtf8(ot));
    };
    const auto rashod = [](int id, int item, const char* day, const char* kolvo,
                           const char* office, const char* otchet, const char* zakaz) {
        const auto text = [](const char* v) {
            return v ? QStringLiteral("'%1'").arg(QString::fromUtf8(v)) : QStringLiteral("NULL");
        };
        return QStringLiteral("INSERT INTO rashod (Id, Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, "
                              "Otchet) VALUES (%1, %2, 'шт', '%3', %4, '%5', %6, %7)")
            .arg(id)
            .arg(item)
            .arg(QLatin1String(day), QLatin1String(kolvo), QString::fromUtf8(zakaz), text(office),
                 text(otchet));
    };
    return {
        {"nomen",
         {"INSERT INTO nomen (Id, Artikul, Name, Ostatok) VALUES (1, 'A-1', 'стекло оконное', 7)",
          "INSERT INTO nomen (Id, Artikul, Name) VALUES (2, 'B-2', 'рама')",
          "INSERT INTO nomen (Id, Artikul, Name, Ostatok) VALUES (3, 'C-3', 'клей', 4)",
          "INSERT INTO nomen (Id, Artikul, Name, Ostatok) VALUES (4, 'D-4', 'шпатлёвка', 0)"}},
        {"prihod",
         {receipt(1, 1, "2003-07-20", "10", "Север"), receipt(2, 1, "2003-08-01", "5", "Юг"),
          receipt(3, 1, "2003-08-31", "2.5", "Север"), receipt(4, 1, "2003-09-01", "4", "Юг"),
          receipt(5, 3, "2003-08-05", "6", "Север"), receipt(6, 99, "2003-08-10", "100", "Север"),
          receipt(7, 4, "2003-08-02", "0.1", "Юг"), receipt(8, 4, "2003-08-03", "0.2", "Юг")}},
        {"rashod",
         {rashod(1, 1, "2003-07-25", "3", "Бухгалтерия", "РАСХОД", ""),
          rashod(2, 1, "2003-08-01", "2", "Ухта", "РАСХОД", "15"),
          rashod(3, 1, "2003-08-10", "-1", "Бухгалтерия", "ОТЧЕТ", ""),
          rashod(4, 1, "2003-08-20", "1.5", "Ухта", nullptr, ""),
          rashod(5, 1, "2003-08-31", "1", "Бухгалтерия", "РАСХОД", "16"),
          rashod(6, 1, "2003-09-02", "1", "Ухта", "РАСХОД", ""),
          rashod(7, 3, "2003-08-06", "2", "Ухта", "РАСХОД", ""),
          rashod(8, 99, "2003-08-11", "50", "Ухта", "РАСХОД", ""),
          rashod(9, 1, "2003-08-15", "-0.5", "Ухта", "ОТЧЕТ", ""),
          rashod(10, 4, "2003-08-04", "0.3", nullptr, "РАСХОД", ""),
          rashod(11, 4, "2003-08-05", "-0.1", "", "ОТЧЕТ", ""),
          rashod(12, 4, "2003-08-06", "-0.2", nullptr, "ОТЧЕТ", "")}},
    };
}

namespace {

// One row of a witness statement, whichever engine ran it.
struct Cells {
    std::function<QString(int)> text;
    std::function<qint64(int)> int64;
    std::function<double(int)> real;
};
using RowFn = std::function<void(const Cells&)>;
// Runs one statement; false (with the message in `error`) when it fails.
using RunFn = std::function<bool(const QString&, const RowFn&)>;

Witness compute(const RunFn& run, const QString& prihod, const QString& rashod, qint64 item,
                std::optional<Period> period, QString* error)
{
    Witness w;
    const auto quote = [](const QDate& d) { return QLatin1Char('\'') + d.toString(Qt::ISODate) + QLatin1Char('\''); };
    const QString from = period ? quote(period->from) : QStringLiteral("'0001-01-01'");
    const QString to = period ? quote(period->to) : QStringLiteral("'9999-12-31'");
    const QString docs = QStringLiteral(
        "with docs(day, id, src, kolvo, store, otchet, party) as ("
        " select DayPR, Id, 0, Kolvo, Kolvo, NULL, Ot from %2 where Nomen_id=%1"
        " union all"
        " select DayR, Id, 1, Kolvo, case when Otchet='РАСХОД' then -Kolvo else 0 end, Otchet,"
        "  Office from %3 where Nomen_id=%1) ").arg(QString::number(item), prihod, rashod);
    const auto sql = [&](QString s) {
        return docs + s.replace(QStringLiteral("?1"), from).replace(QStringLiteral("?2"), to);
    };
    const auto failed = [&] {
        w.error = *error;
        return w;
    };
    if (!run(sql(QStringLiteral("select coalesce(sum(case when day < ?1 then store end), 0) as opening,"
                                " coalesce(sum(store), 0) as documents from docs")),
             [&](const Cells& c) {
                 w.opening = c.real(0);
                 w.documents = c.real(1);
             }))
        return failed();
    if (!run(sql(QStringLiteral("select day, id, src, kolvo, otchet, party, %1 + sum(store) "
                                "over (order by day, id, src rows unbounded preceding) as balance from docs "
                                "where day between ?1 and ?2 order by day, id, src")
                     .arg(QString::number(w.opening, 'g', 17))),
             [&](const Cells& c) {
                 w.rows.push_back({c.text(0), c.int64(1), c.int64(2) == 0, c.real(3), c.text(4),
                                   c.text(5), c.real(6)});
             }))
        return failed();
    if (!run(sql(QStringLiteral(
                 "select party,"
                 " coalesce(sum(case when day < ?1 then kolvo end), 0) as opening,"
                 " coalesce(sum(case when day >= ?1 and coalesce(otchet, '') <> 'ОТЧЕТ'"
                 "  then kolvo end), 0) as issued,"
                 " -coalesce(sum(case when day >= ?1 and otchet = 'ОТЧЕТ' then kolvo end), 0)"
                 "  as written_off,"
                 " sum(kolvo) as balance"
                 " from docs where src = 1 and day <= ?2 group by party")),
             [&](const Cells& c) {
                 w.offices[c.text(0)] = {c.real(1), c.real(2), c.real(3), c.real(4)};
             }))
        return failed();
    return w;
}

// Raw SQLite on the table files.
Witness onFiles(const QString& dir, qint64 item, std::optional<Period> period)
{
    sqlite3* h = nullptr;
    sqlite3_open(":memory:", &h);
    QString error;
    for (const char* t : {"prihod", "rashod"}) {
        const QString sql = QStringLiteral("ATTACH DATABASE '%1' AS %2_db")
                                .arg(QDir(dir).filePath(QLatin1String(t) + QStringLiteral(".DB")),
                                     QLatin1String(t));
        if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            Witness w;
            w.error = QString::fromUtf8(sqlite3_errmsg(h));
            sqlite3_close(h);
            return w;
        }
    }
    const RunFn run = [&](const QString& sql, const RowFn& row) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            error = QString::fromUtf8(sqlite3_errmsg(h));
            return false;
        }
        const Cells c{[&](int col) {
                          const auto* p = sqlite3_column_text(st, col);
                          return p ? QString::fromUtf8(reinterpret_cast<const char*>(p)) : QString();
                      },
                      [&](int col) { return qint64(sqlite3_column_int64(st, col)); },
                      [&](int col) { return sqlite3_column_double(st, col); }};
        while (sqlite3_step(st) == SQLITE_ROW)
            row(c);
        if (sqlite3_finalize(st) != SQLITE_OK) {
            error = QString::fromUtf8(sqlite3_errmsg(h));
            return false;
        }
        return true;
    };
    Witness w = compute(run, QStringLiteral("prihod_db.prihod"), QStringLiteral("rashod_db.rashod"),
                        item, period, &error);
    sqlite3_close(h);
    return w;
}

// On the server: the server's own SQL, untranslated, on the program's connection.
Witness onServer(qint64 item, std::optional<Period> period)
{
    QString error;
    const RunFn run = [&](const QString& sql, const RowFn& row) {
        try {
            db::Statement st = db::Database::instance().prepare(sql, true);
            const Cells c{[&](int col) { return st.isNull(col) ? QString() : st.columnText(col); },
                          [&](int col) { return st.columnInt64(col); },
                          [&](int col) { return st.columnDouble(col); }};
            while (st.step())
                row(c);
        } catch (const db::Error& e) {
            error = e.message();
            return false;
        }
        return true;
    };
    return compute(run, QStringLiteral("prihod"), QStringLiteral("rashod"), item, period, &error);
}

} // namespace

Witness witness(const QString& dir, qint64 item, std::optional<Period> period)
{
    return support::onServer() ? onServer(item, period) : onFiles(dir, item, period);
}

} // namespace support::card

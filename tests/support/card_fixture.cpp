#include "support/card_fixture.h"

#include <QDir>
#include <QFile>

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
        const QString o = otchet ? QStringLiteral("'%1'").arg(QString::fromUtf8(otchet))
                                 : QStringLiteral("NULL");
        return QStringLiteral("INSERT INTO rashod (Id, Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, "
                              "Otchet) VALUES (%1, %2, 'шт', '%3', %4, '%5', '%6', %7)")
            .arg(id)
            .arg(item)
            .arg(QLatin1String(day), QLatin1String(kolvo), QString::fromUtf8(zakaz),
                 QString::fromUtf8(office), o);
    };
    return {
        {"nomen",
         {"INSERT INTO nomen (Id, Artikul, Name, Ostatok) VALUES (1, 'A-1', 'стекло оконное', 7)",
          "INSERT INTO nomen (Id, Artikul, Name) VALUES (2, 'B-2', 'рама')",
          "INSERT INTO nomen (Id, Artikul, Name, Ostatok) VALUES (3, 'C-3', 'клей', 4)"}},
        {"prihod",
         {receipt(1, 1, "2003-07-20", "10", "Север"), receipt(2, 1, "2003-08-01", "5", "Юг"),
          receipt(3, 1, "2003-08-31", "2.5", "Север"), receipt(4, 1, "2003-09-01", "4", "Юг"),
          receipt(5, 3, "2003-08-05", "6", "Север"), receipt(6, 99, "2003-08-10", "100", "Север")}},
        {"rashod",
         {rashod(1, 1, "2003-07-25", "3", "Бухгалтерия", "РАСХОД", ""),
          rashod(2, 1, "2003-08-01", "2", "Ухта", "РАСХОД", "15"),
          rashod(3, 1, "2003-08-10", "-1", "Бухгалтерия", "ОТЧЕТ", ""),
          rashod(4, 1, "2003-08-20", "1.5", "Ухта", nullptr, ""),
          rashod(5, 1, "2003-08-31", "1", "Бухгалтерия", "РАСХОД", "16"),
          rashod(6, 1, "2003-09-02", "1", "Ухта", "РАСХОД", ""),
          rashod(7, 3, "2003-08-06", "2", "Ухта", "РАСХОД", ""),
          rashod(8, 99, "2003-08-11", "50", "Ухта", "РАСХОД", ""),
          rashod(9, 1, "2003-08-15", "-0.5", "Ухта", "ОТЧЕТ", "")}},
    };
}

namespace {

QString text(sqlite3_stmt* st, int col)
{
    const auto* p = sqlite3_column_text(st, col);
    return p ? QString::fromUtf8(reinterpret_cast<const char*>(p)) : QString();
}

} // namespace

Witness witness(const QString& dir, qint64 item, std::optional<Period> period)
{
    Witness w;
    sqlite3* h = nullptr;
    sqlite3_open(":memory:", &h);
    const auto fail = [&] {
        w.error = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_close(h);
        return w;
    };
    for (const char* t : {"prihod", "rashod"}) {
        const QString sql = QStringLiteral("ATTACH DATABASE '%1' AS %2_db")
                                .arg(QDir(dir).filePath(QLatin1String(t) + QStringLiteral(".DB")),
                                     QLatin1String(t));
        if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail();
    }
    const QString from = period ? period->from.toString(Qt::ISODate) : QStringLiteral("0000-01-01");
    const QString to = period ? period->to.toString(Qt::ISODate) : QStringLiteral("9999-12-31");
    const QString docs = QStringLiteral(
        "with docs(day, id, src, kolvo, store, otchet, party) as ("
        " select DayPR, Id, 0, Kolvo, Kolvo, NULL, Ot from prihod_db.prihod where Nomen_id=%1"
        " union all"
        " select DayR, Id, 1, Kolvo, case when Otchet='РАСХОД' then -Kolvo else 0 end, Otchet,"
        "  Office from rashod_db.rashod where Nomen_id=%1) ").arg(item);
    const auto run = [&](const QString& sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_text(st, 1, from.toUtf8().constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, to.toUtf8().constData(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW)
            row(st);
        return sqlite3_finalize(st) == SQLITE_OK;
    };
    if (!run(docs + QStringLiteral("select coalesce(sum(case when day < ?1 then store end), 0),"
                                   " coalesce(sum(store), 0) from docs"),
             [&](sqlite3_stmt* st) {
                 w.opening = sqlite3_column_double(st, 0);
                 w.documents = sqlite3_column_double(st, 1);
             }))
        return fail();
    if (!run(docs + QStringLiteral("select day, id, src, kolvo, otchet, party, ?3 + sum(store) "
                                   "over (order by day, id, src rows unbounded preceding) from docs "
                                   "where day between ?1 and ?2 order by day, id, src")
                        .replace(QStringLiteral("?3"), QString::number(w.opening, 'g', 17)),
             [&](sqlite3_stmt* st) {
                 w.rows.push_back({text(st, 0), sqlite3_column_int64(st, 1),
                                   sqlite3_column_int(st, 2) == 0, sqlite3_column_double(st, 3),
                                   text(st, 4), text(st, 5), sqlite3_column_double(st, 6)});
             }))
        return fail();
    if (!run(docs + QStringLiteral(
                 "select party,"
                 " coalesce(sum(case when day < ?1 then kolvo end), 0),"
                 " coalesce(sum(case when day >= ?1 and coalesce(otchet, '') <> 'ОТЧЕТ'"
                 "  then kolvo end), 0),"
                 " -coalesce(sum(case when day >= ?1 and otchet = 'ОТЧЕТ' then kolvo end), 0),"
                 " sum(kolvo)"
                 " from docs where src = 1 and day <= ?2 group by party"),
             [&](sqlite3_stmt* st) {
                 w.offices[text(st, 0)] = {sqlite3_column_double(st, 1), sqlite3_column_double(st, 2),
                                           sqlite3_column_double(st, 3), sqlite3_column_double(st, 4)};
             }))
        return fail();
    sqlite3_close(h);
    return w;
}

} // namespace support::card

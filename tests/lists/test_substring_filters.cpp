// The filter boxes' statements through the substring index against the same
// statements read by a scan: the same rows in the same order, on both engines,
// before and after the rows change.
#include "catalogue/nomen.h"
#include "issues/rashodniki5.h"
#include "lists/listwindow.h"
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/error.h"
#include "platform/db/schema.h"
#include "platform/db/tablefile.h"
#include "receipts/prihodniki.h"
#include "support/datadir.h"

#include <QTest>

#include <memory>

class TestSubstringFilters : public QObject {
    Q_OBJECT
    std::unique_ptr<support::DataDir> data_;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sameRowsAsTheScan_data();
    void sameRowsAsTheScan();
    void keptInStepByTheTriggers();
    void olderFilesOpenAtOnceAndAreBuiltInSteps();
    void anInterruptedBuildGoesOnOrStartsOver();
    void serverIndexesMadeByTheOwner();
    void everyLetterFoldsAsItsCapital();
};

namespace {

struct List {
    lists::ListSpec spec;
    QString order; // as a title click leaves it
};

List list(const QString& which, const QString& order)
{
    if (which == QLatin1String("items"))
        return {TForm_nomen::listSpec(), order};
    if (which == QLatin1String("receipts"))
        return {TForm_prihod::listSpec(), order};
    return {TForm_rashodniki::listSpec(), order};
}

// The statement as the list builds it from its boxes.
QString statement(const List& l, const QHash<QString, QString>& boxes)
{
    QStringList lines = l.spec.head;
    lines << lists::buildWhere(l.spec, boxes, {}) << QStringLiteral(" ") << l.order;
    return lines.join(QLatin1Char('\n'));
}

// Every row, every column as text, in the order read.
QStringList rows(db::Statement st)
{
    QStringList out;
    while (st.step()) {
        QStringList cols;
        for (int c = 0; c < st.columnCount(); ++c)
            cols << (st.isNull(c) ? QStringLiteral("<null>") : st.columnText(c));
        out << cols.join(QLatin1Char('|'));
    }
    return out;
}

QStringList viaIndex(const QString& sql)
{
    return rows(db::Database::instance().prepare(sql));
}

// The scan: on table files the statement without the index; on a server the same
// statement, its planner given no index to use.
QStringList viaScan(const QString& sql)
{
    db::Database& db = db::Database::instance();
    if (support::onServer())
        return rows(db.prepare(sql));
    return rows(db.prepare(db::translateSql(sql, db, false), true));
}

void dropServerIndexes(bool drop)
{
    for (const db::TableDef& t : store::schema().tables)
        for (const QString& f : t.substringFields) {
            const QString name = QStringLiteral("%1_%2_trgm").arg(t.name, f).toLower();
            support::execOnProgram(drop ? QStringLiteral("DROP INDEX %1").arg(name)
                                        : QStringLiteral("CREATE INDEX %1 ON %2 USING gin (upper(%3) "
                                                         "gin_trgm_ops)")
                                              .arg(name, t.name.toLower(), f.toLower()));
        }
}

void compareAll(const QVector<QPair<QString, QString>>& cases)
{
    QVector<QStringList> indexed;
    for (const auto& c : cases)
        indexed << viaIndex(c.second);
    if (support::onServer())
        dropServerIndexes(true);
    for (int i = 0; i < cases.size(); ++i) {
        const QStringList scanned = viaScan(cases[i].second);
        if (indexed[i] != scanned)
            qWarning("%s\n%s", qPrintable(cases[i].first), qPrintable(cases[i].second));
        QCOMPARE(indexed[i], scanned);
    }
    if (support::onServer())
        dropServerIndexes(false);
}

} // namespace

void TestSubstringFilters::initTestCase()
{
    SUPPORT_SKIP_WITHOUT_SERVER();
    support::pinRussianLocale();
    QStringList items;
    const char* names[] = {
        "Ёлка искусственная",  "ёлочная игрушка",   "Елка живая",        "Болт \"М8\" оцинк.",
        "Клей O'Neil 100%",    "Клей 100 мл",       "Лента A_B-50",      "Лента AXB-50",
        "Straße Schild",       "STRASSE Schild",    "щётка ЁРШ",         "Щетка ерш",
        "Петля 180° ЗОЛОТО",   "Стекло 4мм «Лайт»", "Кабель ВВГ 3×2,5",  "стекло закалённое",
    };
    const char* articles[] = {"AB-0001", "ab-00012", "XAB-0001", "AB-1000", "AB-0010", "O'NE-1",
                              "A%B-1",   "A_B-2",    "ß-01",     "SS-01",   "Ё-7",     "Е-7"};
    const char* countries[] = {"Россия", "Германия", "Китай", nullptr};
    const char* types[] = {"инструмент", "материал", "стекло", nullptr};
    int id = 0;
    for (int round = 0; round < 3; ++round)
        for (const char* name : names) {
            ++id;
            auto text = [](const char* s) {
                return s ? QStringLiteral("'%1'").arg(QString::fromUtf8(s).replace("'", "''"))
                         : QStringLiteral("NULL");
            };
            items << QStringLiteral("INSERT INTO nomen (Id, Artikul, Name, Strana, Typ, Pg, Ostatok) "
                                    "VALUES (%1, %2, %3, %4, %5, %6, 0)")
                         .arg(id)
                         .arg(text(articles[(id * 5) % 12]), text(round == 2 && id % 4 == 0 ? nullptr : name),
                              text(countries[id % 4]), text(types[(id + round) % 4]),
                              text(id % 3 ? "Фурнитура" : "Стекло и зеркала"));
        }
    QStringList receipts, issues;
    const char* suppliers[] = {"ТД Альфа", "\"Вектор\" 2", "Ёж и Ко", nullptr};
    const char* offices[] = {"Отдел продаж", "Склад №1", "отдел ёлок", nullptr};
    const char* kinds[] = {"обычный", "на заказ", "Ёмкий"};
    for (int d = 1; d <= 120; ++d) {
        const int item = (d * 7) % id + 1;
        const QString day = QStringLiteral("2024-%1-%2").arg(1 + d % 12, 2, 10, QChar('0')).arg(1 + d % 5, 2, 10, QChar('0'));
        const char* sup = suppliers[d % 4];
        receipts << QStringLiteral("INSERT INTO prihod (Id, Nomen_id, DayPR, Kolvo, Ot) VALUES (%1, %2, '%3', %4, %5)")
                        .arg(d).arg(item).arg(day).arg(d % 9)
                        .arg(sup ? QStringLiteral("'%1'").arg(QString::fromUtf8(sup)) : QStringLiteral("NULL"));
        const char* off = offices[d % 4];
        issues << QStringLiteral("INSERT INTO rashod (Id, Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, Otchet) "
                                 "VALUES (%1, %2, '%3', '%4', %5, %6, %7, 'РАСХОД')")
                      .arg(d).arg(item).arg(QString::fromUtf8(kinds[d % 3])).arg(day).arg(d % 7)
                      .arg(d % 5 ? QStringLiteral("'З-%1'").arg(1000 + d % 13) : QStringLiteral("NULL"))
                      .arg(off ? QStringLiteral("'%1'").arg(QString::fromUtf8(off)) : QStringLiteral("NULL"));
    }
    data_ = std::make_unique<support::DataDir>(
        QHash<QString, QStringList>{{"nomen", items}, {"prihod", receipts}, {"rashod", issues}});
    support::preferIndexesOnServer(data_->path());
}

void TestSubstringFilters::cleanupTestCase()
{
    data_.reset();
}

void TestSubstringFilters::sameRowsAsTheScan_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QStringList>("boxes"); // name, text, name, text ...
    QTest::addColumn<bool>("indexed");      // on table files: through the index
    auto add = [](const char* tag, const char* l, const char* order, QStringList boxes, bool indexed) {
        QTest::newRow(tag) << QString::fromLatin1(l) << QString::fromUtf8(order) << boxes << indexed;
    };
    add("article, few", "items", "", {"Edit3", "AB-0001"}, true);
    add("article, short", "items", "", {"Edit3", "AB"}, false);
    add("article with % and _", "items", "", {"Edit3", "A%B-"}, false);
    add("article, _ between runs", "items", " order by Artikul", {"Edit3", "AB_000"}, true);
    add("name Ё apart from Е", "items", "", {"Edit4", "ЁЛК"}, true);
    add("name Е apart from Ё", "items", " order by Name desc", {"Edit4", "ЕЛК"}, true);
    add("name, small letters typed", "items", "", {"Edit4", "ёлк"}, true);
    add("name with a quote", "items", "", {"Edit4", "O'NEIL"}, true);
    add("name with double quotes", "items", "", {"Edit4", "\"М8\""}, true);
    add("name with a percent sign", "items", "", {"Edit4", "100%"}, true);
    add("ß as its capitals", "items", "", {"Edit4", "RASSE"}, true);
    add("signs outside the alphabets", "items", " order by Name", {"Edit4", "3×2"}, true);
    add("several boxes", "items", " order by Name", {"Edit2", "ФУРН", "Edit4", "ЛЕНТ", "Edit5", "ИЯ"}, true);
    add("several boxes, one short", "items", "", {"Edit9", "МАТ", "Edit4", "КЛ"}, true);
    add("receipts by article", "receipts", "", {"Edit2", "AB-0001"}, true);
    add("receipts by name, by date", "receipts", " order by dayPR", {"Edit3", "СТЕКЛ"}, true);
    add("receipts by name, by kolvo", "receipts", " order by kolvo desc", {"Edit3", "ЁЛК"}, true);
    add("receipts by supplier", "receipts", "", {"Edit6", "\"ВЕКТОР\""}, true);
    add("receipts by name and supplier", "receipts", " order by name", {"Edit3", "КЛЕЙ", "Edit6", "АЛЬФ"}, true);
    add("issues by type", "issues", "", {"Edit4", "ЁМК"}, true);
    // In most of the issues: a scan has its first screen at once.
    add("issues by a common order number", "issues", " order by ZakazN", {"Edit7", "З-100"}, false);
    add("issues by office", "issues", "", {"Edit8", "ОТДЕЛ"}, true);
    add("issues by office and name", "issues", " order by office desc", {"Edit8", "СКЛАД №", "Edit3", "КЛЕЙ"},
        true);
}

void TestSubstringFilters::sameRowsAsTheScan()
{
    QFETCH(QString, list);
    QFETCH(QString, order);
    QFETCH(QStringList, boxes);
    QFETCH(bool, indexed);
    QHash<QString, QString> in;
    for (int i = 0; i + 1 < boxes.size(); i += 2)
        in.insert(boxes[i], boxes[i + 1]);
    const QString sql = statement(::list(list, order), in);
    if (!support::onServer())
        QCOMPARE(db::translateSql(sql, db::Database::instance()).contains(QStringLiteral("_fts MATCH")), indexed);
    compareAll({{QString::fromUtf8(QTest::currentDataTag()), sql}});
}

void TestSubstringFilters::keptInStepByTheTriggers()
{
    const List items = list(QStringLiteral("items"), QStringLiteral(" order by Name"));
    const List issues = list(QStringLiteral("issues"), QString());
    const QVector<QPair<QString, QString>> cases = {
        {"name", statement(items, {{"Edit4", "ЁЛК"}})},
        {"article", statement(items, {{"Edit3", "AB-00"}})},
        {"new name", statement(items, {{"Edit4", "ПИХТА"}})},
        {"office changed", statement(issues, {{"Edit8", "КАДР"}})},
        {"office, some deleted", statement(issues, {{"Edit8", "ЁЛОК"}})},
    };
    // Through the program's own connection, as the editors write.
    support::execOnProgram(QStringLiteral("UPDATE nomen SET Name = 'Пихта Ёлкина' WHERE Id IN (3, 4)"));
    support::execOnProgram(QStringLiteral("UPDATE nomen SET Artikul = NULL, Name = NULL WHERE Id = 1"));
    support::execOnProgram(QStringLiteral("UPDATE nomen SET Ostatok = 5 WHERE Id = 2"));
    support::execOnProgram(QStringLiteral("DELETE FROM nomen WHERE Id = 17"));
    support::execOnProgram(QStringLiteral("INSERT INTO nomen (Id, Artikul, Name) VALUES (900, 'AB-0099', 'ПИХТА')"));
    support::execOnProgram(QStringLiteral("UPDATE rashod SET Office = 'Отдел кадров' WHERE Id < 10"));
    support::execOnProgram(QStringLiteral("DELETE FROM rashod WHERE Id BETWEEN 20 AND 30"));
    compareAll(cases);
    for (const auto& c : cases) {
        QVERIFY2(!viaIndex(c.second).isEmpty(), qPrintable(c.first));
        if (!support::onServer())
            QVERIFY2(db::translateSql(c.second, db::Database::instance()).contains(QStringLiteral("_fts MATCH")),
                     qPrintable(c.first));
    }
}

namespace {

const QString kTriggers = QStringLiteral("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_schema "
                                         "WHERE name GLOB 'nomen_fts_*' AND type = 'trigger' ORDER BY name)");

bool throughIndex(const QString& sql)
{
    return db::translateSql(sql, db::Database::instance()).contains(QStringLiteral("_fts MATCH"));
}

// The program opens the directory again and its tables.
void reopen(const support::DataDir& data)
{
    support::useDirectory(data.path());
    db::Database::instance().fields(QStringLiteral("nomen"));
}

// A file of a version before the index.
QString dropIndex(const support::DataDir& data, const char* more)
{
    return data.exec(QStringLiteral("nomen"), {"DROP TRIGGER nomen_fts_insert", "DROP TRIGGER nomen_fts_delete",
                                               "DROP TRIGGER nomen_fts_update", "DROP TABLE nomen_fts",
                                               QString::fromUtf8(more)});
}

// The index holds each row of the table once, and its own structure is whole.
void indexHoldsEveryRow(const QString& file)
{
    QCOMPARE(support::readFromFile(file, QStringLiteral("SELECT count(*) FROM nomen_fts_docsize")).toInt(),
             support::readFromFile(file, QStringLiteral("SELECT count(*) FROM nomen")).toInt());
    QCOMPARE(support::execOnFile(file, {"INSERT INTO nomen_fts (nomen_fts) VALUES ('integrity-check')"}), QString());
}

} // namespace

void TestSubstringFilters::olderFilesOpenAtOnceAndAreBuiltInSteps()
{
    if (support::onServer())
        QSKIP("a server database's indexes: serverIndexesMadeByTheOwner");
    const QString nomen = data_->path(QStringLiteral("nomen.DB"));
    const db::TableDef& def = *store::schema().table(QStringLiteral("nomen"));
    const QString current = support::readFromFile(nomen, kTriggers).toString();
    QVERIFY(current.contains(QStringLiteral("nomen_fts")));
    const List items = list(QStringLiteral("items"), QStringLiteral(" order by Name"));
    const QVector<QPair<QString, QString>> cases = {
        {"name", statement(items, {{"Edit4", "ЛЕНТ"}})},
        {"article", statement(items, {{"Edit3", "AB-00"}})},
        {"renamed behind the build", statement(items, {{"Edit4", "КЕДР"}})},
        {"renamed ahead of it, added", statement(items, {{"Edit4", "ОСИН"}})},
    };
    QCOMPARE(dropIndex(*data_, "INSERT INTO nomen (Id, Artikul, Name) VALUES (950, 'AB-0095', 'Лента новая')"),
             QString());
    reopen(*data_);
    // Open with an empty index: the lists search by a scan.
    QVERIFY(support::readFromFile(nomen, kTriggers).toString() != current);
    for (const auto& c : cases)
        QVERIFY2(!throughIndex(c.second), qPrintable(c.first));
    compareAll(cases);

    db::SubstringIndexBuild build(nomen, def);
    QVERIFY(build.pending());
    QVERIFY(build.step(10) && build.step(10));
    const qint64 upto = support::readFromFile(nomen, QStringLiteral("SELECT upto FROM nomen_fts_build")).toLongLong();
    QVERIFY(upto > 10 && upto < 40);
    QVERIFY(build.progress() > 0 && build.progress() < 1);
    {
        // A statement of the program still reading the file: the step gives way.
        db::Statement reading = db::Database::instance().prepare(QStringLiteral("SELECT Id FROM nomen"), true);
        QVERIFY(reading.step());
        QVERIFY(build.step(10));
        QVERIFY(build.busy());
        QCOMPARE(build.error(), QString());
        QCOMPARE(support::readFromFile(nomen, QStringLiteral("SELECT upto FROM nomen_fts_build")).toLongLong(), upto);
    }
    // Written by the program between two steps: rows the build has passed, rows it
    // has not, and rows whose key moves from one side to the other.
    for (const QString& sql : {
             QStringLiteral("UPDATE nomen SET Name = 'Кедр ливанский' WHERE Id = 6"),
             QStringLiteral("UPDATE nomen SET Name = 'Осина' WHERE Id = 40"),
             QStringLiteral("INSERT INTO nomen (Id, Artikul, Name) VALUES (960, 'AB-0960', 'Осина новая')"),
             QStringLiteral("UPDATE nomen SET Id = 970, Name = 'Кедр сдвинутый' WHERE Id = 7"),
             QStringLiteral("UPDATE nomen SET Id = %1, Name = 'Осина старая' WHERE Id = 41").arg(upto - 100),
             QStringLiteral("DELETE FROM nomen WHERE Id IN (9, 42)"),
         })
        support::execOnProgram(sql);
    QVERIFY(!throughIndex(cases[2].second));
    compareAll(cases);
    while (build.step(10)) {
    }
    QCOMPARE(build.error(), QString());
    QVERIFY(!build.pending());
    QCOMPARE(support::readFromFile(nomen, kTriggers).toString(), current);
    QCOMPARE(support::readFromFile(nomen, QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = "
                                                         "'nomen_fts_build'")).toInt(), 0);
    indexHoldsEveryRow(nomen);
    compareAll(cases);
    for (const auto& c : cases) {
        QVERIFY2(throughIndex(c.second), qPrintable(c.first));
        QVERIFY2(!viaIndex(c.second).isEmpty(), qPrintable(c.first));
    }

    // Triggers of another version: the index is made again the same way.
    QCOMPARE(data_->exec(QStringLiteral("nomen"),
                         {"DROP TRIGGER nomen_fts_insert",
                          "CREATE TRIGGER nomen_fts_insert AFTER INSERT ON nomen BEGIN SELECT 1; END",
                          "INSERT INTO nomen (Id, Artikul, Name) VALUES (951, 'AB-0096', 'Лента другая')"}),
             QString());
    reopen(*data_);
    QVERIFY(!throughIndex(cases[0].second));
    db::SubstringIndexBuild again(nomen, def);
    QVERIFY(again.pending());
    while (again.step(1000)) {
    }
    QCOMPARE(support::readFromFile(nomen, kTriggers).toString(), current);
    indexHoldsEveryRow(nomen);
    compareAll(cases);
    QVERIFY(throughIndex(cases[0].second));
}

void TestSubstringFilters::anInterruptedBuildGoesOnOrStartsOver()
{
    if (support::onServer())
        QSKIP("a server database's indexes: serverIndexesMadeByTheOwner");
    const QString nomen = data_->path(QStringLiteral("nomen.DB"));
    const db::TableDef& def = *store::schema().table(QStringLiteral("nomen"));
    const QString current = support::readFromFile(nomen, kTriggers).toString();
    const QString upto = QStringLiteral("SELECT upto FROM nomen_fts_build");
    const List items = list(QStringLiteral("items"), QString());
    const QVector<QPair<QString, QString>> cases = {
        {"name", statement(items, {{"Edit4", "ЛЕНТ"}})},
        {"article", statement(items, {{"Edit3", "AB-00"}})},
    };
    QCOMPARE(dropIndex(*data_, "SELECT 1"), QString());
    reopen(*data_);
    qint64 reached = 0;
    {
        db::SubstringIndexBuild build(nomen, def);
        QVERIFY(build.step(10));
        reached = support::readFromFile(nomen, upto).toLongLong();
        // The run ends here; a step it was in the middle of never committed.
        QCOMPARE(support::execOnFile(nomen, {"BEGIN", "DELETE FROM nomen_fts_build"}), QString());
    }
    reopen(*data_);
    // The next start goes on from the last step.
    QCOMPARE(support::readFromFile(nomen, upto).toLongLong(), reached);
    support::execOnProgram(QStringLiteral("INSERT INTO nomen (Id, Artikul, Name) VALUES (980, 'AB-0980', "
                                          "'Лента третья')"));
    compareAll(cases);
    {
        db::SubstringIndexBuild build(nomen, def);
        QVERIFY(build.pending());
        QVERIFY(build.progress() > 0);
        while (build.step(10)) {
        }
    }
    indexHoldsEveryRow(nomen);
    QCOMPARE(support::readFromFile(nomen, kTriggers).toString(), current);
    compareAll(cases);
    QVERIFY(throughIndex(cases[0].second));

    // A build left with triggers of another version starts over.
    QCOMPARE(dropIndex(*data_, "SELECT 1"), QString());
    reopen(*data_);
    {
        db::SubstringIndexBuild build(nomen, def);
        QVERIFY(build.step(10));
    }
    QCOMPARE(data_->exec(QStringLiteral("nomen"),
                         {"DROP TRIGGER nomen_fts_delete",
                          "CREATE TRIGGER nomen_fts_delete AFTER DELETE ON nomen BEGIN SELECT 1; END"}),
             QString());
    reopen(*data_);
    QVERIFY(support::readFromFile(nomen, upto).toLongLong() < 0);
    {
        db::SubstringIndexBuild build(nomen, def);
        while (build.step(10)) {
        }
    }
    indexHoldsEveryRow(nomen);
    QCOMPARE(support::readFromFile(nomen, kTriggers).toString(), current);
    compareAll(cases);
}

void TestSubstringFilters::serverIndexesMadeByTheOwner()
{
    if (!support::onServer())
        QSKIP("a data directory builds its own: olderFilesOpenAtOnceAndAreBuiltInSteps");
    // Catalog statements as one value: the fixture reads rows as the program's.
    const QString valid = QStringLiteral("SELECT (SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = "
                                         "i.indexrelid WHERE right(c.relname, 5) = '_trgm' AND i.indisvalid)");
    const int all = support::readFromFile({}, valid).toInt();
    QVERIFY(all >= 2);
    // And those the server's own statements look for.
    QStringList serverOnly;
    for (const db::TableDef& t : store::schema().tables)
        for (const db::IndexDef& i : t.indexes)
            if (i.serverOnly)
                serverOnly << QLatin1Char('\'') + i.name.toLower() + QLatin1Char('\'');
    QVERIFY(serverOnly.size() >= 2);
    const QString validServerOnly =
        QStringLiteral("SELECT (SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid WHERE "
                       "c.relname IN (%1) AND i.indisvalid)")
            .arg(serverOnly.join(QLatin1Char(',')));
    QCOMPARE(support::readFromFile({}, validServerOnly).toInt(), serverOnly.size());
    const QString names = QStringLiteral("SELECT Id FROM nomen WHERE Upper(Name) like '%ЛЕНТ%' ORDER BY Id");
    const QStringList before = viaIndex(names);
    QVERIFY(!before.isEmpty());
    // An older database: no indexes, and one left invalid by a build cut short.
    dropServerIndexes(true);
    for (const QString& name : std::as_const(serverOnly))
        support::execOnProgram(QStringLiteral("DROP INDEX %1").arg(name.mid(1, name.size() - 2)));
    // The names repeat: the build fails and leaves its index behind, invalid.
    QVERIFY_THROWS_EXCEPTION(db::Error, db::Database::instance().execRaw(QStringLiteral(
                                            "CREATE UNIQUE INDEX CONCURRENTLY nomen_name_trgm ON nomen (Name)")));
    QCOMPARE(support::readFromFile({}, QStringLiteral("SELECT (SELECT count(*) FROM pg_class WHERE relname = "
                                                      "'nomen_name_trgm')")).toInt(), 1);
    QCOMPARE(support::readFromFile({}, valid).toInt(), 0);
    support::useDirectory(data_->path());
    // The owner's copy makes them beside its work; the lists read by a scan meanwhile.
    QCOMPARE(viaIndex(names), before);
    support::execOnProgram(QStringLiteral("INSERT INTO nomen (Id, Artikul, Name) VALUES (990, 'AB-0990', "
                                          "'Лента последняя')"));
    QTRY_COMPARE_WITH_TIMEOUT(support::readFromFile({}, valid).toInt(), all, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(support::readFromFile({}, validServerOnly).toInt(), serverOnly.size(), 60000);
    QCOMPARE(viaIndex(names), QStringList(before) << QStringLiteral("990"));
    QCOMPARE(db::Database::instance().takeNotice(), QString());
}

void TestSubstringFilters::everyLetterFoldsAsItsCapital()
{
    if (support::onServer())
        QSKIP("the server's trigram index is checked against the pattern by the server itself");
    // One item per character, three of it, put in by the plain sqlite3 library: the
    // triggers stored in the file index it with SQLite's own functions.
    QCOMPARE(data_->exec(QStringLiteral("nomen"), {
        "DELETE FROM nomen",
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 0x1FFFF) "
        "INSERT INTO nomen (Id, Name) SELECT x, char(x, x, x) FROM c WHERE x NOT BETWEEN 0xD800 AND 0xDFFF",
    }), QString());
    support::useDirectory(data_->path());
    db::Database& db = db::Database::instance();
    QString schema;
    {
        db::Statement st = db.prepare(
            QStringLiteral("SELECT name FROM pragma_database_list WHERE file LIKE '%nomen.DB'"), true);
        QVERIFY(st.step());
        schema = st.columnText(0);
    }
    db.execRaw(QStringLiteral("CREATE VIRTUAL TABLE temp.letters USING fts5vocab(%1, nomen_fts, instance)")
                   .arg(schema));
    // How the tokenizer folds each character.
    QHash<char32_t, char32_t> fold;
    {
        db::Statement st = db.prepare(QStringLiteral("SELECT doc, term FROM temp.letters WHERE col = 'Name'"), true);
        while (st.step())
            fold.insert(char32_t(st.columnValue(0).toLongLong()), st.columnText(1).toUcs4().value(0));
    }
    QSet<char32_t> unfolded;
    for (const auto& [first, last] : db::unfoldedLetters())
        for (char32_t c = first; c <= last; ++c)
            unfolded.insert(c);
    int checked = 0;
    db::Statement st = db.prepare(QStringLiteral("SELECT Id, Upper(Name) FROM nomen ORDER BY Id"), true);
    while (st.step()) {
        const char32_t c = char32_t(st.columnValue(0).toLongLong());
        if (unfolded.contains(c))
            continue;
        // What the index holds for the text must contain what Upper makes of it.
        const QList<uint> upper = st.columnText(1).toUcs4();
        const QString at = QStringLiteral("U+%1").arg(uint(c), 4, 16, QChar('0'));
        QVERIFY2(!upper.isEmpty() && upper.size() <= 3 && fold.contains(c), qPrintable(at));
        for (const uint u : upper)
            QVERIFY2(fold.value(u, u) == fold.value(c), qPrintable(at));
        ++checked;
    }
    QVERIFY(checked > 0x1F000);
    // The others are marked, so that every search takes them as candidates.
    QSet<char32_t> marked;
    db::Statement m = db.prepare(
        QStringLiteral("SELECT rowid FROM nomen_fts WHERE nomen_fts MATCH '{unfolded} : \"yes\"'"), true);
    while (m.step())
        marked.insert(char32_t(m.columnValue(0).toLongLong()));
    QCOMPARE(QSet<char32_t>(marked).subtract(unfolded), QSet<char32_t>());
    QCOMPARE(QSet<char32_t>(unfolded).subtract(marked), QSet<char32_t>());
}

QTEST_MAIN(TestSubstringFilters)
#include "test_substring_filters.moc"

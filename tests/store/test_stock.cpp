// AddToStock and the stock recount on fresh data directories filled by raw SQL.
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "store/stock.h"
#include "store/tables.h"
#include "support/datadir.h"
#include "text/filters.h"

#include <QProcess>
#include <QTest>

namespace {

// Every change of nomen is logged by a trigger inside nomen.DB, so a test sees
// which rows were written, also when the value did not change.
const QStringList kWriteLog = {QStringLiteral("CREATE TABLE writes (item INTEGER)"),
                               QStringLiteral("CREATE TRIGGER nomen_written AFTER UPDATE ON nomen "
                                              "BEGIN INSERT INTO writes VALUES (old.Id); END")};

QString nomenFile(const QTemporaryDir& dir)
{
    return dir.filePath(QStringLiteral("nomen.DB"));
}

// A raw read of one value, with the engine's files closed first.
QVariant rawValue(const QString& file, const QString& sql)
{
    db::Database::instance().closeAll();
    return support::readFromFile(file, sql);
}

QVariant rawBalance(const QTemporaryDir& dir, int id)
{
    return rawValue(nomenFile(dir),
                    QStringLiteral("SELECT Ostatok FROM nomen WHERE Id=%1").arg(id));
}

// The items written, in order; empty when none.
QString writtenItems(const QTemporaryDir& dir)
{
    return rawValue(nomenFile(dir),
                    QStringLiteral("SELECT group_concat(item, ',') FROM (SELECT item FROM writes "
                                   "ORDER BY rowid)"))
        .toString();
}

} // namespace

class TestStock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SUPPORT_SKIP_WITHOUT_SERVER(); }
    void init() { support::pinRussianLocale(); }
    void cleanup() { db::Database::instance().closeAll(); }

    void addToStockRounds_data();
    void addToStockRounds();
    void addToStockSequence();
    void addToStockMissingItem();

    void postWithStockTogether();
    void postWithStockFailedPost();
    void deleteWithStockTogether();

    void recountListedItems();
    void recountVanishedItem();
    void recountFailedStatement();
    void recountSumsAsSqlWhetherScannedOrNot_data();
    void recountSumsAsSqlWhetherScannedOrNot();
    void recountBesideAnotherStorekeeper();
};

void TestStock::addToStockRounds_data()
{
    QTest::addColumn<QString>("start"); // SQL literal of the starting balance
    QTest::addColumn<double>("quantity");
    QTest::addColumn<double>("expected");
    QTest::newRow("0.33333 to 1") << "1" << 0.33333 << 1.3333;
    QTest::newRow("0.00006 to 1") << "1" << 0.00006 << 1.0001;
    QTest::newRow("empty balance") << "NULL" << 2.5 << 2.5;
    QTest::newRow("negative") << "2.5" << -1.25 << 1.25;
    QTest::newRow("to zero") << "0.1" << -0.1 << 0.0;
}

void TestStock::addToStockRounds()
{
    QFETCH(QString, start);
    QFETCH(double, quantity);
    QFETCH(double, expected);
    QTemporaryDir dir;
    QCOMPARE(support::makeTables(dir.path()), QString());
    support::mustExec(
        nomenFile(dir),
        {QStringLiteral("INSERT INTO nomen (Id, Name, Ostatok) VALUES (1, 'a', %1)").arg(start),
         QStringLiteral("INSERT INTO nomen (Id, Name, Ostatok) VALUES (2, 'b', 7)")});
    support::useDirectory(dir.path());

    QVERIFY(store::AddToStock(1, quantity));
    QCOMPARE(store::nomenTable().state(), db::Table::State::Browse);
    QCOMPARE(rawBalance(dir, 1), QVariant(expected));
    QCOMPARE(rawBalance(dir, 2), QVariant(7.0));
}

// A receipt of 2.5 and then an issue of 1.25 of a new item: empty, 2.5, 1.25.
void TestStock::addToStockSequence()
{
    QTemporaryDir dir;
    QCOMPARE(support::makeTables(dir.path()), QString());
    support::mustExec(nomenFile(dir),
                     {QStringLiteral("INSERT INTO nomen (Id, Name) VALUES (5, 'new')")});
    support::useDirectory(dir.path());
    QCOMPARE(rawBalance(dir, 5), QVariant());
    QVERIFY(store::AddToStock(5, 2.5));
    QCOMPARE(rawBalance(dir, 5), QVariant(2.5));
    // The cursor was closed by the raw read; AddToStock opens it again.
    QVERIFY(store::AddToStock(5, -1.25));
    QCOMPARE(rawBalance(dir, 5), QVariant(1.25));
}

void TestStock::addToStockMissingItem()
{
    if (support::onServer())
        QSKIP("the fixture watches writes with a SQLite trigger");
    QTemporaryDir dir;
    QCOMPARE(support::makeTables(dir.path()), QString());
    support::mustExec(
        nomenFile(dir),
        QStringList{QStringLiteral("INSERT INTO nomen (Id, Name, Ostatok) VALUES (1, 'a', 3)")}
            + kWriteLog);
    support::useDirectory(dir.path());
    db::Table& t = store::nomenTable();
    t.open();
    QVERIFY(t.locate(1));

    QVERIFY(!store::AddToStock(99, 5));
    QCOMPARE(t.state(), db::Table::State::Browse);
    QCOMPARE(t.asInteger(QStringLiteral("Id")), 1); // the cursor stays
    QCOMPARE(writtenItems(dir), QString());
    QCOMPARE(rawBalance(dir, 1), QVariant(3.0));
}

namespace {

// Item 1 with balance 3 and its receipt 10 of 3; the receipt cursor on it.
db::Table& receiptFixture(const QTemporaryDir& dir)
{
    if (const QString err = support::makeTables(dir.path()); !err.isEmpty())
        QTest::qFail(qPrintable(err), __FILE__, __LINE__);
    support::mustExec(nomenFile(dir), {QStringLiteral(
                                         "INSERT INTO nomen (Id, Name, Ostatok) VALUES (1, 'a', 3)")});
    support::mustExec(dir.filePath(QStringLiteral("prihod.DB")),
                     {QStringLiteral("INSERT INTO prihod (Id, Nomen_id, Kolvo) VALUES (10, 1, 3)")});
    support::useDirectory(dir.path());
    db::Table& t = store::prihodTable();
    t.open();
    return t;
}

QVariant receiptCount(const QTemporaryDir& dir)
{
    return rawValue(dir.filePath(QStringLiteral("prihod.DB")),
                    QStringLiteral("SELECT count(*) FROM prihod"));
}

} // namespace

// A new receipt and its balance are stored together; a missing item stores the
// receipt alone and says so.
void TestStock::postWithStockTogether()
{
    QTemporaryDir dir;
    db::Table& t = receiptFixture(dir);
    t.append();
    t.setInteger(QStringLiteral("Nomen_id"), 1);
    t.setFloat(QStringLiteral("Kolvo"), 4);
    QVERIFY(store::PostWithStock(t, 1, 4));
    QCOMPARE(t.state(), db::Table::State::Browse);
    QCOMPARE(rawBalance(dir, 1), QVariant(7.0));
    QCOMPARE(receiptCount(dir), QVariant(2.0));

    t.open();
    t.append();
    t.setInteger(QStringLiteral("Nomen_id"), 99);
    t.setFloat(QStringLiteral("Kolvo"), 1);
    QVERIFY(!store::PostWithStock(t, 99, 1));
    QCOMPARE(receiptCount(dir), QVariant(3.0));
    QCOMPARE(rawBalance(dir, 1), QVariant(7.0));
}

// A document that cannot be stored takes its balance change back with it: the
// document stays pending and the item cursor shows the stored balance.
void TestStock::postWithStockFailedPost()
{
    QTemporaryDir dir;
    db::Table& t = receiptFixture(dir);
    QVERIFY(t.locate(10));
    t.edit();
    t.setFloat(QStringLiteral("Kolvo"), 5);
    // Deleted behind the cursor's back: the update finds no row.
    db::Database::instance().beforeWrite();
    db::Database::instance().execRaw(QStringLiteral("DELETE FROM prihod WHERE Id = 10"));
    QVERIFY_THROWS_EXCEPTION(db::Error, store::PostWithStock(t, 1, 2));
    QCOMPARE(t.state(), db::Table::State::Edit);
    QCOMPARE(store::nomenTable().asFloat(QStringLiteral("Ostatok")), 3.0);
    QVERIFY(!db::Database::instance().inTransaction());
    QCOMPARE(rawBalance(dir, 1), QVariant(3.0));
}

void TestStock::deleteWithStockTogether()
{
    QTemporaryDir dir;
    db::Table& t = receiptFixture(dir);
    QVERIFY(t.locate(10));
    QVERIFY(store::DeleteWithStock(t, 1, -3));
    QCOMPARE(rawBalance(dir, 1), QVariant(0.0));
    QCOMPARE(receiptCount(dir), QVariant(0.0));
}

// The list holds items 1 to 5 of seven, sorted by name; the balances follow the
// documents, rounded to four decimals as every save rounds them, only where they
// differ, and items not listed keep theirs.
void TestStock::recountListedItems()
{
    if (support::onServer())
        QSKIP("the fixture watches writes with a SQLite trigger");
    QTemporaryDir dir;
    QCOMPARE(support::makeTables(dir.path()), QString());
    support::mustExec(
        nomenFile(dir),
        QStringList{
            QStringLiteral(
                "INSERT INTO nomen (Id, Name, Ostatok) VALUES (1, 'no documents, empty', NULL)"),
            QStringLiteral(
                "INSERT INTO nomen (Id, Name, Ostatok) VALUES (2, 'no documents, 4', 4)"),
            QStringLiteral("INSERT INTO nomen (Id, Name, Ostatok) VALUES (3, 'mixed', 7)"),
            QStringLiteral("INSERT INTO nomen (Id, Name, Ostatok) VALUES (4, 'inexact sum', NULL)"),
            QStringLiteral("INSERT INTO nomen (Id, Name, Ostatok) VALUES (5, 'right once rounded', 181.05)"),
            QStringLiteral("INSERT INTO nomen (Id, Name, Ostatok) VALUES (6, 'not listed', 99)"),
            QStringLiteral(
                "INSERT INTO nomen (Id, Name, Ostatok) VALUES (7, 'not listed, empty', NULL)")}
            + kWriteLog);
    support::mustExec(
        dir.filePath(QStringLiteral("prihod.DB")),
        {QStringLiteral(
            "INSERT INTO prihod (Nomen_id, Kolvo) VALUES (3, 10), (3, 2.5), (4, 0.1), (4, 0.2), "
            "(5, 180.95), (5, 0.1), (6, 1), (7, 8)")});
    support::mustExec(
        dir.filePath(QStringLiteral("rashod.DB")),
        {QStringLiteral("INSERT INTO rashod (Nomen_id, Kolvo, Otchet) VALUES (3, 3, 'РАСХОД'), "
                        "(3, -1, 'ОТЧЕТ'), (3, 5, NULL), (3, 0.5, 'расход'), (5, -1, 'ОТЧЕТ')")});
    support::useDirectory(dir.path());

    db::Query list;
    list.setSql({QStringLiteral(" select * from nomen "), QStringLiteral(" where 1=1  and  id <=5"),
                 QStringLiteral(" "), QStringLiteral(" order by name desc"), QStringLiteral(" ")});
    list.open();
    QCOMPARE(list.recordCount(), 5);
    db::Table& cursor = store::nomenTable();
    cursor.open();
    QVERIFY(cursor.locate(3));
    QStringList progress;
    store::RecountHooks hooks;
    hooks.progress = [&progress](qint64 id) { progress << QString::number(id); };
    hooks.missing = [](qint64 id) { QFAIL(qPrintable(QStringLiteral("missing %1").arg(id))); };
    const store::RecountResult r = store::RecountStock(list, hooks);

    QCOMPARE(r.outcome, store::RecountResult::Outcome::Done);
    QCOMPARE(r.items, 5);
    QCOMPARE(r.changed, 3);
    QCOMPARE(progress.join(QLatin1Char(',')), QStringLiteral("5,1,2,3,4")); // the list's order
    // The item cursor stands where it stood and shows the new balance.
    QCOMPARE(cursor.asInteger(QStringLiteral("Id")), 3);
    QCOMPARE(cursor.asFloat(QStringLiteral("Ostatok")), 9.5);
    QCOMPARE(writtenItems(dir), QStringLiteral("2,3,4"));
    QCOMPARE(rawBalance(dir, 1), QVariant());
    QCOMPARE(rawBalance(dir, 2), QVariant(0.0));
    QCOMPARE(rawBalance(dir, 3),
             QVariant(12.5 - 3)); // the report, the empty and the small-letter kinds are left out
    QCOMPARE(rawBalance(dir, 4), QVariant(0.3)); // not the sum 0.30000000000000004
    QCOMPARE(rawBalance(dir, 5), QVariant(181.05)); // not 181.04999999999998, nor written
    QCOMPARE(rawBalance(dir, 6), QVariant(99.0));
    QCOMPARE(rawBalance(dir, 7), QVariant());
}

void TestStock::recountVanishedItem()
{
    QTemporaryDir dir;
    QCOMPARE(support::makeTables(dir.path()), QString());
    support::mustExec(nomenFile(dir),
                     {QStringLiteral("INSERT INTO nomen (Id, Name, Ostatok) VALUES (1, 'a', 3), "
                                     "(2, 'b', 3), (3, 'c', 3)")});
    support::useDirectory(dir.path());
    db::Query list;
    list.setSql({QStringLiteral(" select * from nomen "), QStringLiteral(" where 1=1 "),
                 QStringLiteral(" "), QString(), QStringLiteral(" ")});
    list.open();
    // Item 2 goes after the list was read.
    db::Table& t = store::nomenTable();
    t.open();
    QVERIFY(t.locate(2));
    t.deleteRecord();

    QList<qint64> missing, progress;
    store::RecountHooks hooks;
    hooks.missing = [&missing](qint64 id) { missing << id; };
    hooks.progress = [&progress](qint64 id) { progress << id; };
    const store::RecountResult r = store::RecountStock(list, hooks);
    QCOMPARE(r.outcome, store::RecountResult::Outcome::Done);
    QCOMPARE(missing, QList<qint64>{2});
    QCOMPARE(progress, (QList<qint64>{1, 2, 3}));
    QCOMPARE(rawBalance(dir, 1), QVariant(0.0));
    QCOMPARE(rawBalance(dir, 3), QVariant(0.0));
}

// A sum statement that cannot run ends the recount at that item; what was
// written before stays.
void TestStock::recountFailedStatement()
{
    QTemporaryDir dir;
    QCOMPARE(support::makeTables(dir.path(), {QStringLiteral("nomen"), QStringLiteral("prihod")}), QString());
    support::mustExec(nomenFile(dir),
                     {QStringLiteral("INSERT INTO nomen (Id, Name, Ostatok) VALUES (1, 'a', 3)")});
    support::useDirectory(dir.path());
    db::Query list;
    list.setSql({QStringLiteral(" select * from nomen ")});
    list.open();
    const store::RecountResult r = store::RecountStock(list);
    QCOMPARE(r.outcome, store::RecountResult::Outcome::QueryFailed);
    QCOMPARE(r.failedId, 1);
    QCOMPARE(r.failedSql, (QStringList{QStringLiteral(" select sum(kolvo)  from rashod "),
                                       QStringLiteral(" where nomen_id=1"),
                                       QStringLiteral(" and otchet='РАСХОД'")}));
    QVERIFY(!r.error.isEmpty());
    QCOMPARE(r.items, 0);
    QCOMPARE(rawBalance(dir, 1), QVariant(3.0));
}

// A short list among many documents is summed item by item, a long one in one pass
// over each table; both give sum() of the item's rows, rounded to four decimals,
// and skip a NULL quantity and a text key.
void TestStock::recountSumsAsSqlWhetherScannedOrNot_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("one item of many documents") << QStringLiteral(" where id=1");
    QTest::newRow("every item") << QStringLiteral(" where 1=1");
}

void TestStock::recountSumsAsSqlWhetherScannedOrNot()
{
    if (support::onServer())
        QSKIP("a text key in an integer column is SQLite's alone");
    QFETCH(QString, where);
    QTemporaryDir dir;
    QCOMPARE(support::makeTables(dir.path()), QString());
    QStringList items;
    for (int i = 1; i <= 200; ++i)
        items << QStringLiteral("INSERT INTO nomen (Id, Name) VALUES (%1, 'n')").arg(i);
    support::mustExec(nomenFile(dir), items);
    const QString prihod = dir.filePath(QStringLiteral("prihod.DB"));
    const QString rashod = dir.filePath(QStringLiteral("rashod.DB"));
    support::mustExec(
        prihod,
        {QStringLiteral("INSERT INTO prihod (Nomen_id, Kolvo) VALUES (1, 0.1), (2, 7), (1, 0.2), "
                        "(1, NULL), (1, 0.3), ('1x', 5)"),
         QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
                        "INSERT INTO prihod (Nomen_id, Kolvo) SELECT 2 + i % 150, 1.1 FROM n")});
    support::mustExec(rashod,
                      {QStringLiteral("INSERT INTO rashod (Nomen_id, Kolvo, Otchet) VALUES (1, 0.7, "
                                      "'РАСХОД'), (1, 0.01, 'РАСХОД'), (2, 1, 'ОТЧЕТ')")});
    support::useDirectory(dir.path());
    db::Query list;
    list.setSql({QStringLiteral(" select * from nomen "), where});
    list.open();
    const store::RecountResult r = store::RecountStock(list);
    QCOMPARE(r.outcome, store::RecountResult::Outcome::Done);
    db::Database::instance().closeAll();
    // SQL's own sums of each item, read behind the engine's back, table by table.
    const int last = where.contains(QLatin1String("id=1")) ? 1 : 200;
    for (int id = 1; id <= last; ++id) {
        const double in =
            rawValue(prihod, QStringLiteral("select coalesce(sum(Kolvo), 0) from prihod "
                                            "where Nomen_id = %1").arg(id))
                .toDouble();
        const double out =
            rawValue(rashod, QStringLiteral("select coalesce(sum(Kolvo), 0) from rashod "
                                            "where Nomen_id = %1 and Otchet = 'РАСХОД'").arg(id))
                .toDouble();
        QCOMPARE(rawBalance(dir, id).toDouble(),
                 static_cast<double>(RoundToFraction(10000, static_cast<long double>(in) - out)));
    }
    QCOMPARE(rawBalance(dir, 1).toDouble(), -0.11);
}

// On a server another storekeeper may post while the recount runs: a receipt that
// lands before the recount reaches its item, after the list was read, counts in the
// balance it writes.
void TestStock::recountBesideAnotherStorekeeper()
{
    if (!support::onServer())
        QSKIP("a data directory has one storekeeper");
    QTemporaryDir dir;
    QCOMPARE(support::makeTables(dir.path()), QString());
    support::mustExec(nomenFile(dir), {QStringLiteral("INSERT INTO nomen (Id, Name, Ostatok) VALUES "
                                                      "(1, 'a', 50), (2, 'b', 50)")});
    support::mustExec(dir.filePath(QStringLiteral("prihod.DB")),
                      {QStringLiteral("INSERT INTO prihod (Nomen_id, Kolvo) VALUES (1, 10), (2, 10)")});
    support::useDirectory(dir.path());
    db::Query list;
    list.setSql({QStringLiteral(" select * from nomen "), QStringLiteral(" order by id")});
    list.open();
    QCOMPARE(list.recordCount(), 2);
    // Once item 1 is done, the other storekeeper posts a receipt of 5 of item 2 on a
    // connection of his own, as the program's post does: the document and the balance.
    QString posted;
    store::RecountHooks hooks;
    hooks.progress = [&posted](qint64 id) {
        if (id != 1)
            return;
        QProcess psql;
        psql.start(QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
                   {QStringLiteral("-XqtA"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                    QStringLiteral("-d"), support::serverDatabase(), QStringLiteral("-c"),
                    QStringLiteral("BEGIN; INSERT INTO prihod (nomen_id, kolvo) VALUES (2, 5); "
                                   "UPDATE nomen SET ostatok = ostatok + 5 WHERE id = 2; COMMIT;")});
        psql.waitForFinished(30000);
        posted = psql.exitCode() == 0 ? QStringLiteral("ok") : QString::fromUtf8(psql.readAllStandardError());
    };
    const store::RecountResult r = store::RecountStock(list, hooks);
    QCOMPARE(r.outcome, store::RecountResult::Outcome::Done);
    QCOMPARE(posted, QStringLiteral("ok"));
    QCOMPARE(rawBalance(dir, 1), QVariant(10.0));
    QCOMPARE(rawBalance(dir, 2), QVariant(15.0));
}

QTEST_GUILESS_MAIN(TestStock)
#include "test_stock.moc"

// Several copies writing the same server tables: a record changed or deleted by
// another user since this cursor read it is not overwritten, the typed values stay,
// and another copy's changes reach the change feed. Server only.
#include "support/datadir.h"

#include "platform/db/changes.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/server.h"
#include "platform/db/pg/connect.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "store/documents.h"
#include "store/stock.h"
#include "store/tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using db::Database;
using db::Table;

namespace {

// The child program beside this one, named whole: a test may run in another
// directory, and on Windows a path without a drive lies on the current one's drive.
QString postChild()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QFileInfo(QStringLiteral(POST_CHILD)).fileName());
}

// What "another user" does between this cursor's read and its post: a statement on
// the connection of the run, which the cursor does not see.
void otherUser(const QString& sql)
{
    support::execOnProgram(sql);
}

QVariant stored(const QString& sql)
{
    return support::readFromFile(QString(), sql);
}

// psql as `user` on the fixture's database: its output, or "ERROR ..." on failure.
// The storekeeper's password, which a connection over TCP (the Windows run) asks.
constexpr char kKeeperPassword[] = "keeper-pw";

QString psqlAs(const QString& user, const QString& sql)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), QLatin1String(kKeeperPassword));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-qAt"), QStringLiteral("-v"),
                                     QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                                     support::serverDatabase() + QStringLiteral(" user=") + user, QStringLiteral("-c"), sql});
    p.waitForFinished(30000);
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed()
                             : QStringLiteral("ERROR ") + QString::fromUtf8(p.readAllStandardError());
}

// Another copy in a transaction of its own (psql): it runs `holding`, says so, waits
// until some connection waits for one of its locks, then runs `then` and commits.
bool startHolding(QProcess& p, const QString& holding, const QString& then)
{
    p.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-qAt"), QStringLiteral("-v"),
                                     QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), support::serverDatabase()});
    if (!p.waitForStarted())
        return false;
    p.write((QStringLiteral("BEGIN; %1;\n\\echo holding\n"
                            "DO $$ BEGIN WHILE NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock') LOOP "
                            "PERFORM pg_sleep(0.01); END LOOP; END $$;\n%2; COMMIT;\n")
                 .arg(holding, then))
                .toUtf8());
    p.closeWriteChannel();
    QByteArray said;
    while (!said.contains("holding") && p.waitForReadyRead(20000))
        said += p.readAllStandardOutput();
    return said.contains("holding");
}

} // namespace

class TestSharedWrites : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!support::onServer() || qEnvironmentVariableIsEmpty("MERVANO_TEST_PG"))
            QSKIP("needs a PostgreSQL server (MERVANO_TEST_PG)");
    }
    void init() { support::pinRussianLocale(); }
    void cleanup() { Database::instance().closeAll(); }

    void postAfterOtherUser_data();
    void postAfterOtherUser();
    void deleteAfterOtherUser_data();
    void deleteAfterOtherUser();
    void refusedDocumentLeavesStock();
    void otherCopyReachesFeed();
    void oppositeDatabaseDefaults();
    void reportAndItemDeleteTakeOneLock();
    void storekeeperNeedsNoSequenceRight();
    void deadlockToldInRussian();
};

void TestSharedWrites::postAfterOtherUser_data()
{
    QTest::addColumn<QString>("other");     // what the other user did after the read
    QTest::addColumn<QString>("field");     // what this copy changes
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("outcome");       // 0 stored, 1 refused as changed, 2 as deleted
    QTest::addColumn<QString>("check");     // a statement on the row afterwards
    QTest::addColumn<QString>("expected");

    QTest::newRow("same field changed")
        << "UPDATE nomen SET Name='чужое' WHERE Id=1" << "Name" << "моё" << 1
        << "SELECT Name FROM nomen WHERE Id=1" << "чужое";
    QTest::newRow("other field changed: both kept")
        << "UPDATE nomen SET Notes='заметка' WHERE Id=1" << "Name" << "моё" << 0
        << "SELECT Name || '/' || Notes FROM nomen WHERE Id=1" << "моё/заметка";
    QTest::newRow("nothing changed by others")
        << "" << "Strana" << "Китай" << 0 << "SELECT Strana FROM nomen WHERE Id=1" << "Китай";
    QTest::newRow("deleted")
        << "DELETE FROM nomen WHERE Id=1" << "Name" << "моё" << 2
        << "SELECT count(*) FROM nomen WHERE Id=1" << "0";
    // A balance with no short decimal form is read and compared exactly.
    QTest::newRow("inexact float read back")
        << "" << "Ostatok" << "5" << 0 << "SELECT Ostatok FROM nomen WHERE Id=1" << "5";
}

void TestSharedWrites::postAfterOtherUser()
{
    QFETCH(QString, other);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(int, outcome);
    QFETCH(QString, check);
    QFETCH(QString, expected);
    support::DataDir dir({{QStringLiteral("nomen"),
                           {QStringLiteral("INSERT INTO nomen (Artikul, Name, Ostatok, Notes) "
                                           "VALUES ('A1', 'старое', 1.0/3, NULL)")}}});
    Table t(QStringLiteral("nomen"), true);
    t.open();
    QVERIFY(t.locate(1));
    if (!other.isEmpty())
        otherUser(other);
    t.edit();
    t.setString(field, typed);
    int got = 0;
    try {
        t.post();
    } catch (const db::Conflict& e) {
        got = e.deleted() ? 2 : 1;
        QVERIFY2(e.message().contains(e.deleted() ? QStringLiteral("удалена другим пользователем")
                                                  : QStringLiteral("изменена другим пользователем")),
                 qPrintable(e.message()));
    }
    QCOMPARE(got, outcome);
    if (outcome != 0) {
        // Refused: what was typed is still there, ready to be stored again.
        QCOMPARE(t.state(), Table::State::Edit);
        QCOMPARE(t.asString(field), typed);
        t.cancel();
    } else {
        QCOMPARE(t.state(), Table::State::Browse);
    }
    QCOMPARE(stored(check).toString(), expected);
}

void TestSharedWrites::deleteAfterOtherUser_data()
{
    QTest::addColumn<QString>("other");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("left"); // rows of the receipt afterwards
    QTest::newRow("unchanged") << "" << 0 << 0;
    QTest::newRow("quantity changed") << "UPDATE prihod SET Kolvo=8 WHERE Id=1" << 1 << 1;
    QTest::newRow("deleted") << "DELETE FROM prihod WHERE Id=1" << 2 << 0;
}

void TestSharedWrites::deleteAfterOtherUser()
{
    QFETCH(QString, other);
    QFETCH(int, outcome);
    QFETCH(int, left);
    support::DataDir dir({{QStringLiteral("prihod"),
                           {QStringLiteral("INSERT INTO prihod (Nomen_id, DayPR, Kolvo, Ot) "
                                           "VALUES (1, '2026-12-01', 5, 'поставщик')")}}});
    Table t(QStringLiteral("prihod"), true);
    t.open();
    QVERIFY(t.locate(1));
    if (!other.isEmpty())
        otherUser(other);
    int got = 0;
    try {
        t.deleteRecord();
    } catch (const db::Conflict& e) {
        got = e.deleted() ? 2 : 1;
    }
    QCOMPARE(got, outcome);
    QCOMPARE(stored(QStringLiteral("SELECT count(*) FROM prihod")).toInt(), left);
}

// A receipt edited here after another user changed its quantity: neither the
// receipt nor the balance moves, and the other's quantity stands.
void TestSharedWrites::refusedDocumentLeavesStock()
{
    support::DataDir dir({{QStringLiteral("nomen"),
                           {QStringLiteral("INSERT INTO nomen (Artikul, Ostatok) VALUES ('A1', 10)")}},
                          {QStringLiteral("prihod"),
                           {QStringLiteral("INSERT INTO prihod (Nomen_id, DayPR, Kolvo) VALUES (1, '2026-12-01', 10)")}}});
    Table& t = store::prihodTable();
    t.open();
    QVERIFY(t.locate(1));
    const std::optional<double> old = store::QuantityOf(t);
    otherUser(QStringLiteral("UPDATE prihod SET Kolvo=12 WHERE Id=1"));
    otherUser(QStringLiteral("UPDATE nomen SET Ostatok=12 WHERE Id=1"));
    t.edit();
    t.setFloat(QStringLiteral("Kolvo"), 7);
    QVERIFY_THROWS_EXCEPTION(db::Conflict,
                             store::PostDocument(t, store::DocKind::Receipt, store::DocAction::Edit, old));
    QCOMPARE(t.asFloat(QStringLiteral("Kolvo")), 7.0);
    t.cancel();
    QCOMPARE(stored(QStringLiteral("SELECT Kolvo FROM prihod WHERE Id=1")).toDouble(), 12.0);
    QCOMPARE(stored(QStringLiteral("SELECT Ostatok FROM nomen WHERE Id=1")).toDouble(), 12.0);
    store::nomenTable().close();
    t.close();
}

// Another copy (a storekeeper process posting one receipt) stores rows: the feed
// tells the tables once they are committed; this copy's own writes are not told.
void TestSharedWrites::otherCopyReachesFeed()
{
    support::DataDir dir({{QStringLiteral("nomen"), {QStringLiteral("INSERT INTO nomen (Artikul) VALUES ('A1')")}}});
    Database::instance().connect();
    db::ChangeFeed& feed = db::ChangeFeed::instance();
    feed.setIntervals(10, 0);
    feed.start();
    QVERIFY(feed.running());
    QSignalSpy told(&feed, &db::ChangeFeed::changed);
    otherUser(QStringLiteral("INSERT INTO rashod (Nomen_id, Kolvo) VALUES (1, 1)"));
    feed.poll();
    QProcess other;
    other.start(postChild(), {QStringLiteral("--server"), support::serverDatabase(),
                                             QStringLiteral("other"), QStringLiteral("1"), QStringLiteral("1")});
    QVERIFY(other.waitForStarted());
    other.write("go\n");
    other.closeWriteChannel();
    QVERIFY(other.waitForFinished(20000));
    QVERIFY2(other.exitCode() == 0, other.readAllStandardError().constData());
    // Our own rashod row is never told; the other's two tables are, once each.
    auto toldTables = [&told] {
        QStringList all;
        for (const QList<QVariant>& call : std::as_const(told))
            all << call.first().toStringList();
        all.sort();
        return all;
    };
    QTRY_COMPARE_WITH_TIMEOUT(toldTables(), (QStringList{QStringLiteral("nomen"), QStringLiteral("prihod")}), 5000);
    feed.stop();
}

// A database whose own defaults are the opposite of what the program reads and
// writes by: every connection sets its own, so a backslash in a literal, a
// day-first date, a float's last digit and the tables' schema all hold.
void TestSharedWrites::oppositeDatabaseDefaults()
{
    const double third = 0.1 + 0.2; // 0.30000000000000004
    support::DataDir dir({{QStringLiteral("nomen"),
                           {QStringLiteral("INSERT INTO nomen (Artikul, Name, Ostatok) VALUES ('A\\1', 'стекло', %1)")
                                .arg(QString::number(third, 'g', 17))}},
                          {QStringLiteral("prihod"),
                           {QStringLiteral("INSERT INTO prihod (Nomen_id, DayPR, Kolvo) VALUES (1, '2025-03-02', 1)")}}});
    const QString name = stored(QStringLiteral("SELECT current_database()")).toString();
    QVERIFY(name.startsWith(QLatin1String("mervano_t")));
    for (const char* setting : {"standard_conforming_strings = off", "DateStyle = 'SQL, MDY'",
                                "extra_float_digits = 0", "search_path = nowhere", "client_encoding = 'LATIN1'"})
        otherUser(QStringLiteral("ALTER DATABASE %1 SET %2").arg(name, QLatin1String(setting)));
    Database::instance().closeAll();
    db::Query q;
    q.setSql({QStringLiteral(" select Artikul, Name, Ostatok, DayPR from nomen, prihod "),
              QStringLiteral(" where Artikul = 'A\\1' and Nomen_id = nomen.Id and DayPR = '2.3.2025' ")});
    q.open();
    QCOMPARE(q.recordCount(), 1);
    QCOMPARE(q.asString(QStringLiteral("Artikul")), QStringLiteral("A\\1"));
    QCOMPARE(q.asString(QStringLiteral("Name")), QStringLiteral("стекло"));
    QCOMPARE(q.value(QStringLiteral("Ostatok")).toDouble(), third);
    QCOMPARE(q.value(QStringLiteral("DayPR")).toDate(), QDate(2025, 3, 2));
    // A write through a cursor reads back as written.
    Table& t = store::nomenTable();
    t.open();
    QVERIFY(t.locate(1));
    t.edit();
    t.setString(QStringLiteral("Name"), QStringLiteral("о'к\\н"));
    t.post();
    QCOMPARE(stored(QStringLiteral("SELECT Name FROM nomen WHERE Id=1")).toString(), QStringLiteral("о'к\\н"));
    t.close();
}

// A report stored while another copy deletes its item, and an item deleted while
// another copy stores a report of it: both take the item's row lock, so the second
// waits for the first and is refused; no report is left without its item.
void TestSharedWrites::reportAndItemDeleteTakeOneLock()
{
    support::DataDir dir({{QStringLiteral("nomen"), {QStringLiteral("INSERT INTO nomen (Id, Artikul) VALUES (3, 'C3'), (4, 'D4')")}}});
    const QString orphans = QStringLiteral(
        "SELECT count(*) FROM rashod r WHERE NOT EXISTS (SELECT 1 FROM nomen n WHERE n.Id = r.Nomen_id)");

    // The other copy deletes item 3 (its row locked) while this one stores a report.
    Table& docs = store::rashodTable();
    docs.open();
    QProcess deleting;
    QVERIFY(startHolding(deleting, QStringLiteral("DELETE FROM nomen WHERE Id = 3"), QStringLiteral("SELECT 1")));
    docs.append();
    docs.setInteger(QStringLiteral("Nomen_id"), 3);
    docs.setString(QStringLiteral("Otchet"), QStringLiteral("ОТЧЕТ"));
    docs.setFloat(QStringLiteral("Kolvo"), -2);
    try {
        store::PostDocument(docs, store::DocKind::Report, store::DocAction::Add);
        QFAIL("a report of a deleted item was stored");
    } catch (const db::Error& e) {
        QVERIFY2(e.message().contains(QStringLiteral("удалил другой пользователь")), qPrintable(e.message()));
    }
    QCOMPARE(docs.state(), Table::State::Insert); // what was typed stays
    docs.cancel();
    QVERIFY(deleting.waitForFinished(20000));
    QCOMPARE(deleting.exitCode(), 0);

    // The other copy stores a report of item 4 under its lock while this one deletes it.
    QProcess reporting;
    QVERIFY(startHolding(reporting, QStringLiteral("SELECT Id FROM nomen WHERE Id = 4 FOR UPDATE"),
                         QStringLiteral("INSERT INTO rashod (Nomen_id, Kolvo, Otchet) VALUES (4, -1, 'ОТЧЕТ')")));
    Table& items = store::nomenTable();
    items.open();
    QVERIFY(items.locate(4));
    QVERIFY_THROWS_EXCEPTION(db::Error, store::DeleteUnusedItem(items, 4));
    QVERIFY(reporting.waitForFinished(20000));
    QCOMPARE(reporting.exitCode(), 0);
    QCOMPARE(stored(QStringLiteral("SELECT count(*) FROM nomen WHERE Id = 4")).toInt(), 1);
    QCOMPARE(stored(orphans).toInt(), 0);
    items.close();
    docs.close();
}

// The storekeepers' group gets no right on the id sequences: the trigger that moves
// one past an Id given explicitly runs with the owner's rights, and a storekeeper
// cannot move it back. A change notice anyone sends makes no copy refresh; a real
// change does.
void TestSharedWrites::storekeeperNeedsNoSequenceRight()
{
    support::DataDir dir({{QStringLiteral("nomen"), {QStringLiteral("INSERT INTO nomen (Id, Artikul) VALUES (1, 'A1')")}}});
    const QString group = QStringLiteral("mervano_skg%1").arg(QCoreApplication::applicationPid());
    const QString keeper = QStringLiteral("mervano_sku%1").arg(QCoreApplication::applicationPid());
    otherUser(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(group));
    otherUser(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%3' IN ROLE %2").arg(keeper, group, QLatin1String(kKeeperPassword)));
    struct Drop {
        QString roles;
        ~Drop()
        {
            Database::instance().closeAll();
            support::execOnProgram(QStringLiteral("DROP OWNED BY %1").arg(roles));
            support::execOnProgram(QStringLiteral("DROP ROLE %1").arg(roles));
        }
    } drop{group + QStringLiteral(", ") + keeper};
    db::server::grantTo(support::serverDatabase(), store::schema(), group);

    QCOMPARE(psqlAs(keeper, QStringLiteral("INSERT INTO prihod (Id, Nomen_id, Kolvo) VALUES (50, 1, 1)")), QString());
    QVERIFY(psqlAs(keeper, QStringLiteral("SELECT setval(pg_get_serial_sequence('prihod', 'id'), 1)"))
                .contains(QLatin1String("permission denied")));
    QCOMPARE(psqlAs(keeper, QStringLiteral("INSERT INTO prihod (Nomen_id, Kolvo) VALUES (1, 2) RETURNING Id")),
             QStringLiteral("51"));

    Database::instance().connect();
    db::ChangeFeed& feed = db::ChangeFeed::instance();
    feed.setIntervals(10, 0);
    feed.start();
    QSignalSpy told(&feed, &db::ChangeFeed::changed);
    QCOMPARE(psqlAs(keeper, QStringLiteral("NOTIFY mervano_changes, 'nomen'")), QString());
    QCOMPARE(psqlAs(keeper, QStringLiteral("SELECT pg_notify('mervano_changes', 'prihod')")), QString());
    QCOMPARE(psqlAs(keeper, QStringLiteral("NOTIFY mervano_changes, 'rashod'; UPDATE nomen SET Name = 'x' WHERE Id = 1")),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT((feed.poll(), told.size()), 1, 5000);
    QCOMPARE(told.first().first().toStringList(), QStringList{QStringLiteral("nomen")});
    feed.stop();
}

// A deadlock the server breaks by giving up this copy's statement is told in
// Russian, with the server and the database, not in the server's English alone.
void TestSharedWrites::deadlockToldInRussian()
{
    support::DataDir dir({{QStringLiteral("nomen"), {QStringLiteral("INSERT INTO nomen (Id, Artikul) VALUES (1, 'A1'), (2, 'B2')")}}});
    Database& database = Database::instance();
    db::Transaction tx;
    database.execRaw(QStringLiteral("UPDATE nomen SET Name = 'here' WHERE Id = 1"));
    QProcess other;
    QVERIFY(startHolding(other, QStringLiteral("SET deadlock_timeout = '60s'; UPDATE nomen SET Name = 'there' WHERE Id = 2"),
                         QStringLiteral("UPDATE nomen SET Name = 'there' WHERE Id = 1")));
    QString told;
    try {
        database.execRaw(QStringLiteral("UPDATE nomen SET Name = 'here' WHERE Id = 2"));
    } catch (const db::Error& e) {
        told = e.message();
    }
    tx.rollback();
    QVERIFY(other.waitForFinished(20000));
    QVERIFY2(told.startsWith(QStringLiteral("Взаимная блокировка с другим пользователем (") + database.serverPlace()),
             qPrintable(told));
}

QTEST_GUILESS_MAIN(TestSharedWrites)
#include "test_shared_writes.moc"

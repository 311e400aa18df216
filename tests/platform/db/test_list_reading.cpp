// Reading a list at any size: the count off the interface thread, pages read
// again by their rows' ids, the count stopped by writes and by a new statement.
#include "support/datadir.h"

#include "platform/db/query.h"
#include "platform/db/table.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using db::Database;
using db::Query;

namespace {

using Rows = QVector<QVariantList>;

// Every row as the stepper reads it, walking from the first to the last.
Rows walk(const QString& sql)
{
    Query q;
    q.setSql({sql});
    q.open();
    Rows rows;
    for (q.first(); !q.eof(); q.next()) {
        QVariantList r;
        for (int c = 0; c < q.fieldCount(); ++c)
            r << q.value(c);
        rows << r;
        if (rows.size() > 100000)
            break;
    }
    return rows;
}

QVariantList rowAt(Query& q, int row)
{
    QVariantList r;
    for (int c = 0; c < q.fieldCount(); ++c)
        r << q.valueAt(row, c);
    return r;
}

} // namespace

class TestListReading : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase();
    void cleanupTestCase() { Database::instance().closeAll(); }
    void countedAwayAndReadAgainById_data();
    void countedAwayAndReadAgainById();
    void newStatementDropsTheOldCount();
    void refreshStopsACountJustLaunched();
    void recordCountWaitsForTheCount();
    void countBeforeItLeavesIsToldOnce();
    void keptCountConnectionAfterCloseAll();
    void writeDuringCountCommitsAndCountsAgain();
    void eachRowInListOrder_data();
    void eachRowInListOrder();
    void eachRowKeepsCachedRowsAsRead();
};

void TestListReading::initTestCase()
{
    SUPPORT_SKIP_WITHOUT_SERVER();
    support::pinRussianLocale();
    QCOMPARE(support::makeTables(dir_.path()), QString());
    const QString day = support::onServer() ? QStringLiteral("DATE '2020-01-01' + i%900")
                                            : QStringLiteral("date('2020-01-01', '+'||(i%900)||' days')");
    // More rows than a frame's count here; names that tie and sort in Russian.
    support::mustExec(QDir(dir_.path()).filePath(QStringLiteral("nomen.DB")),
                     {QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
                                     "INSERT INTO nomen (Artikul, Name, Ostatok) "
                                     "SELECT 'A'||(i%37), CASE i%3 WHEN 0 THEN 'ёлка' WHEN 1 THEN 'Ель' "
                                     "ELSE 'елка '||i END, i FROM n")});
    support::mustExec(QDir(dir_.path()).filePath(QStringLiteral("prihod.DB")),
                     {QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40000) "
                                     "INSERT INTO prihod (Nomen_id, DayPR, Kolvo) SELECT 1+i%300, ")
                          + day + QStringLiteral(", i%50 FROM n")});
    support::useDirectory(dir_.path());
}

void TestListReading::countedAwayAndReadAgainById_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("ids"); // every row has a row id of each table
    QTest::newRow("whole table in Id order") << "select * from prihod" << true;
    QTest::newRow("ties in a number sort") << "select * from prihod order by Kolvo desc" << true;
    QTest::newRow("join sorted by a text with ties")
        << "select prihod.id, nomen.artikul, nomen.name from prihod, nomen "
           "where prihod.nomen_id=nomen.id order by nomen.name, nomen.artikul"
        << true;
    QTest::newRow("aliases and a date range")
        << "select p.id, n.name, p.dayPR from prihod p, nomen n where p.nomen_id=n.id "
           "and p.dayPR >= '01.06.2020' order by p.dayPR desc"
        << true;
    QTest::newRow("backquoted table") << "select * from `prihod` order by Kolvo desc" << true;
    QTest::newRow("join of quoted and bracketed tables")
        << "select \"prihod\".id, [nomen].name from \"prihod\", [nomen] "
           "where \"prihod\".nomen_id = [nomen].id order by [nomen].name, \"prihod\".id"
        << true;
    QTest::newRow("grouping keeps no ids")
        << "select id, sum(kolvo) from prihod group by id order by 2, 1 desc" << false;
    QTest::newRow("distinct keeps no ids") << "select distinct id, kolvo from prihod" << false;
}

void TestListReading::countedAwayAndReadAgainById()
{
    QFETCH(QString, sql);
    QFETCH(bool, ids);
    const Rows expected = walk(sql);
    QVERIFY(expected.size() > 20000);

    Query q;
    q.setSql({sql});
    QSignalSpy counted(&q, &Query::counted);
    q.open();
    q.startCount();
    QCOMPARE(q.knownCount(), -1); // more than a frame's worth
    QVERIFY(q.rowsRead() > 0);
    QVERIFY(counted.wait(10000));
    QCOMPARE(q.knownCount(), int(expected.size()));
    QCOMPARE(counted.takeFirst().at(0).toInt(), int(expected.size()));
    QCOMPARE(q.rowIdBytes() > 0, ids);
    // Far pages first, then backwards over page borders, then every row.
    for (int row : {int(expected.size()) - 1, 25000, 129, 128, 127, 0, 17000})
        QCOMPARE(rowAt(q, row), expected.at(row));
    // Backwards every page is read again: by id, or (without ids) by stepping.
    for (int row = int(expected.size()) - 1; row >= 0; row -= ids ? 1 : 997)
        if (rowAt(q, row) != expected.at(row))
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(row)));
    QVERIFY(q.moveTo(int(expected.size()) - 1));
    QVERIFY(!q.moveTo(int(expected.size())));
}

void TestListReading::newStatementDropsTheOldCount()
{
    Query q;
    QSignalSpy counted(&q, &Query::counted);
    q.setSql({QStringLiteral("select * from prihod order by kolvo")});
    q.open();
    q.startCount();
    // A refresh while the count runs: only the new statement's count lands.
    q.close();
    q.setSql({QStringLiteral("select * from prihod where kolvo < 25 order by dayPR")});
    q.open();
    q.startCount();
    QVERIFY(counted.wait(10000));
    QCoreApplication::processEvents();
    QCOMPARE(counted.size(), 1);
    QCOMPARE(counted.first().at(0).toInt(), 20000);
    QCOMPARE(q.knownCount(), 20000);
}

void TestListReading::refreshStopsACountJustLaunched()
{
    // A count that would not end in a lifetime, stopped as soon as it is launched
    // (before its statement steps): the refresh does not wait for it, and the next
    // statement's count lands.
    Query q;
    QSignalSpy counted(&q, &Query::counted);
    for (int round = 0; round < 3; ++round) {
        q.setSql({QStringLiteral("select a.id, b.id, c.id from prihod a, prihod b, prihod c")});
        q.open();
        QCOMPARE(q.valueAt(0, 0).isValid(), true);
        q.startCount();
        QCoreApplication::processEvents(); // the count goes off this thread
        q.close();
    }
    q.setSql({QStringLiteral("select * from prihod where kolvo < 25 order by dayPR")});
    q.open();
    q.startCount();
    QVERIFY(counted.wait(10000));
    QCOMPARE(counted.size(), 1);
    QCOMPARE(q.knownCount(), 20000);
}

void TestListReading::recordCountWaitsForTheCount()
{
    Query q;
    q.setSql({QStringLiteral("select * from prihod, nomen where prihod.nomen_id = nomen.id order by nomen.name")});
    q.open();
    q.startCount();
    QCOMPARE(q.recordCount(), 40000);
    QCOMPARE(q.knownCount(), 40000);
    QCOMPARE(q.valueAt(39999, 0).isValid(), true);
}

void TestListReading::countBeforeItLeavesIsToldOnce()
{
    // A command counts before the count went off this thread: the counter hears
    // of it at once, and only once.
    Query q;
    QSignalSpy counted(&q, &Query::counted);
    q.setSql({QStringLiteral("select * from prihod order by kolvo, id")});
    q.open();
    q.startCount();
    QCOMPARE(q.knownCount(), -1);
    QCOMPARE(q.recordCount(), 40000);
    QCOMPARE(counted.size(), 1);
    QCOMPARE(counted.first().at(0).toInt(), 40000);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(counted.size(), 1);
}

void TestListReading::keptCountConnectionAfterCloseAll()
{
    // The count's connection outlives a count but not closeAll(): counts before
    // and after it both land, the second on a connection opened again.
    for (int round = 0; round < 2; ++round) {
        Query q;
        QSignalSpy counted(&q, &Query::counted);
        q.setSql({QStringLiteral("select * from prihod where kolvo < 25 order by dayPR")});
        q.open();
        q.startCount();
        QVERIFY(counted.wait(10000));
        QCOMPARE(q.knownCount(), 20000);
        q.close();
        Database::instance().closeAll();
        // Nothing keeps the table file open then (the backup window needs that).
        int open = 0;
        for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
            open += fd.symLinkTarget().endsWith(QStringLiteral("prihod.DB"), Qt::CaseInsensitive);
        QCOMPARE(open, 0);
    }
}

void TestListReading::writeDuringCountCommitsAndCountsAgain()
{
    // The items table held by this process alone, as the program holds it.
    db::Table items(QStringLiteral("nomen"), true);
    items.open();
    Query q;
    q.setSql({QStringLiteral("select * from nomen, prihod where prihod.nomen_id = nomen.id order by prihod.kolvo")});
    QSignalSpy counted(&q, &Query::counted);
    q.open();
    q.startCount();
    items.append();
    items.setString(QStringLiteral("Artikul"), QStringLiteral("NEW"));
    items.post(); // the count stops first: its lock would hold the commit back
    QVERIFY(counted.wait(10000));
    QCOMPARE(q.knownCount(), 40000);
    QCOMPARE(q.rowIdBytes() > 0, true);
    items.close();
}

void TestListReading::eachRowInListOrder_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("ties in a number sort") << "select * from prihod order by Kolvo desc, DayPR";
    QTest::newRow("join, two ids") << "select nomen.name, prihod.kolvo, prihod.id from prihod, nomen "
                                      "where prihod.nomen_id=nomen.id order by nomen.name, prihod.id";
    QTest::newRow("grouping keeps no ids") << "select nomen_id, sum(kolvo) from prihod group by nomen_id";
}

void TestListReading::eachRowInListOrder()
{
    QFETCH(QString, sql);
    const Rows expected = walk(sql);
    Query q;
    q.setSql({sql});
    q.open();
    const int last = q.fieldCount() - 1;
    Rows got;
    q.eachRow(0, last, [&got](const QVariant& a, const QVariant& b) { got << QVariantList{a, b}; });
    QCOMPARE(got.size(), expected.size());
    for (int r = 0; r < got.size(); ++r)
        if (got.at(r) != (QVariantList{expected.at(r).first(), expected.at(r).at(last)}))
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(r)));
    QCOMPARE(q.recNo(), 0); // the current row stays
}

// As valueAt() reads them: rows on a cached page as they were read, the others as
// the table holds them now, a row gone as empty. Writes the receipts: runs last.
void TestListReading::eachRowKeepsCachedRowsAsRead()
{
    Query q;
    q.setSql({QStringLiteral("select * from prihod")});
    q.open();
    QCOMPARE(q.recordCount(), 40000);
    const int id = q.fieldIndex(QStringLiteral("Id")), kolvo = q.fieldIndex(QStringLiteral("Kolvo"));
    const QVariant cachedKolvo = q.valueAt(4, kolvo);
    db::Table prihod(QStringLiteral("prihod"), false);
    prihod.open();
    for (const auto& [row, v] : {std::pair{4, 777.0}, std::pair{30000, 888.0}}) {
        QVERIFY(prihod.locate(row + 1));
        prihod.edit();
        prihod.setFloat(QStringLiteral("Kolvo"), v);
        prihod.post();
    }
    QVERIFY(prihod.locate(20001));
    prihod.deleteRecord();
    prihod.close();

    QVector<QVariantList> got;
    q.eachRow(id, kolvo, [&got](const QVariant& a, const QVariant& b) { got << QVariantList{a, b}; });
    QCOMPARE(got.size(), 40000);
    QCOMPARE(got.at(4), (QVariantList{qint64(5), cachedKolvo}));
    QCOMPARE(got.at(30000), (QVariantList{qint64(30001), 888.0}));
    QCOMPARE(got.at(20000), (QVariantList{QVariant(), QVariant()}));
    for (int r = 0; r < got.size(); ++r)
        if (got.at(r) != (QVariantList{q.valueAt(r, id), q.valueAt(r, kolvo)}))
            QFAIL(qPrintable(QStringLiteral("row %1 differs from valueAt").arg(r)));
}

QTEST_GUILESS_MAIN(TestListReading)
#include "test_list_reading.moc"

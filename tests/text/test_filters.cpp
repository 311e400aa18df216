// The SQL fragments of the filter boxes and the small shared helpers.
#include "text/filters.h"

#include <QTest>

#include <cmath>
#include <limits>

class TestFilters : public QObject {
    Q_OBJECT
private slots:
    void likeFilters_data();
    void likeFilters();
    void numberFilter_data();
    void numberFilter();
    void dates_data();
    void dates();
    void dateFilter_data();
    void dateFilter();
    void commaToDot();
    void roundToFraction_data();
    void roundToFraction();
    void roundToFractionLeavesUnusableInput();
};

void TestFilters::likeFilters_data()
{
    QTest::addColumn<bool>("upper");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fragment");
    QTest::newRow("upper") << true << "Artikul" << "AB12" << " and Upper(Artikul) like '%AB12%'";
    QTest::newRow("upper empty") << true << "Artikul" << "" << "";
    QTest::newRow("upper quote") << true << "name" << "O'HARA"
                                 << " and Upper(name) like '%O''HARA%'";
    QTest::newRow("upper quote ends") << true << "name" << "X' or 1=1 --"
                                      << " and Upper(name) like '%X'' or 1=1 --%'";
    QTest::newRow("upper wildcards kept") << true << "Pg" << "A_%" << " and Upper(Pg) like '%A_%%'";
    QTest::newRow("like") << false << "notes" << "Срочно" << " and notes like '%Срочно%'";
    QTest::newRow("like empty") << false << "notes" << "" << "";
    QTest::newRow("like quotes") << false << "notes" << "''" << " and notes like '%''''%'";
}

void TestFilters::likeFilters()
{
    QFETCH(bool, upper);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, fragment);
    QCOMPARE(upper ? AddUpperLikeFilter(field, text) : AddLikeFilter(field, text), fragment);
}

void TestFilters::numberFilter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fragment");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("10") << "10" << " and  id=10";
    QTest::newRow(">10") << ">10" << " and  id >10";
    QTest::newRow("<=5") << "<=5" << " and  id <=5";
    QTest::newRow(">=5") << ">=5" << " and  id >=5";
    QTest::newRow("=-2") << "=-2" << " and  id =-2";
    QTest::newRow("<-2.5") << "<-2.5" << " and  id <-2.5";
    QTest::newRow("7") << "7" << " and  id=7";
    QTest::newRow("0") << "0" << " and  id=0";
    QTest::newRow("-3") << "-3" << " and  id=-3";
    QTest::newRow("1.5") << "1.5" << " and  id=1.5";
    QTest::newRow("-") << "-" << "";
    QTest::newRow(">") << ">" << "";
    QTest::newRow("<") << "<" << "";
    QTest::newRow("<=") << "<=" << "";
    QTest::newRow("<>5") << "<>5" << "";
    QTest::newRow("a5") << "a5" << "";
    QTest::newRow("5a") << "5a" << "";
    QTest::newRow("1,5") << "1,5" << "";
    QTest::newRow("1.") << "1." << "";
    QTest::newRow(".5") << ".5" << "";
    QTest::newRow("--1") << "--1" << "";
    QTest::newRow("> 5") << "> 5" << "";
    QTest::newRow("5 or 1=1") << "5 or 1=1" << "";
    QTest::newRow(">5;drop") << ">5;drop" << "";
    QTest::newRow("arabic-indic digit") << QString(QChar(0x0665)) << "";
}

void TestFilters::numberFilter()
{
    QFETCH(QString, text);
    QFETCH(QString, fragment);
    QCOMPARE(AddNumberFilter(QStringLiteral("id"), text), fragment);
}

void TestFilters::dates_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("text");
    QTest::newRow("5 Aug") << QDate(2003, 8, 5) << "5.8.2003";
    QTest::newRow("15 Dec") << QDate(2003, 12, 15) << "15.12.2003";
    QTest::newRow("1 Jan") << QDate(2024, 1, 1) << "1.1.2024";
}

void TestFilters::dates()
{
    QFETCH(QDate, date);
    QFETCH(QString, text);
    QCOMPARE(DateToSqlText(date), text);
}

void TestFilters::dateFilter_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QDate>("second");
    QTest::addColumn<QString>("fragment");
    const QDate d2(2003, 8, 31);
    QTest::newRow("0 equal") << 0 << d2 << " and dayPR = '1.8.2003'";
    QTest::newRow("1 from") << 1 << d2 << " and dayPR >='1.8.2003'";
    QTest::newRow("2 up to") << 2 << d2 << " and dayPR <='1.8.2003'";
    QTest::newRow("3 range") << 3 << d2 << " and dayPR >='1.8.2003'  and dayPR <='31.8.2003' ";
    QTest::newRow("3 one day") << 3 << QDate(2003, 8, 1)
                               << " and dayPR >='1.8.2003'  and dayPR <='1.8.2003' ";
    QTest::newRow("3 reversed") << 3 << QDate(2003, 7, 1)
                                << " and dayPR >='1.8.2003'  and dayPR <='1.7.2003' ";
    QTest::newRow("4") << 4 << d2 << "";
    QTest::newRow("-1") << -1 << d2 << "";
}

void TestFilters::dateFilter()
{
    QFETCH(int, mode);
    QFETCH(QDate, second);
    QFETCH(QString, fragment);
    QCOMPARE(AddDateFilter(QStringLiteral("dayPR"), mode, QDate(2003, 8, 1), second), fragment);
}

void TestFilters::commaToDot()
{
    QCOMPARE(CommaToDot(QStringLiteral("1,5")), QStringLiteral("1.5"));
    QCOMPARE(CommaToDot(QStringLiteral(",a,,б,")), QStringLiteral(".a..б."));
    QCOMPARE(CommaToDot(QString()), QString());
}

void TestFilters::roundToFraction_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("x");
    QTest::addColumn<qint64>("numerator"); // the result is numerator / n
    QTest::newRow("4 decimals") << 10000 << 1.23456 << qint64(12346);
    QTest::newRow("drops tail") << 10000 << 2.00004 << qint64(20000);
    QTest::newRow("tie to even down") << 2 << 1.25 << qint64(2);
    QTest::newRow("tie to even up") << 2 << 1.75 << qint64(4);
    QTest::newRow("negative tie") << 2 << -1.25 << qint64(-2);
    QTest::newRow("negative tie up") << 2 << -1.75 << qint64(-4);
    QTest::newRow("small negative") << 10000 << -0.00004 << qint64(0);
    QTest::newRow("sum drift") << 10000 << 0.1 + 0.2 << qint64(3000);
    QTest::newRow("negative n") << -2 << 1.25 << qint64(-2);
    QTest::newRow("near 2^63") << 1 << 9.2233720368547748e18 << qint64(9223372036854774784);
}

void TestFilters::roundToFraction()
{
    QFETCH(int, n);
    QFETCH(double, x);
    QFETCH(qint64, numerator);
    const long double expected = static_cast<long double>(numerator) / n;
    const long double got = RoundToFraction(n, x);
    QVERIFY2(got == expected, qPrintable(QStringLiteral("%1 != %2")
                                             .arg(double(got), 0, 'g', 20)
                                             .arg(double(expected), 0, 'g', 20)));
}

void TestFilters::roundToFractionLeavesUnusableInput()
{
    const long double inf = std::numeric_limits<long double>::infinity();
    QVERIFY(RoundToFraction(0, 1.23456L) == 1.23456L);
    QVERIFY(RoundToFraction(10000, inf) == inf);
    QVERIFY(std::isnan(RoundToFraction(10000, std::numeric_limits<long double>::quiet_NaN())));
    // 1e16 * 10000 lies beyond the 64-bit integers.
    QVERIFY(RoundToFraction(10000, 1.00000000000000005e16L) == 1.00000000000000005e16L);
    QVERIFY(RoundToFraction(1, 9223372036854775808.0L) == 9223372036854775808.0L);
    QVERIFY(RoundToFraction(1, -9223372036854775808.0L) == -9223372036854775808.0L);
    QVERIFY(RoundToFraction(1, -9223372036854775809.5L) == -9223372036854775809.5L);
}

QTEST_APPLESS_MAIN(TestFilters)
#include "test_filters.moc"

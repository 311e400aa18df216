// The receipt and issue lists by their date filter: every document of the range
// (on a server in Id order), where the documents' dates follow no order of their Ids; and the
// server's statement that starts at the range's first document only where that
// keeps the rows.
#include "issues/rashodniki5.h"
#include "lists/listwindow.h"
#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/pg_engine.h"
#include "receipts/prihodniki.h"
#include "support/datadir.h"

#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

class TestDateRanges : public QObject {
    Q_OBJECT
    std::unique_ptr<support::DataDir> data_;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyDocumentOfTheRangeInIdOrder_data();
    void everyDocumentOfTheRangeInIdOrder();
    void boundedOnlyWhereTheRowsStayTheSame_data();
    void boundedOnlyWhereTheRowsStayTheSame();
};

namespace {

constexpr int kItems = 4;
constexpr int kDocs = 90;
const QDate kStart(2024, 1, 1);

// A document's day, in no order of the Ids, several on a day; none for some.
std::optional<QDate> dayOf(const char* table, int id)
{
    if (id % 13 == 0)
        return std::nullopt;
    const int step = table[0] == 'r' ? 37 : 23;
    return kStart.addDays((id * step) % 61);
}

// The documents of the last Ids name no item, so the join leaves them out.
int itemOf(int id) { return id > kDocs - 3 ? 99 : 1 + id % kItems; }

QString statement(const char* table, const lists::DateFilterState& date, const QHash<QString, QString>& boxes = {},
                  const QString& order = {})
{
    const lists::ListSpec spec = table[0] == 'r' ? TForm_rashodniki::listSpec() : TForm_prihod::listSpec();
    QStringList lines = spec.head;
    lines << lists::buildWhere(spec, boxes, date) << QStringLiteral(" ") << order;
    return lines.join(QLatin1Char('\n'));
}

bool inRange(const lists::DateFilterState& f, const QDate& d)
{
    switch (f.mode) {
    case 0: return d == f.date1;
    case 1: return d >= f.date1;
    case 2: return d <= f.date1;
    default: return d >= f.date1 && d <= f.date2;
    }
}

} // namespace

void TestDateRanges::initTestCase()
{
    SUPPORT_SKIP_WITHOUT_SERVER();
    QStringList items, receipts, issues;
    for (int i = 1; i <= kItems; ++i)
        items << QStringLiteral("INSERT INTO nomen (Id, Artikul, Name, Ostatok) VALUES (%1, 'A-%1', 'Товар %1', 0)")
                     .arg(i);
    auto day = [](const char* table, int id) {
        const std::optional<QDate> d = dayOf(table, id);
        return d ? QStringLiteral("'%1'").arg(d->toString(Qt::ISODate)) : QStringLiteral("NULL");
    };
    for (int id = 1; id <= kDocs; ++id) {
        receipts << QStringLiteral("INSERT INTO prihod (Id, Nomen_id, DayPR, Kolvo, Ot) VALUES (%1, %2, %3, 1, 'Поставщик')")
                        .arg(id)
                        .arg(itemOf(id))
                        .arg(day("prihod", id));
        issues << QStringLiteral("INSERT INTO rashod (Id, Nomen_id, Typ, DayR, Kolvo, Office, Otchet) "
                                 "VALUES (%1, %2, 'обычный', %3, 1, '%4', 'РАСХОД')")
                      .arg(id)
                      .arg(itemOf(id))
                      .arg(day("rashod", id), id % 2 ? QStringLiteral("Склад") : QStringLiteral("Цех"));
    }
    data_ = std::make_unique<support::DataDir>(
        QHash<QString, QStringList>{{"nomen", items}, {"prihod", receipts}, {"rashod", issues}});
    support::preferIndexesOnServer(data_->path());
}

void TestDateRanges::cleanupTestCase()
{
    data_.reset();
}

void TestDateRanges::everyDocumentOfTheRangeInIdOrder_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("from"); // days after the first day
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("office"); // the issues' office box
    auto add = [](const char* tag, const char* table, int mode, int from, int to, const char* office = "") {
        QTest::newRow(tag) << QString::fromLatin1(table) << mode << from << to << QString::fromUtf8(office);
    };
    for (const char* table : {"prihod", "rashod"}) {
        const QByteArray t(table);
        add(t + ", a day", table, 0, 17, 0);
        add(t + ", from a day", table, 1, 40, 0);
        add(t + ", up to a day", table, 2, 9, 0);
        add(t + ", a range", table, 3, 12, 30);
        add(t + ", the first day's range", table, 3, 0, 3);
        add(t + ", every day", table, 3, -5, 100);
        add(t + ", a range without documents", table, 3, 70, 80);
        add(t + ", a range backwards", table, 3, 30, 12);
    }
    add("rashod, a range and an office", "rashod", 3, 5, 45, "ЦЕХ");
    add("rashod, a day and an office none has", "rashod", 0, 17, 0, "НЕТ ТАКОГО");
}

void TestDateRanges::everyDocumentOfTheRangeInIdOrder()
{
    QFETCH(QString, table);
    QFETCH(int, mode);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, office);
    const QByteArray t = table.toLatin1();
    const lists::DateFilterState filter{true, mode, kStart.addDays(from), kStart.addDays(to)};
    QHash<QString, QString> boxes;
    if (!office.isEmpty())
        boxes.insert(QStringLiteral("Edit8"), office);
    QStringList expected;
    for (int id = 1; id <= kDocs; ++id) {
        const std::optional<QDate> d = dayOf(t.constData(), id);
        if (d && itemOf(id) <= kItems && inRange(filter, *d)
            && (office.isEmpty() || (id % 2 ? QStringLiteral("СКЛАД") : QStringLiteral("ЦЕХ")).contains(office)))
            expected << QString::number(id);
    }
    db::Statement st = db::Database::instance().prepare(statement(t.constData(), filter, boxes));
    QStringList ids;
    while (st.step())
        ids << st.columnText(0);
    // A directory gives them in the order its date index reads them; the server's
    // order is the Ids' by rule.
    if (!support::onServer())
        std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    QCOMPARE(ids, expected);
}

void TestDateRanges::boundedOnlyWhereTheRowsStayTheSame_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("index"); // the server has the (date, id) index
    QTest::addColumn<bool>("bounded");
    const lists::DateFilterState year{true, 3, QDate(2025, 1, 1), QDate(2025, 12, 31)};
    QTest::newRow("issues, a year") << statement("rashod", year) << true << true;
    QTest::newRow("receipts, a year") << statement("prihod", year) << true << true;
    QTest::newRow("issues, from a day") << statement("rashod", {true, 1, year.date1, {}}) << true << true;
    QTest::newRow("issues, a day and an office")
        << statement("rashod", {true, 0, year.date1, {}}, {{QStringLiteral("Edit8"), QStringLiteral("ЦЕХ")}}) << true
        << true;
    QTest::newRow("without the index") << statement("rashod", year) << false << false;
    QTest::newRow("up to a day only") << statement("rashod", {true, 2, year.date1, {}}) << true << false;
    QTest::newRow("no date filter") << statement("rashod", {}) << true << false;
    QTest::newRow("sorted by article")
        << statement("rashod", year, {}, QStringLiteral(" order by artikul")) << true << false;
    QTest::newRow("a date of either kind")
        << QStringLiteral("select rashod.id from rashod, nomen where rashod.nomen_id=nomen.id and "
                          "dayR >= '2025-01-01' or nomen.id = 1")
        << true << false;
    QTest::newRow("grouped")
        << QStringLiteral("select nomen_id, count(*) from rashod where dayR >= '2025-01-01' group by nomen_id")
        << true << false;
}

void TestDateRanges::boundedOnlyWhereTheRowsStayTheSame()
{
    QFETCH(QString, sql);
    QFETCH(bool, index);
    QFETCH(bool, bounded);
    QStringList names;
    QString insert;
    const QString text = db::pgStatementText(
        db::translateSql(sql, db::Database::instance()), &names, &insert,
        [](const QString&) { return false; }, [](const QString&) { return true; },
        [index](const QString& table, const QString& column) {
            return index && ((table == QLatin1String("rashod") && column == QLatin1String("dayr"))
                             || (table == QLatin1String("prihod") && column == QLatin1String("daypr")));
        });
    QCOMPARE(text.contains(QStringLiteral("mervano_day")), bounded);
}

QTEST_MAIN(TestDateRanges)
#include "test_date_ranges.moc"

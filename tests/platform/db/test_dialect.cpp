// Every statement the windows build, verbatim, run through the engine on a small
// data directory whose rows tell apart the readings that go wrong: text against
// date comparison, the second table's column of a shared name, ASCII-only upper().
#include "platform/db/dialect.h"
#include "platform/db/query.h"
#include "platform/db/sqlite/functions.h" // registerDialect on a connection of its own
#include "support/datadir.h"

#include <QDir>
#include <QTest>

#include <utility>

using db::Query;

// Checks db::Query, db::translateSql, db::roundSums, db::compareText and the functions that
// registerDialect adds, on data small enough to work out by hand. initTestCase fills three tables,
// which the slots after it share, so a slot that adds rows takes them out again. Small builders
// assemble the statements as lists of lines, a query opens them, and column() flattens one result
// column into a string to compare. Other slots compare the translated SQL text itself. The
// collation and case mapping are also tried on private in-memory SQLite connections, away from the
// shared tables.
class TestDialect : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase();
    void statements_data();
    void statements();
    void sumColumnName();
    void columnNames_data();
    void columnNames();
    void failures_data();
    void failures();
    void likeBoxesReadAlikeOnBothEngines_data();
    void likeBoxesReadAlikeOnBothEngines();
    void translationLeavesOtherTextAlone();
    void textOrderAsARussianReaderExpects();
    void orderByTextColumnsGetsTheCollation_data();
    void orderByTextColumnsGetsTheCollation();
    void roundedSums();
    void caseMappingAsUnicode();
    void caseMappingOfTexts_data();
    void caseMappingOfTexts();
};

// Fills the tables with plain SQL first and points the engine at the directory last, so it opens
// files that are already complete. The directory member lives as long as the test object, which
// keeps the files in place for the slots that follow.
void TestDialect::initTestCase()
{
    SUPPORT_SKIP_WITHOUT_SERVER();
    support::pinRussianLocale();
    QVERIFY(dir_.isValid());
    QCOMPARE(support::makeTables(dir_.path()), QString());
    const QString d = dir_.path();
    // Items 1 and 2 differ in the case of their article and of the first letter of their notes,
    // and item 3 has a letter missing in its notes, which makes the LIKE tests selective. Only
    // item 1 has less in stock than its minimum, 2 against 5. Item 4 holds NULLs, which no
    // comparison matches.
    support::mustExec(QDir(d).filePath("nomen.DB"), {
        "INSERT INTO nomen VALUES (1,'AB12','Щётка малярная','Россия',5,2,'Срочно заказать','инструмент','кисти')",
        "INSERT INTO nomen VALUES (2,'ab-7','Клей ''Момент''','Германия',1,10,'срочно','материал','клеи')",
        "INSERT INTO nomen VALUES (3,'XY','Стекло 4мм','Китай',0,0,'Срчно','стекло','стекло')",
        "INSERT INTO nomen VALUES (4,'ZZ','Бокал','Италия',NULL,NULL,NULL,'на заказ',NULL)",
    });
    // The dates sit on both sides of August 2003, so an off-by-one at either end of a range shows.
    // Receipt 6 names item 99, which does not exist: a join must drop it, while a query on prihod
    // alone sees it.
    support::mustExec(QDir(d).filePath("prihod.DB"), {
        "INSERT INTO prihod VALUES (1,1,'2003-07-31',10,'Ромашка','первый')",
        "INSERT INTO prihod VALUES (2,1,'2003-08-01',5,'Ромашка',NULL)",
        "INSERT INTO prihod VALUES (3,2,'2003-08-15',2.5,'Лютик','прим, с запятой')",
        "INSERT INTO prihod VALUES (4,3,'2003-08-31',7,'Лютик',NULL)",
        "INSERT INTO prihod VALUES (5,3,'2003-09-01',1,NULL,NULL)",
        "INSERT INTO prihod VALUES (6,99,'2003-08-01',3,'Ромашка',NULL)",
    });
    // Reports carry negative quantities, so a sum over an item gives what is still out: item 1 has
    // 10 - 4 = 6, item 2 has 1 - 1 = 0, item 4 has 3 + 2 = 5. The zero is there for the HAVING
    // test.
    support::mustExec(QDir(d).filePath("rashod.DB"), {
        "INSERT INTO rashod VALUES (1,1,'обычный','2003-08-02',10,NULL,'Бухгалтерия','РАСХОД',NULL)",
        "INSERT INTO rashod VALUES (2,1,'отчёт','2003-08-03',-4,NULL,'Бухгалтерия','ОТЧЕТ',NULL)",
        "INSERT INTO rashod VALUES (3,4,'на заказ','2003-08-04',3,'З-1','Склад2','РАСХОД','Срочно')",
        "INSERT INTO rashod VALUES (4,4,'срочный','2003-08-05',2,NULL,'Склад2','РАСХОД',NULL)",
        "INSERT INTO rashod VALUES (5,2,'о''кей','2003-08-06',1,NULL,'Бухгалтерия','РАСХОД',NULL)",
        "INSERT INTO rashod VALUES (6,2,'обычный','2003-08-07',-1,NULL,'Бухгалтерия','ОТЧЕТ',NULL)",
    });
    support::useDirectory(d);
}

// The item list. A condition has to start with " and ", since it is appended to "where 1=1"; an
// empty one leaves a valid statement.
static QStringList items(const QString& where, const QString& sort = {})
{
    return {" select * from nomen ", " where 1=1 " + where, " ", sort, " "};
}

// The receipt list, joined to its items. Conditions may use bare names such as id or notes that
// both tables have; these must resolve to prihod, the first table in FROM. The tests pick results
// by position: 0 is the id, 3 the quantity, 4 the date.
static QStringList receipts(const QString& where, const QString& sort = {})
{
    return {" select prihod.id, nomen.artikul, nomen.name, prihod.kolvo, prihod.dayPR , prihod.ot, prihod.notes",
            " from prihod, nomen", " where prihod.nomen_id=nomen.id", " ", "  " + where, " ", sort, " "};
}

// The document list, built like receipts() but with rashod first in FROM, so a bare id, typ or
// notes means the document's. Position 3 is the type and 5 the quantity.
static QStringList issues(const QString& where, const QString& sort = {})
{
    return {" select rashod.id, nomen.artikul, nomen.name, ",
            "        rashod.typ, rashod.dayR , rashod.kolvo,",
            "        rashod.ZakazN , rashod.office, rashod.otchet, rashod.notes, rashod.nomen_id",
            " from rashod, nomen", " where rashod.nomen_id=nomen.id", " ", " ", "  " + where, " ", sort, " "};
}

// One sum per office and item. The type condition and the filters go before GROUP BY, so they
// choose the documents that are summed; with zeros false, HAVING then drops whole groups whose sum
// is 0. There is no ORDER BY, so the expected strings rely on the order in which the groups come
// out.
static QStringList balances(const QString& typeLine, const QString& filters, bool zeros)
{
    QStringList l = {" select rashod.office, nomen.artikul, nomen.name, ", "         sum(rashod.kolvo)",
                     "         ", " from rashod, nomen", " where rashod.nomen_id=nomen.id"};
    // An empty type adds no line at all, whereas empty filters still leave a blank one.
    if (!typeLine.isEmpty())
        l << typeLine;
    l << " " << "  " + filters << "group by rashod.office, nomen.artikul, nomen.name " << " ";
    if (!zeros)
        l << " having sum(rashod.kolvo)<>0 ";
    l << " ";
    return l;
}

// The values of one column, rows joined by ';'.
static QString column(Query& q, int col)
{
    QStringList out;
    // Starts from first(), so the same open query can be read more than once, as the LIKE test
    // does for its failure message. A result without rows and a single empty value both come out
    // as an empty string.
    for (q.first(); !q.eof(); q.next())
        out << q.asString(col);
    return out.join(';');
}

// Each row gives the statement's lines, the zero-based result column to read and its values joined
// by ';'. Where a bare name exists in two tables, the data is chosen so that the wrong table would
// give a different answer.
void TestDialect::statements_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("col");
    QTest::addColumn<QString>("expected");

    // item list
    QTest::newRow("items base") << items("") << 0 << "1;2;3;4";
    QTest::newRow("items Upper() on Cyrillic") << items(" and Upper(name) like '%ЩЁТКА%'") << 0 << "1";
    QTest::newRow("items upper-like article") << items(" and Upper(Artikul) like '%AB%'") << 0 << "1;2";
    // The doubled quotes are SQL's way to write one quote inside a literal, so the pattern looks
    // for the word with its quotes, as item 2 has it.
    QTest::newRow("items quote as a character") << items(" and Upper(name) like '%''МОМЕНТ''%'") << 0 << "2";
    QTest::newRow("items like keeps case") << items(" and notes like '%Срочно%'") << 0 << "1";
    QTest::newRow("items like lower case") << items(" and notes like '%срочно%'") << 0 << "2";
    // The underscore has to stand for one character, not one byte: a Cyrillic letter takes two
    // bytes in UTF-8. Item 3 lacks the letter and item 2 starts with a small one, so only item 1
    // fits.
    QTest::newRow("items like _ is one Cyrillic letter") << items(" and notes like '%Ср_чно%'") << 0 << "1";
    QTest::newRow("items number >") << items(" and  id >2") << 0 << "3;4";
    QTest::newRow("items number = real field") << items(" and  Min_ost=5") << 0 << "1";
    QTest::newRow("items two id boxes") << items(" and  id >=2 and  id <=3") << 0 << "2;3";
    QTest::newRow("items time to order") << items(" and ostatok < min_ost ") << 0 << "1";
    // Letter case ignored: "ab-7" and "AB12" go together, a sign before a digit.
    QTest::newRow("items sort asc") << items("", " order by Artikul") << 0 << "2;1;3;4";
    QTest::newRow("items sort desc") << items("", " order by Artikul desc ") << 0 << "4;3;1;2";
    QTest::newRow("items sort Cyrillic") << items("", " order by Name") << 0 << "4;2;3;1";
    QTest::newRow("items float text") << items(" and  id=1") << 5 << "2";
    // SQLite's token forms read alike on both engines.
    QTest::newRow("items after a comment") << QStringList{"-- the item list", " select * from nomen "} << 0
                                           << "1;2;3;4";
    QTest::newRow("items after a block comment") << QStringList{"/* it's */ select * from nomen "} << 0
                                                 << "1;2;3;4";
    // Article "ab-7" must stay out, since LIKE keeps letter case here even for Latin letters.
    // SQLite's built-in LIKE ignores ASCII case by default and would return item 2 as well.
    QTest::newRow("items bracket and backtick names") << items(" and [Artikul] like 'AB%' and `id` > 0") << 0
                                                      << "1";

    // receipt list: id, notes shared with nomen; dates compared as dates
    QTest::newRow("receipts base, lost item hidden") << receipts("") << 0 << "1;2;3;4;5";
    // Read as the item's id, this would give receipts 4 and 5, the two for item 3.
    QTest::newRow("receipts id is the receipt's") << receipts(" and  id=3") << 0 << "3";
    // The apostrophes stand inside comments. Taken for the start of a string, the first would
    // swallow the date literal and leave it untranslated. The second comment ends with its line,
    // as the lines are joined by line breaks.
    QTest::newRow("receipts date after a comment with a quote")
        << receipts(" and /* it's */ dayPR >= '1.8.2003' -- don't") << 0 << "2;3;4;5";
    QTest::newRow("receipts notes are the receipt's") << receipts(" and notes like '%запят%'") << 0 << "3";
    QTest::newRow("receipts date mode 0") << receipts(" and dayPR = '1.8.2003'") << 0 << "2";
    // The stored dates are ISO text, so the typed date has to be rewritten before comparing. As
    // plain text '1.8.2003' sorts before every stored date, '1' being less than '2', and all five
    // receipts would match; as '2003-08-01' it leaves out receipt 1 of 31 July.
    QTest::newRow("receipts date mode 1") << receipts(" and dayPR >='1.8.2003'") << 0 << "2;3;4;5";
    QTest::newRow("receipts date mode 2") << receipts(" and dayPR <='1.8.2003'") << 0 << "1;2";
    QTest::newRow("receipts date mode 3")
        << receipts(" and dayPR >='1.8.2003'  and dayPR <='31.8.2003' ") << 0 << "2;3;4";
    // Both ends are inclusive, so a range from a day to the same day still finds that day's
    // receipt.
    QTest::newRow("receipts date mode 3 one day")
        << receipts(" and dayPR >='15.8.2003'  and dayPR <='15.8.2003' ") << 0 << "3";
    // A reversed range is not swapped: no date is both on or after the 31st and on or before the
    // 1st, so the result is empty and not an error.
    QTest::newRow("receipts date mode 3 reversed")
        << receipts(" and dayPR >='31.8.2003'  and dayPR <='1.8.2003' ") << 0 << "";
    QTest::newRow("receipts sort id desc") << receipts("", " order by id desc ") << 0 << "5;4;3;2;1";
    QTest::newRow("receipts sort date desc") << receipts("", " order by dayPR desc ") << 0 << "5;4;3;2;1";
    QTest::newRow("receipts supplier") << receipts(" and Upper(ot) like '%ЛЮТ%'") << 0 << "3;4";
    // Values are read as display text: the quantity stored as 2.5 comes back with a decimal comma,
    // and the next row expects a stored ISO date as dd.mm.yyyy.
    QTest::newRow("receipts quantity") << receipts(" and  kolvo =2.5") << 3 << "2,5";
    QTest::newRow("receipts date text") << receipts(" and  id=2") << 4 << "01.08.2003";
    QTest::newRow("receipts article and date range")
        << receipts(" and Upper(Artikul) like '%AB%' and dayPR >='1.8.2003'  and dayPR <='31.8.2003' ") << 0
        << "2;3";

    // issue and report list: id, typ, notes shared with nomen
    QTest::newRow("issues base") << issues("") << 0 << "1;2;3;4;5;6";
    QTest::newRow("issues reports only") << issues(" and otchet='ОТЧЕТ'") << 0 << "2;6";
    QTest::newRow("issues issues only") << issues(" and otchet='РАСХОД'") << 0 << "1;3;4;5";
    // Item 4 itself has the type "на заказ", so reading typ from nomen would return documents 3
    // and 4. The notes and id rows after this one work alike: the item's notes, or its id 1, would
    // both give documents 1 and 2.
    QTest::newRow("issues typ is the document's") << issues(" and Upper(typ) like '%ЗАКАЗ%'") << 0 << "3";
    QTest::newRow("issues notes are the document's") << issues(" and notes like '%Срочно%'") << 0 << "3";
    QTest::newRow("issues id is the document's") << issues(" and  id=1") << 0 << "1";
    QTest::newRow("issues sort by typ") << issues("", " order by typ") << 3
                                      << "на заказ;о'кей;обычный;обычный;отчёт;срочный";
    QTest::newRow("issues date range")
        << issues(" and dayR >='2.8.2003'  and dayR <='4.8.2003' ") << 0 << "1;2;3";
    QTest::newRow("issues negative quantity") << issues(" and  kolvo <0") << 5 << "-4;-1";

    // stock recount, delete check, item lookup
    QTest::newRow("recount receipts") << QStringList{" select sum(kolvo)  from prihod ", " where nomen_id=1", " "}
                                      << 0 << "15";
    QTest::newRow("recount issues")
        << QStringList{" select sum(kolvo)  from rashod ", " where nomen_id=1", " and otchet='РАСХОД'"} << 0 << "10";
    // sum() over no rows is NULL, which reads as an empty string, whereas count(*) further down
    // gives "0". Code that takes a stock total from such a query has to expect the empty value.
    QTest::newRow("recount no issues")
        << QStringList{" select sum(kolvo)  from rashod ", " where nomen_id=3", " and otchet='РАСХОД'"} << 0 << "";
    QTest::newRow("count documents") << QStringList{" select count(*) from rashod  ", " where nomen_id=1"} << 0
                                     << "2";
    QTest::newRow("count receipts none") << QStringList{" select count(*) from prihod  ", " where nomen_id=4"} << 0
                                         << "0";
    QTest::newRow("item lookup") << QStringList{" select * from nomen  ", " where id=2"} << 2 << "Клей 'Момент'";

    // office balances
    QTest::newRow("balances all types") << balances("", "", true) << 3 << "6;0;5";
    QTest::newRow("balances zeros hidden") << balances("", "", false) << 3 << "6;5";
    QTest::newRow("balances type =") << balances(" and rashod.typ='обычный'", "", true) << 3 << "10;-1";
    QTest::newRow("balances type with quote") << balances(" and rashod.typ='о''кей'", "", true) << 3 << "1";
    // The type condition acts on documents before they are summed: without the ordinary ones, AB12
    // keeps only its -4, ab-7 its 1, and ZZ both of its documents, 5.
    QTest::newRow("balances type <>") << balances(" and rashod.typ<>'обычный'", "", true) << 3 << "-4;1;5";
    QTest::newRow("balances office filter") << balances("", " and Upper(office) like '%СКЛАД%'", true) << 3 << "5";
    QTest::newRow("balances article filter")
        << balances("", " and Upper(Artikul) like '%AB%' and Upper(name) like '%МОМЕНТ%'", true) << 0
        << "Бухгалтерия";
    QTest::newRow("type list") << QStringList{" select distinct(typ)  ", " from rashod ", " "} << 0
                               << "обычный;отчёт;на заказ;срочный;о'кей";
    QTest::newRow("whole rashod") << QStringList{"select * from rashod "} << 7 << "РАСХОД;ОТЧЕТ;РАСХОД;РАСХОД;РАСХОД;ОТЧЕТ";
}

// Opens each statement and compares one column. An engine error is turned into a failure that
// shows the message with the statement, so a broken translation can be traced to its data row.
void TestDialect::statements()
{
    QFETCH(QStringList, lines);
    QFETCH(int, col);
    QFETCH(QString, expected);
    Query q;
    q.setSql(lines);
    try {
        q.open();
    } catch (const db::Error& e) {
        QFAIL(qPrintable(e.message() + "\n" + q.sqlText()));
    }
    QCOMPARE(column(q, col), expected);
    // the text shown to the user is the statement as built
    QCOMPARE(q.sqlText(), lines.join('\n'));
}

// A sum's column is named "SUM OF" plus the bare field, without the table prefix, and is found by
// that name in any letter case. The value is read straight after open(), when the query already
// stands on its first row: 6 for AB12.
void TestDialect::sumColumnName()
{
    Query q;
    q.setSql(balances("", "", true));
    q.open();
    QCOMPARE(q.fieldCount(), 4);
    QCOMPARE(q.fieldName(3), QString("SUM OF kolvo"));
    QCOMPARE(q.fieldIndex("sum of KOLVO"), 3);
    QCOMPARE(q.asFloat("SUM OF kolvo"), 6.0);

    Query all;
    all.setSql({"select * from rashod "});
    all.open();
    QStringList names;
    for (int i = 0; i < all.fieldCount(); ++i)
        names << all.fieldName(i);
    // The star must yield the names as the table declares them, not as the statement spells them.
    QCOMPARE(names.join(','), QString("Id,Nomen_id,Typ,DayR,Kolvo,ZakazN,Office,Otchet,Notes"));
}

// Named as SQLite names them, on either engine: a column by its field's spelling,
// in brackets too, anything else by its text.
void TestDialect::columnNames_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("names");
    QTest::newRow("distinct in brackets") << "select distinct(typ) from rashod"
                                          << "Typ";
    QTest::newRow("qualified, brackets in brackets")
        << "select (rashod.Office), ((kolvo)) from rashod"
        << "Office,Kolvo";
    QTest::newRow("join")
        << "select (nomen.name), (rashod.typ) from rashod, nomen where rashod.nomen_id=nomen.id"
        << "Name,Typ";
    // The last expression begins and ends with a bracket, but the two are not a pair: stripping
    // them as an outer pair would leave "kolvo)+(id". Only a pair that encloses the whole
    // expression may be ignored when a column is recognised.
    QTest::newRow("computed keeps its text")
        << "select (typ)||'!', (kolvo) + 1, (kolvo)+(id) from rashod"
        << "(typ)||'!',(kolvo) + 1,(kolvo)+(id)";
    // An alias wins over the field's own spelling, with or without the word AS.
    QTest::newRow("alias") << "select (typ) t, (office) as o from rashod"
                           << "t,o";
}

// Compares the names of all result columns at once, so a missing or extra column fails too. The
// eof check makes sure the statement also returns rows.
void TestDialect::columnNames()
{
    QFETCH(QString, statement);
    QFETCH(QString, names);
    Query q;
    q.setSql({statement});
    q.open();
    QStringList got;
    for (int i = 0; i < q.fieldCount(); ++i)
        got << q.fieldName(i);
    QCOMPARE(got.join(','), names);
    QVERIFY(!q.eof());
}

// Statements that open() must refuse. The second column is a piece the error message has to
// contain, so that the user sees which value or name was wrong; when it is empty, any non-empty
// message will do.
void TestDialect::failures_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("lookup without id") << QStringList{" select * from nomen  ", " where id="} << "";
    // Against a date column, a literal that is no valid date is an error and not a text to compare
    // with, which would silently select the wrong rows.
    QTest::newRow("invalid day") << receipts(" and dayPR = '32.1.2003'") << "32.1.2003";
    QTest::newRow("no date at all") << receipts(" and dayPR >='abc'") << "abc";
    QTest::newRow("second statement") << QStringList{"select * from nomen; delete from nomen"} << "";
    QTest::newRow("unknown column") << items(" and  nosuch=1") << "nosuch";
    QTest::newRow("writing statement") << QStringList{"delete from nomen"} << "";
    // A C string ends at the NUL, so an interface that takes one would see only the harmless first
    // half. The character is added as QChar(0) to make it part of the QString, and the whole
    // statement must be refused.
    QTest::newRow("NUL before a second statement")
        << QStringList{QStringLiteral("select * from nomen") + QChar(0) + QStringLiteral("; delete from nomen")}
        << "";
    QTest::newRow("NUL in a literal") << items(QStringLiteral(" and notes like '%a") + QChar(0) + QStringLiteral("b%'"))
                                      << "";
}

// Expects db::Error from open(), with a message and with the query left inactive. The flag is
// checked after the try block, because a statement that opens without complaint throws nothing and
// would otherwise pass.
void TestDialect::failures()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, messagePart);
    Query q;
    q.setSql(lines);
    bool failed = false;
    try {
        q.open();
    } catch (const db::Error& e) {
        failed = true;
        QVERIFY(!e.message().isEmpty());
        if (!messagePart.isEmpty())
            QVERIFY2(e.message().contains(messagePart), qPrintable(e.message()));
    }
    QVERIFY(failed);
    QVERIFY(!q.isActive());
    // nothing was deleted by any of them
    Query n;
    n.setSql({"select count(*) from nomen"});
    n.open();
    // The four items from initTestCase must still be there, which shows that neither DELETE ran.
    // The value is fetched through fieldName(0), so the check does not depend on how the count
    // column is named.
    QCOMPARE(n.asInteger(n.fieldName(0)), qint64(4));
}

// The filter boxes' fragments with the characters a server reads otherwise by
// default: the backslash is a character like any other, % and _ are wildcards.
void TestDialect::likeBoxesReadAlikeOnBothEngines_data()
{
    // The text is what a user types; it is placed between two % signs. The ids follow the list in
    // the test: 101 is c:\temp, 104 is a\%b, 107 is a\_b and 108 is x\'y, the four with a
    // backslash.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // ids among the rows below
    QTest::newRow("backslash") << "\\"
                               << "101;104;107;108";
    QTest::newRow("backslash percent") << "\\%"
                                       << "101;104;107;108";
    // A backslash followed by any one character. If the backslash escaped the underscore, the
    // pattern would look for a literal underscore and find 103 and 107 instead.
    QTest::newRow("backslash underscore") << "\\_"
                                          << "101;104;107;108";
    QTest::newRow("two backslashes") << "\\\\"
                                     << "";
    QTest::newRow("backslash quote") << "\\'"
                                     << "108";
    QTest::newRow("percent") << "%"
                             << "101;102;103;104;105;106;107;108";
    QTest::newRow("percent in text") << "50%"
                                     << "102";
    // The underscore takes exactly one character, so a_b fits, while "ab" has none between its
    // letters and a\_b has two.
    QTest::newRow("underscore") << "a_b"
                                << "103";
    QTest::newRow("quote") << "O'B"
                           << "105";
    QTest::newRow("two quotes") << "''"
                                << "";
}

// Adds eight items whose article, name and notes hold the same text, then runs the three filter
// fragments. As the columns are equal, all three must find the same ids.
void TestDialect::likeBoxesReadAlikeOnBothEngines()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QStringList names = {"c:\\temp", "50% скидка", "a_b",   "a\\%b",
                               "O'Brien",  "ab",         "a\\_b", "x\\'y"};
    for (int k = 0; k < names.size(); ++k) {
        QString q = names[k];
        q.replace('\'', "''");
        // The text goes in last and fills all three %2 places. Put in earlier, a % followed by a
        // digit in it could be taken for a place marker by the next arg().
        support::execOnProgram(QString("INSERT INTO nomen (Id, Artikul, Name, Notes) "
                                       "VALUES (%1, '%2', '%2', '%2')")
                                   .arg(101 + k)
                                   .arg(q));
    }
    // The check macros return from the function when they fail, so the rows are deleted in a
    // destructor, which runs on those exits too. The next data row inserts the same ids again, and
    // other tests count on four items.
    struct Cleanup {
        ~Cleanup() { support::execOnProgram("DELETE FROM nomen WHERE Id > 100"); }
    } cleanup;
    // Doubling the quotes is the only change made to the typed text; the backslash, % and _ go
    // into the pattern as they are.
    QString quoted = text;
    quoted.replace('\'', "''");
    // The upper-case boxes take capitals; the notes box the text as typed.
    const QStringList fragments = {
        " and Upper(Name) like '%" + quoted.toUpper() + "%'",
        " and Upper(Artikul) like '%" + quoted.toUpper() + "%'",
        " and notes like '%" + quoted + "%'",
    };
    for (const QString& f : fragments) {
        Query q;
        // The id condition keeps the four standing items out, which a bare % would otherwise match
        // by name and article.
        q.setSql(items(" and  id >100" + f));
        try {
            q.open();
        } catch (const db::Error& e) {
            QFAIL(qPrintable(e.message() + "\n" + q.sqlText()));
        }
        QVERIFY2(column(q, 0) == expected, qPrintable(f + ": " + column(q, 0)));
    }
}

// Compares the translated text itself. A literal is rewritten only where it is compared with a
// date column, from day.month.year to ISO form, and everything around it must come through
// unchanged, spacing and quoting included.
void TestDialect::translationLeavesOtherTextAlone()
{
    auto& database = db::Database::instance();
    // a date-looking text compared with a text column stays text
    QCOMPARE(db::translateSql("select * from nomen where notes='1.8.2003'", database),
             QString("select * from nomen where notes='1.8.2003'"));
    // literal first, qualified and quoted names, BETWEEN and IN
    QCOMPARE(db::translateSql("select * from prihod where '1.8.2003' <= prihod.dayPR", database),
             QString("select * from prihod where '2003-08-01' <= prihod.dayPR"));
    // The two-digit year is read as 2003, and both ends of BETWEEN are translated, as are all
    // members of an IN list below.
    QCOMPARE(db::translateSql("select * from prihod where \"DayPR\" between '1.8.2003' and '5.8.03'", database),
             QString("select * from prihod where \"DayPR\" between '2003-08-01' and '2003-08-05'"));
    QCOMPARE(db::translateSql("select * from prihod where dayPR in ('1.8.2003', '2.8.2003')", database),
             QString("select * from prihod where dayPR in ('2003-08-01', '2003-08-02')"));
    // a shared column inside a string stays as it is
    QCOMPARE(db::translateSql("select * from prihod, nomen where notes like '%id%'", database),
             QString("select * from prihod, nomen where prihod.notes like '%id%'"));
}

// The collation as the engine sorts with it: letter case aside, Ё with Е, signs,
// digits, Latin, then Cyrillic; equal letters small before capital, Е before Ё.
void TestDialect::textOrderAsARussianReaderExpects()
{
    // Neighbours show one rule each. "ёж" comes before "Елка" because ё counts as е and ж precedes
    // л; "Елка" comes before "Ёлка" only because all letters are otherwise equal. No entry
    // contains an apostrophe, so the texts can go into the INSERT statements without doubling.
    const QStringList sorted = {
        "",       " пробел", "(скобка)", "10 болтов", "2 гайки", "alpha", "Beta", "émail",
        "Zeta",   "Анкер",   "Еда",      "ёж",        "Елка",    "Ёлка",  "Ёршик", "жук",
        "ящик",   "Ящик",    "ящик 2",
    };
    if (support::onServer()) {
        // The server's collation of the same name sorts them the same.
        support::execOnProgram("CREATE TEMP TABLE t (x text)");
        for (int i = sorted.size() - 1; i >= 0; --i)
            support::execOnProgram(QStringLiteral("INSERT INTO t VALUES ('%1')").arg(sorted.at(i)));
        // A temporary table is visible only to the connection that created it, so this SELECT has
        // to run on the one that took the inserts.
        db::Statement st = db::Database::instance().prepare("SELECT x FROM t ORDER BY x COLLATE russian", true);
        QStringList got;
        while (st.step())
            got << st.columnText(0);
        // Dropped before the comparison, since a failing QCOMPARE returns at once and would leave
        // the table on the connection.
        support::execOnProgram("DROP TABLE t");
        QCOMPARE(got, sorted);
        return;
    }
    sqlite3* h = nullptr;
    QCOMPARE(sqlite3_open(":memory:", &h), SQLITE_OK);
    // Must come before the SELECT is prepared: SQLite looks up the collation by name at that point
    // and fails if it is not registered on this connection.
    db::registerDialect(h);
    QCOMPARE(sqlite3_exec(h, "CREATE TABLE t (x TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = sorted.size() - 1; i >= 0; --i) { // backwards, so that rowid order is no help
        const QString sql = QStringLiteral("INSERT INTO t VALUES ('%1')").arg(sorted.at(i));
        QCOMPARE(sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    QStringList got;
    sqlite3_stmt* st = nullptr;
    QCOMPARE(sqlite3_prepare_v2(h, "SELECT x FROM t ORDER BY x COLLATE russian", -1, &st, nullptr),
             SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW)
        got << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // sqlite3_close refuses to close a connection that still has unfinalized statements, hence
    // this order.
    sqlite3_finalize(st);
    sqlite3_close(h);
    QCOMPARE(got, sorted);
    // The same order for the program's own comparisons, both ways round.
    for (int i = 0; i + 1 < sorted.size(); ++i) {
        // Checking each pair of neighbours in both directions catches a comparison that is right
        // one way but not its own mirror image, which would make a sort unreliable.
        QVERIFY2(db::compareText(sorted.at(i), sorted.at(i + 1)) < 0, qPrintable(sorted.at(i)));
        QVERIFY2(db::compareText(sorted.at(i + 1), sorted.at(i)) > 0, qPrintable(sorted.at(i)));
    }
    QCOMPARE(db::compareText("Ёж", "Ёж"), 0);
}

// The collation goes directly after the column and before asc or desc, and only on text columns
// named in ORDER BY. Numbers, dates, positions and expressions keep their order as written.
void TestDialect::orderByTextColumnsGetsTheCollation_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("translated");
    QTest::newRow("item list, text") << " select * from nomen  order by Artikul "
                                     << " select * from nomen  order by Artikul COLLATE russian ";
    QTest::newRow("descending") << "select * from nomen order by Name desc "
                                << "select * from nomen order by Name COLLATE russian desc ";
    QTest::newRow("number and memo") << "select * from nomen order by Ostatok, Notes"
                                     << "select * from nomen order by Ostatok, Notes COLLATE russian";
    QTest::newRow("date") << "select * from prihod order by dayPR desc"
                          << "select * from prihod order by dayPR desc";
    // Both changes meet here: typ exists in both tables and is first qualified with rashod, then
    // given the collation. In the next row artikul belongs to nomen alone, so it needs no prefix.
    QTest::newRow("joined, first table's column")
        << "select rashod.id from rashod, nomen where rashod.nomen_id=nomen.id order by typ"
        << "select rashod.id from rashod, nomen where rashod.nomen_id=nomen.id order by rashod.typ COLLATE russian";
    QTest::newRow("joined, second table's column")
        << "select prihod.id from prihod, nomen where prihod.nomen_id=nomen.id order by artikul"
        << "select prihod.id from prihod, nomen where prihod.nomen_id=nomen.id order by artikul COLLATE russian";
    QTest::newRow("qualified") << "select * from nomen order by nomen.Pg asc"
                               << "select * from nomen order by nomen.Pg COLLATE russian asc";
    QTest::newRow("position and expression") << "select Name from nomen order by 1, upper(Name)"
                                             << "select Name from nomen order by 1, upper(Name)";
    QTest::newRow("text column outside ORDER BY")
        << "select Name from nomen where Name > 'А' group by Name"
        << "select Name from nomen where Name > 'А' group by Name";
}

// Compares the translation and then opens the original statement, which shows that the engine also
// accepts the result. sqlText() must still give the statement as typed, without the collation.
void TestDialect::orderByTextColumnsGetsTheCollation()
{
    QFETCH(QString, sql);
    QFETCH(QString, translated);
    QCOMPARE(db::translateSql(sql, db::Database::instance()), translated);
    Query q;
    q.setSql({sql});
    q.open(); // SQLite takes it
    QCOMPARE(q.sqlText(), sql);
}

// The office balances' sums rounded to four places as the stock arithmetic rounds,
// with the sum's column name and the shown statement unchanged.
void TestDialect::roundedSums()
{
    // In the select list the wrapped sum gets its old text as an alias, so that the column keeps
    // its name. In HAVING it is only wrapped, since an alias has no place there. The next check
    // shows that an alias already given is kept and no second one added.
    QCOMPARE(db::roundSums(" select office, sum(kolvo) from rashod group by office having sum(kolvo)<>0 ", 10000),
             QStringLiteral(" select office, round_fraction(sum(kolvo), 10000) AS \"sum(kolvo)\" from rashod "
                            "group by office having round_fraction(sum(kolvo), 10000)<>0 "));
    QCOMPARE(db::roundSums("select sum(kolvo) as s from rashod", 10000),
             QStringLiteral("select round_fraction(sum(kolvo), 10000) as s from rashod"));
    // 33,3 issued, 31,54 + 1,76 reported: a residue in the exact sum, 0 when rounded.
    const QStringList sql = {" select sum(kolvo)  from rashod where nomen_id=99 "};
    // Item 99 does not exist, so these rows belong to this test alone and stay out of joins with
    // nomen. In decimal they add up to 0, but the three values have no exact binary form.
    support::mustExec(QDir(dir_.path()).filePath("rashod.DB"),
                     {"INSERT INTO rashod (Nomen_id, Kolvo) VALUES (99, 33.3), (99, -31.54), (99, -1.76)"});
    Query exact;
    exact.setSql(sql);
    exact.open();
    // Makes sure that the data really leaves a residue; without it the rounded query below would
    // prove nothing.
    QVERIFY(exact.value(0).toDouble() != 0.0);
    Query rounded;
    rounded.setRoundedSums(10000);
    rounded.setSql(sql);
    rounded.open();
    // Rounding must not show from outside: the column keeps the name it has without rounding, and
    // the statement text is still the one that was set.
    QCOMPARE(rounded.fieldName(0), QStringLiteral("SUM OF kolvo"));
    QCOMPARE(rounded.value(0).toDouble(), 0.0);
    QCOMPARE(rounded.sqlText(), sql.join('\n'));
    // Ties go to the even neighbour, as RoundToFraction does.
    for (const auto& [x, want] : {std::pair{0.5, 0.0}, std::pair{1.5, 2.0}, std::pair{2.5, 2.0},
                                  std::pair{-2.5, -2.0}}) {
        // With a scale of 1 the sum is rounded to a whole number. One item has Id 1, so the sum is
        // the constant itself: 1.5 and 2.5 both give 2, where rounding halves away from zero would
        // make 3 of the latter.
        Query tie;
        tie.setRoundedSums(1);
        // arg() with a plain %1 writes a double in the C locale, so the point stays a point even
        // under a Russian default locale. A decimal comma would turn the constant into two
        // arguments.
        tie.setSql({QStringLiteral("select sum(%1) from nomen where Id=1").arg(x)});
        tie.open();
        QCOMPARE(tie.value(0).toDouble(), want);
    }
    // Takes the three rows out again, so that sums and lists over rashod alone are back to the six
    // documents.
    support::mustExec(QDir(dir_.path()).filePath("rashod.DB"), {"DELETE FROM rashod WHERE Nomen_id=99"});
}

namespace {

// upper() and lower() of the dialect on a connection of their own.
struct CaseMapper {
    sqlite3* h = nullptr;
    sqlite3_stmt* st = nullptr;
    // Registers the dialect before preparing, so that upper and lower in the statement are the
    // dialect's. One statement serves all calls, which matters for a loop over the whole BMP, and
    // ?1 is used twice so that a single bind feeds both functions.
    CaseMapper()
    {
        sqlite3_open(":memory:", &h);
        db::registerDialect(h);
        sqlite3_prepare_v2(h, "select upper(?1), lower(?1)", -1, &st, nullptr);
    }
    ~CaseMapper()
    {
        sqlite3_finalize(st);
        sqlite3_close(h);
    }
    // The object owns the connection and the statement; a copy would finalize and close them a
    // second time.
    CaseMapper(const CaseMapper&) = delete;
    CaseMapper& operator=(const CaseMapper&) = delete;
    // Returns the upper-case and lower-case bytes of the text, or two empty arrays if the
    // statement yields no row. Taking raw bytes, not a QString, lets malformed UTF-8 reach the
    // functions unchanged.
    std::pair<QByteArray, QByteArray> map(const QByteArray& utf8)
    {
        // The length is passed explicitly, so the text is not cut at a NUL, and SQLITE_TRANSIENT
        // makes SQLite take its own copy of the bytes.
        sqlite3_bind_text(st, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        std::pair<QByteArray, QByteArray> r;
        if (sqlite3_step(st) == SQLITE_ROW) {
            // The bytes are copied here because the column pointers are no longer valid once the
            // statement is reset.
            r.first = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
            r.second = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1));
        }
        // A statement that has been stepped refuses new bindings until it is reset, so without
        // this the next call to map() could not set its text.
        sqlite3_reset(st);
        return r;
    }
};

} // namespace

// Every code point of the BMP, alone and between ASCII and Cyrillic letters (so that
// a text that takes the direct path and one that does not both count), mapped as
// QString maps it.
void TestDialect::caseMappingAsUnicode()
{
    CaseMapper m;
    int checked = 0;
    for (char32_t cp = 1; cp <= 0xffff; ++cp) {
        const QString one = QString::fromUcs4(&cp, 1);
        const QByteArray utf8 = one.toUtf8();
        if (QString::fromUtf8(utf8) != one)
            continue; // surrogates do not round-trip
        // Alone, the character decides by itself how the text is handled; in the mixed form it
        // must not disturb the mapping of its neighbours, nor they its own.
        for (const QString& s : {one, QStringLiteral("aЯ") + one + QStringLiteral("ёZ")}) {
            const auto [up, low] = m.map(s.toUtf8());
            if (up != s.toUpper().toUtf8() || low != s.toLower().toUtf8())
                QFAIL(qPrintable(QStringLiteral("U+%1: %2 / %3").arg(quint32(cp), 4, 16, QLatin1Char('0'))
                                     .arg(QString::fromUtf8(up), QString::fromUtf8(low))));
        }
        ++checked;
    }
    QCOMPARE(checked, 0xffff - 0x800);
}

// The first column goes in as raw bytes, since some rows are not valid UTF-8. The second is a
// hand-written result that does not depend on QString; where it is empty, the comparison with
// QString is the only one.
void TestDialect::caseMappingOfTexts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("upper"); // empty: as QString maps it
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("ascii") << QByteArray("abc XYZ 09-_'") << QByteArray("ABC XYZ 09-_'");
    QTest::newRow("alphabet") << QByteArray("абвгдеёжзийклмнопрстуфхцчшщъыьэюя")
                              << QByteArray("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
    QTest::newRow("yo and the rest of the block") << QByteArray("ёлка Ёж ѐђѓєѕіїјљњћќѝўџ")
                                                  << QByteArray("ЁЛКА ЁЖ ЀЂЃЄЅІЇЈЉЊЋЌЍЎЏ");
    QTest::newRow("filter value") << QByteArray("Стекло 4мм, 'Момент'") << QByteArray("СТЕКЛО 4ММ, 'МОМЕНТ'");
    // One character becomes two, from six letters to seven, so the mapping cannot replace
    // characters one for one.
    QTest::newRow("sharp s grows") << QByteArray("straße") << QByteArray("STRASSE");
    QTest::newRow("greek beside cyrillic") << QByteArray("αβ стекло") << QByteArray();
    QTest::newRow("beyond the block") << QByteArray("ѡѣ ґ") << QByteArray();
    // A two-byte character cut off after its first byte: the mapping must not read on past the end
    // of the text, and has to treat the stray byte as QString::fromUtf8 does.
    QTest::newRow("lone lead byte at the end") << QByteArray("стекл\xd0") << QByteArray();
    // The literal is split because a hex escape takes in all hex digits that follow; written
    // together, the letter a would become part of the escape.
    QTest::newRow("lead byte before ascii") << QByteArray("\xd0" "a") << QByteArray();
    QTest::newRow("stray continuation") << QByteArray("a\x80" "b") << QByteArray();
    QTest::newRow("overlong") << QByteArray("\xc1\x81") << QByteArray();
    // Four bytes encode a character above U+FFFF, a surrogate pair in a QString and outside the
    // range that the BMP loop covers.
    QTest::newRow("four bytes") << QByteArray("\xf0\x90\x90\xa8 д") << QByteArray();
}

// Decodes the bytes with QString::fromUtf8 and expects the SQL functions to give exactly what
// toUpper and toLower make of that, byte for byte, for malformed input too.
void TestDialect::caseMappingOfTexts()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, upper);
    CaseMapper m;
    const auto [up, low] = m.map(text);
    const QString s = QString::fromUtf8(text);
    QCOMPARE(up, s.toUpper().toUtf8());
    QCOMPARE(low, s.toLower().toUtf8());
    if (!upper.isEmpty())
        QCOMPARE(up, upper);
}

// Runs without a GUI application object, so no display is needed. Qt calls initTestCase first and
// then the slots in the order of their declaration, each once per row of its _data function where
// it has one.
QTEST_GUILESS_MAIN(TestDialect)
#include "test_dialect.moc"

// Each rewrite pass alone on a table of statements, with the tables of the three
// files described as the engine describes them.
#include "platform/db/dialect.h"
#include "platform/db/error.h"
#include "platform/db/sql/passes.h"

#include <QTest>

using namespace db::sql;
using db::FieldDef;
using db::FieldType;

class TestSqlPasses : public QObject {
    Q_OBJECT

private slots:
    void firstTable_data();
    void firstTable();
    void isoDates_data();
    void isoDates();
    void invalidDates_data();
    void invalidDates();
    void collation_data();
    void collation();
    void sums_data();
    void sums();
    void parameters_data();
    void parameters();
    void names_data();
    void names();
    void subqueryAliases_data();
    void subqueryAliases();
    void computedNames_data();
    void computedNames();
    void explicitOrder_data();
    void explicitOrder();
    void likeEscape_data();
    void likeEscape();
    void insertTable_data();
    void insertTable();
    void rowIds_data();
    void rowIds();
    void substringIndex_data();
    void substringIndex();
    void resultColumnNames_data();
    void resultColumnNames();
};

namespace {

class Tables : public Catalog {
public:
    bool usable(const QString& table) const override
    {
        if (table == QLatin1String("broken"))
            throw db::Error(QStringLiteral("broken.DB не открывается"));
        return fields_.contains(table);
    }
    const FieldDef* field(const QString& table, const QString& column) const override
    {
        for (const FieldDef& f : fields_.value(table))
            if (f.name.compare(column, Qt::CaseInsensitive) == 0)
                return &f;
        return nullptr;
    }
    QStringList substringFields(const QString& table) const override
    {
        if (table == QLatin1String("nomen"))
            return {QStringLiteral("Name")};
        if (table == QLatin1String("prihod"))
            return {QStringLiteral("Notes")};
        return {};
    }
    // A fragment in most names leaves the scan its quick first screen.
    bool narrows(const QString&, const QString& match) const override
    {
        return !match.contains(QStringLiteral("ОБЩ"));
    }

private:
    const QHash<QString, QVector<FieldDef>> fields_ = {
        {QStringLiteral("nomen"),
         {{"Id", FieldType::AutoInc},
          {"Name", FieldType::String, 40},
          {"Notes", FieldType::Memo},
          {"Kolvo", FieldType::Float}}},
        {QStringLiteral("prihod"),
         {{"Id", FieldType::AutoInc},
          {"Nomen_id", FieldType::Integer},
          {"DayPR", FieldType::Date},
          {"Kolvo", FieldType::Float},
          {"Notes", FieldType::String, 60}}},
    };
};

using Pass = void (*)(Rewrite&, const ColumnRefs&);

QString withColumns(const QString& sql, Pass pass)
{
    Rewrite r(sql);
    const ColumnRefs refs = resolveColumns(r.t, Tables());
    if (!refs.from.isEmpty())
        pass(r, refs);
    return r.text();
}

void table()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
}

} // namespace

void TestSqlPasses::firstTable_data()
{
    table();
    QTest::newRow("shared column") << "select Kolvo from prihod, nomen"
                                   << "select prihod.Kolvo from prihod, nomen";
    QTest::newRow("by the alias, in its order")
        << "select notes from nomen n, prihod p where kolvo>0"
        << "select n.notes from nomen n, prihod p where n.kolvo>0";
    QTest::newRow("quoted column keeps its quotes") << "select \"Kolvo\" from prihod, nomen"
                                                    << "select prihod.\"Kolvo\" from prihod, nomen";
    QTest::newRow("qualified left alone") << "select nomen.Kolvo from prihod, nomen"
                                          << "select nomen.Kolvo from prihod, nomen";
    QTest::newRow("one owner") << "select DayPR, Name from prihod, nomen"
                               << "select DayPR, Name from prihod, nomen";
    QTest::newRow("alias, function and parameter")
        << "select sum(kolvo) as notes from nomen, prihod where id = :id"
        << "select sum(nomen.kolvo) as notes from nomen, prihod where nomen.id = :id";
    QTest::newRow("inside strings and comments")
        << "select 'kolvo' /* kolvo */ from prihod, nomen -- kolvo"
        << "select 'kolvo' /* kolvo */ from prihod, nomen -- kolvo";
    QTest::newRow("unknown table") << "select kolvo from other, nomen"
                                   << "select kolvo from other, nomen";
    QTest::newRow("join") << "select kolvo from prihod join nomen on nomen.id = nomen_id"
                          << "select prihod.kolvo from prihod join nomen on nomen.id = nomen_id";
}

void TestSqlPasses::firstTable()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QCOMPARE(withColumns(sql, qualifySharedColumns), expected);
}

void TestSqlPasses::isoDates_data()
{
    table();
    QTest::newRow("column op literal") << "select * from prihod where DayPR >= '1.8.2003'"
                                       << "select * from prihod where DayPR >= '2003-08-01'";
    QTest::newRow("literal op qualified column")
        << "select * from prihod where '1.8.03'<prihod.dayPR"
        << "select * from prihod where '2003-08-01'<prihod.dayPR";
    QTest::newRow("two-digit year before 50")
        << "select * from prihod p where p.DayPR = '5.8.49'"
        << "select * from prihod p where p.DayPR = '2049-08-05'";
    QTest::newRow("two-digit year from 50") << "select * from prihod where DayPR = '5.8.50'"
                                            << "select * from prihod where DayPR = '1950-08-05'";
    QTest::newRow("between")
        << "select * from prihod where [DayPR] not between '1.8.2003' and '31.8.2003'"
        << "select * from prihod where [DayPR] not between '2003-08-01' and '2003-08-31'";
    QTest::newRow("in") << "select * from prihod where dayPR in ('1.8.2003', '2003-08-02')"
                        << "select * from prihod where dayPR in ('2003-08-01', '2003-08-02')";
    QTest::newRow("comment between") << "select * from prihod where DayPR /* c */ = '1.8.2003'"
                                     << "select * from prihod where DayPR /* c */ = '2003-08-01'";
    QTest::newRow("text column left alone") << "select * from prihod where notes='1.8.2003'"
                                            << "select * from prihod where notes='1.8.2003'";
    QTest::newRow("parameter left alone") << "select * from prihod where DayPR = :d"
                                          << "select * from prihod where DayPR = :d";
    QTest::newRow("no table") << "select '1.8.2003' = DayPR"
                              << "select '1.8.2003' = DayPR";
}

void TestSqlPasses::isoDates()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QCOMPARE(withColumns(sql, db::sql::isoDates), expected);
}

void TestSqlPasses::invalidDates_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such day") << "select * from prihod where DayPR = '31.2.2003'"
                                 << "'31.2.2003' не является правильной датой";
    QTest::newRow("no date") << "select * from prihod where DayPR < 'вчера'"
                             << "'вчера' не является правильной датой";
    QTest::newRow("doubled quote undone") << "select * from prihod where DayPR = 'it''s'"
                                          << "'it's' не является правильной датой";
    QTest::newRow("a table that cannot open") << "select * from broken"
                                              << "broken.DB не открывается";
}

void TestSqlPasses::invalidDates()
{
    QFETCH(QString, sql);
    QFETCH(QString, message);
    try {
        withColumns(sql, db::sql::isoDates);
        QFAIL("no error");
    } catch (const db::Error& e) {
        QCOMPARE(e.message(), message);
    }
}

void TestSqlPasses::collation_data()
{
    table();
    QTest::newRow("text column") << "select * from nomen order by Name"
                                 << "select * from nomen order by Name COLLATE russian";
    QTest::newRow("memo, desc, qualified, limit")
        << "select * from nomen order by nomen.notes desc, kolvo limit 5"
        << "select * from nomen order by nomen.notes COLLATE russian desc, kolvo limit 5";
    QTest::newRow("expression left alone")
        << "select * from nomen order by upper(name), name || notes"
        << "select * from nomen order by upper(name), name || notes";
    QTest::newRow("inside a subquery")
        << "select * from (select name from nomen order by name) x"
        << "select * from (select name from nomen order by name COLLATE russian) x";
    QTest::newRow("number and date left alone") << "select * from prihod order by kolvo, dayPR"
                                                << "select * from prihod order by kolvo, dayPR";
    QTest::newRow("comment after the term")
        << "select * from prihod order by notes -- last"
        << "select * from prihod order by notes COLLATE russian -- last";
}

void TestSqlPasses::collation()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QCOMPARE(withColumns(sql, [](Rewrite& r,
                                 const ColumnRefs& refs) { collateTextSorts(r, refs, "russian"); }),
             expected);
}

void TestSqlPasses::sums_data()
{
    table();
    QTest::newRow("named by its text")
        << "select office, sum(kolvo) from rashod"
        << "select office, round_fraction(sum(kolvo), 100) AS \"sum(kolvo)\" from rashod";
    QTest::newRow("alias kept") << "select sum(kolvo) s from rashod having sum(kolvo)<>0"
                                << "select round_fraction(sum(kolvo), 100) s from rashod having "
                                   "round_fraction(sum(kolvo), 100)<>0";
    QTest::newRow("nested brackets") << "select sum((a+b)*2) as x from t"
                                     << "select round_fraction(sum((a+b)*2), 100) as x from t";
    QTest::newRow("a word in a string") << "select 'sum(x)' from t"
                                        << "select 'sum(x)' from t";
    QTest::newRow("unclosed") << "select sum(kolvo from t"
                              << "select sum(kolvo from t";
}

void TestSqlPasses::sums()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    Rewrite r(sql);
    roundSums(r, 100);
    QCOMPARE(r.text(), expected);
}

void TestSqlPasses::parameters_data()
{
    table();
    QTest::addColumn<QString>("names");
    QTest::newRow("positional") << "a = ? and b = ?"
                                << "a = $1 and b = $2"
                                << ",";
    QTest::newRow("numbered") << "a = ?2 and b = ? and c = ?1"
                              << "a = $2 and b = $3 and c = $1"
                              << ",,";
    QTest::newRow("named by first use") << "a = :x and b = @y and c = :x and d = $z"
                                        << "a = $1 and b = $2 and c = $1 and d = $3"
                                        << ":x,@y,$z";
    QTest::newRow("in strings and names") << "a = '?' and \":x\" = ? -- :y"
                                          << "a = '?' and \":x\" = $1 -- :y"
                                          << "";
}

void TestSqlPasses::parameters()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QFETCH(QString, names);
    Rewrite r(sql);
    QStringList got;
    serverParameters(r, &got);
    QCOMPARE(r.text(), expected);
    QCOMPARE(got.join(QLatin1Char(',')), names);
}

void TestSqlPasses::names_data()
{
    table();
    QTest::newRow("rowid") << "select RowId, x.rowid from t x"
                           << "select id, x.id from t x";
    QTest::newRow("quoted names fold") << "select \"DayPR\" from \"Prihod\""
                                       << "select \"daypr\" from \"prihod\"";
    QTest::newRow("alias keeps its case") << "select a as \"Сумма\""
                                          << "select a as \"Сумма\"";
    QTest::newRow("brackets and backticks") << "select [Day PR], `Kol\"vo` as [Всего]"
                                            << "select \"day pr\", \"kol\"\"vo\" as \"Всего\"";
    QTest::newRow("strings left alone") << "select 'RowId \"A\"'"
                                        << "select 'RowId \"A\"'";
}

void TestSqlPasses::names()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    Rewrite r(sql);
    serverNames(r);
    QCOMPARE(r.text(), expected);
}

void TestSqlPasses::subqueryAliases_data()
{
    table();
    QTest::newRow("at the end") << "select * from (select 1)"
                                << "select * from (select 1) AS _q1";
    QTest::newRow("before where and join")
        << "select * from (select 1) where x join (select (2)) on 1"
        << "select * from (select 1) AS _q1 where x join (select (2)) AS _q2 on 1";
    QTest::newRow("has an alias") << "select * from (select 1) q"
                                  << "select * from (select 1) q";
    QTest::newRow("a comma") << "select * from (select 1), t"
                             << "select * from (select 1) AS _q1, t";
    QTest::newRow("no subquery") << "select (1) from t"
                                 << "select (1) from t";
}

void TestSqlPasses::subqueryAliases()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    Rewrite r(sql);
    db::sql::subqueryAliases(r);
    QCOMPARE(r.text(), expected);
}

void TestSqlPasses::computedNames_data()
{
    table();
    QTest::newRow("columns plain") << "select a, t.b, t.*, * from t"
                                   << "select a, t.b, t.*, * from t";
    QTest::newRow("computed") << "select a+1, sum( b ) from t"
                              << "select a+1 AS \"a+1\", sum( b ) AS \"sum( b )\" from t";
    QTest::newRow("named") << "select a+1 as x, b y, (c) z, count(*) \"n\" from t"
                           << "select a+1 as x, b y, (c) z, count(*) \"n\" from t";
    QTest::newRow("a column in brackets") << "select distinct(typ), ((a)) from t"
                                          << "select distinct(typ), ((a)) from t";
    QTest::newRow("brackets that close early") << "select (a)+(b) from t"
                                               << "select (a)+(b) AS \"(a)+(b)\" from t";
    QTest::newRow("quote in the text") << "select 'x\"y' from t"
                                       << "select 'x\"y' AS \"'x\"\"y'\" from t";
    QTest::newRow("only the outer list") << "select a from (select b+1 from t)"
                                         << "select a from (select b+1 from t)";
    QTest::newRow("long text cut")
        << "select " + QString(70, 'a') + "+1"
        << "select " + QString(70, 'a') + "+1 AS \"" + QString(63, 'a') + "\"";
}

void TestSqlPasses::computedNames()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    Rewrite r(sql);
    computedColumnNames(r);
    QCOMPARE(r.text(), expected);
}

void TestSqlPasses::explicitOrder_data()
{
    table();
    QTest::newRow("plain: the first table's key")
        << "select * from nomen n, prihod where x"
        << "select * from nomen n, prihod where x ORDER BY n.id";
    QTest::newRow("groups by bytes for text keys")
        << "select name, kolvo, count(*) from nomen group by name, kolvo having count(*) > 1"
        << "select name, kolvo, count(*) from nomen group by name, kolvo having count(*) > 1"
           " ORDER BY name COLLATE \"C\" NULLS FIRST, kolvo NULLS FIRST";
    QTest::newRow("comment among the keys")
        << "select name from nomen group by name -- c"
        << "select name from nomen group by name ORDER BY name COLLATE \"C\" NULLS FIRST -- c";
    QTest::newRow("distinct by first appearance")
        << "select distinct name, kolvo from nomen as n"
        << "select  name, kolvo from nomen as n GROUP BY name, kolvo ORDER BY min(n.id)";
    QTest::newRow("aggregate alone") << "select sum(kolvo) from prihod"
                                     << "select sum(kolvo) from prihod";
    QTest::newRow("ties of an order") << "select * from prihod order by kolvo"
                                      << "select * from prihod order by kolvo, prihod.id";
    QTest::newRow("ties of an unknown table") << "select * from other order by kolvo"
                                              << "select * from other order by kolvo";
    QTest::newRow("limit or union left alone") << "select * from nomen limit 3"
                                               << "select * from nomen limit 3";
    QTest::newRow("ends with a semicolon") << "select * from nomen;"
                                           << "select * from nomen;";
    QTest::newRow("subquery first") << "select * from (select 1)"
                                    << "select * from (select 1)";
}

void TestSqlPasses::explicitOrder()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    Rewrite r(sql);
    db::sql::explicitOrder(
        r,
        [](const QString& c) { return c.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0; },
        [](const QString& t) {
            return t == QLatin1String("nomen") || t == QLatin1String("prihod");
        });
    QCOMPARE(r.text(), expected);
}

void TestSqlPasses::likeEscape_data()
{
    table();
    QTest::newRow("pattern") << "where a like '%x%' and b"
                             << "where a like '%x%' ESCAPE '' and b";
    QTest::newRow("concatenated pattern")
        << "where a like '%' || upper(:p) || '%' order by a"
        << "where a like '%' || upper(:p) || '%' ESCAPE '' order by a";
    QTest::newRow("inside brackets") << "where (a not like 'x') or b like c"
                                     << "where (a not like 'x' ESCAPE '') or b like c ESCAPE ''";
    QTest::newRow("own escape kept") << "where a like 'x!%' escape '!'"
                                     << "where a like 'x!%' escape '!'";
    QTest::newRow("in a string") << "where a = 'like it'"
                                 << "where a = 'like it'";
}

void TestSqlPasses::likeEscape()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    Rewrite r(sql);
    likeWithoutEscape(r);
    QCOMPARE(r.text(), expected);
}

void TestSqlPasses::insertTable_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("table");
    QTest::newRow("plain") << " INSERT INTO Prihod (a) VALUES (1)"
                           << "prihod";
    QTest::newRow("after a comment") << "-- new\ninsert into nomen values (1)"
                                     << "nomen";
    QTest::newRow("returning") << "insert into nomen values (1) returning id"
                               << "";
    QTest::newRow("update") << "update nomen set a = 1"
                            << "";
}

void TestSqlPasses::insertTable()
{
    QFETCH(QString, sql);
    QFETCH(QString, table);
    QCOMPARE(db::sql::insertTable(tokenize(sql)), table);
}

void TestSqlPasses::rowIds_data()
{
    table();
    QTest::addColumn<int>("width");
    QTest::newRow("one table") << "select a from nomen where b"
                               << "select a , nomen.rowid AS mervano_row_id0 from nomen where b"
                               << 1;
    QTest::newRow("two with aliases") << "select * from nomen as n, main.prihod p order by x"
                                      << "select * , n.rowid AS mervano_row_id0 , p.rowid AS "
                                         "mervano_row_id1 from nomen as n, main.prihod p order by x"
                                      << 2;
    QTest::newRow("from in a string or comment")
        << "select 'from' /* from */ from nomen"
        << "select 'from' /* from */ , nomen.rowid AS mervano_row_id0 from nomen" << 1;
    QTest::newRow("a parameter is no word")
        << "select a from nomen where b = :group"
        << "select a , nomen.rowid AS mervano_row_id0 from nomen where b = :group" << 1;
    QTest::newRow("grouped") << "select a from nomen group by a"
                             << "" << 0;
    QTest::newRow("aggregate") << "select count(*) from nomen"
                               << "" << 0;
    QTest::newRow("distinct") << "select distinct a from nomen"
                              << "" << 0;
    QTest::newRow("join") << "select * from nomen join prihod on 1"
                          << "" << 0;
    QTest::newRow("three tables") << "select * from a, b, c"
                                  << "" << 0;
    QTest::newRow("subquery") << "select * from (select a from nomen)"
                              << "" << 0;
    QTest::newRow("not a select") << "update nomen set a = 1"
                                  << "" << 0;
    // A quoted name in any of SQLite's forms is read as the table it names.
    QTest::newRow("double-quoted table")
        << "select a from \"nomen\" where b"
        << "select a , \"nomen\".rowid AS mervano_row_id0 from \"nomen\" where b" << 1;
    QTest::newRow("bracketed table") << "select a from [nomen]"
                                     << "select a , [nomen].rowid AS mervano_row_id0 from [nomen]"
                                     << 1;
    QTest::newRow("backquoted table, quoted alias")
        << "select * from `nomen` as \"n\", main.[prihod] p order by x"
        << "select * , \"n\".rowid AS mervano_row_id0 , p.rowid AS mervano_row_id1 from `nomen` "
           "as \"n\", main.[prihod] p order by x"
        << 2;
    QTest::newRow("a quoted keyword is a name")
        << "select \"from\", [group] from nomen"
        << "select \"from\", [group] , nomen.rowid AS mervano_row_id0 from nomen" << 1;
    QTest::newRow("quoted aggregate") << "select \"count\"(*) from nomen"
                                      << "" << 0;
    QTest::newRow("three quoted tables") << "select * from \"a\", [b], `c`"
                                         << "" << 0;
}

void TestSqlPasses::rowIds()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QFETCH(int, width);
    int got = 0;
    QCOMPARE(withRowIds(sql, &got), expected);
    QCOMPARE(got, width);
}

void TestSqlPasses::resultColumnNames_data()
{
    QTest::addColumn<QString>("sqlite");
    QTest::addColumn<QString>("name");
    QTest::newRow("qualified sum") << "sum(rashod.kolvo)" << "SUM OF kolvo";
    QTest::newRow("spaces and case") << " Count ( * ) " << "COUNT OF *";
    QTest::newRow("distinct") << "count(distinct Nomen_id)" << "COUNT OF Nomen_id";
    QTest::newRow("the word distinct alone") << "max(distinct)" << "MAX OF distinct";
    QTest::newRow("quoted column and table") << "avg(\"prihod\".\"Kolvo\")" << "AVG OF Kolvo";
    QTest::newRow("bracketed") << "min([DayPR])" << "MIN OF DayPR";
    QTest::newRow("number") << "sum(1)" << "SUM OF 1";
    QTest::newRow("not an aggregate") << "total(kolvo)" << "total(kolvo)";
    QTest::newRow("an expression") << "sum(kolvo * cena)" << "sum(kolvo * cena)";
    QTest::newRow("something after") << "sum(kolvo) + 1" << "sum(kolvo) + 1";
    QTest::newRow("a comment inside") << "sum(/* x */ kolvo)" << "sum(/* x */ kolvo)";
    QTest::newRow("Cyrillic column") << "sum(кол)" << "sum(кол)";
    QTest::newRow("plain column") << "Kolvo" << "Kolvo";
}

void TestSqlPasses::resultColumnNames()
{
    QFETCH(QString, sqlite);
    QFETCH(QString, name);
    QCOMPARE(db::resultColumnName(sqlite), name);
}

QTEST_APPLESS_MAIN(TestSqlPasses)

namespace {

// The search the pass adds for the given MATCH text of one table.
QString narrowed(const QString& ref, const QString& table, const QString& match)
{
    return QStringLiteral(" AND %1.rowid IN (SELECT rowid FROM %2_fts WHERE %2_fts MATCH '%3 OR "
                          "{unfolded} : \"yes\"'))")
        .arg(ref, table, match);
}

QString substringPass(const QString& sql)
{
    Rewrite r(sql);
    const Tables tables;
    const ColumnRefs refs = resolveColumns(r.t, tables);
    if (!refs.from.isEmpty())
        db::sql::substringIndex(r, refs, tables);
    return r.text();
}

} // namespace

void TestSqlPasses::substringIndex_data()
{
    table();
    const QString name = QStringLiteral("({Name} : \"%1\")");
    QTest::newRow("one table")
        << "select * from nomen where 1=1 and Upper(Name) like '%ЁЛКА%' "
        << "select * from nomen where 1=1 and (Upper(Name) like '%ЁЛКА%'"
               + narrowed("nomen", "nomen", name.arg("ЁЛКА")) + " ";
    QTest::newRow("first term, qualified")
        << "select Id from nomen where Upper(nomen.Name) like 'AB-0001%'"
        << "select Id from nomen where (Upper(nomen.Name) like 'AB-0001%'"
               + narrowed("nomen", "nomen", name.arg("AB-0001"));
    QTest::newRow("runs between wildcards, short ones left out")
        << "select * from nomen where Upper(Name) like '%AB_CDE%FGHI%X%'"
        << "select * from nomen where (Upper(Name) like '%AB_CDE%FGHI%X%'"
               + narrowed("nomen", "nomen", "({Name} : \"CDE\" AND {Name} : \"FGHI\")");
    QTest::newRow("quotes of both kinds")
        << "select * from nomen where Upper(Name) like '%O''NEIL \"7\"%'"
        << "select * from nomen where (Upper(Name) like '%O''NEIL \"7\"%'"
               + narrowed("nomen", "nomen", name.arg("O''NEIL \"\"7\"\""));
    QTest::newRow("join on the second table: ordered by the first")
        << "select prihod.Id from prihod, nomen where prihod.nomen_id=nomen.id and Upper(name) like '%ЁЛК%' "
        << "select prihod.Id from prihod, nomen where prihod.nomen_id=nomen.id and (Upper(name) like '%ЁЛК%'"
               + narrowed("nomen", "nomen", name.arg("ЁЛК")) + " ORDER BY prihod.rowid ";
    QTest::newRow("ties of an order, aliases, both tables")
        << "select p.Id from prihod p, nomen n where p.nomen_id=n.id and Upper(n.Name) like '%ЁЛК%' "
           "and Upper(p.Notes) like '%ПО Д%' order by n.Name;"
        << "select p.Id from prihod p, nomen n where p.nomen_id=n.id and (Upper(n.Name) like '%ЁЛК%'"
               + narrowed("n", "nomen", name.arg("ЁЛК")) + " and (Upper(p.Notes) like '%ПО Д%'"
               + narrowed("p", "prihod", "({Notes} : \"ПО Д\")") + " order by n.Name, p.rowid;";
    QTest::newRow("a name two tables share: the first table's")
        << "select * from prihod, nomen where prihod.nomen_id=nomen.id and Upper(Notes) like '%ABC%'"
        << "select * from prihod, nomen where prihod.nomen_id=nomen.id and (Upper(Notes) like '%ABC%'"
               + narrowed("prihod", "prihod", "({Notes} : \"ABC\")");
    QTest::newRow("after terms with IS and NOT")
        << "select * from nomen where Notes is not null and not Kolvo > 1 and Upper(Name) like '%ABC%'"
        << "select * from nomen where Notes is not null and not Kolvo > 1 and (Upper(Name) like '%ABC%'"
               + narrowed("nomen", "nomen", name.arg("ABC"));
    QTest::newRow("grouped: the groups give the order")
        << "select Name, count(*) from nomen where Upper(Name) like '%ABC%' group by Name"
        << "select Name, count(*) from nomen where (Upper(Name) like '%ABC%'"
               + narrowed("nomen", "nomen", name.arg("ABC")) + " group by Name";
    const char* unchanged[] = {
        "select * from nomen where Upper(Name) like '%AB%'",
        "select * from nomen where Upper(Name) like '%A_B%C%'",
        "select * from nomen where Upper(Name) like '%ОБЩИЙ%'",
        "select * from nomen where not Upper(Name) like '%ABC%'",
        "select * from nomen where Kolvo > 0 and not (Upper(Name) like '%ABC%')",
        "select * from nomen where Upper(Name) not like '%ABC%'",
        "select * from nomen where Upper(Name) like '%ABC%' escape '!'",
        "select * from nomen where Upper(Name) like '%ABC%' || 'D'",
        "select * from nomen where Upper(Name) like Upper('%abc%')",
        "select * from nomen where Upper(Notes) like '%ABC%'",
        "select * from nomen where Upper(Name || Notes) like '%ABC%'",
        "select * from prihod where case when Upper(Notes) like '%ABC%' then 1 end",
        "select * from nomen where Kolvo between 0 and Upper(Name) like '%ABC%'",
        "select prihod.Id from prihod, nomen where prihod.nomen_id=nomen.id and Upper(Name) like '%ABC%' limit 5",
        "select distinct Name from nomen where Upper(Name) like '%ABC%'",
        "select Name from nomen where Upper(Name) like '%ABC%' union all select Notes from prihod",
        "select * from prihod where nomen_id in (select Id from nomen where Upper(Name) like '%ABC%')",
        "select * from other where Upper(Name) like '%ABC%'",
    };
    // Longer than any field: the scan, with the engine's own limit on patterns.
    const QString longer = QStringLiteral("select * from nomen where Upper(Name) like '%%1%'")
                               .arg(QString(1001, QLatin1Char('A')));
    QTest::newRow("longer than any field") << longer << longer;
    // A NUL would end the index's search text: the scan sees the whole pattern.
    const QString nul = QStringLiteral("select * from nomen where Upper(Name) like '%AB") + QChar(0)
                        + QStringLiteral("CDE%'");
    QTest::newRow("a NUL in the pattern") << nul << nul;
    for (const char* sql : unchanged)
        QTest::newRow(sql) << sql << sql;
}

void TestSqlPasses::substringIndex()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QCOMPARE(substringPass(sql), expected);
}

#include "test_sql_passes.moc"

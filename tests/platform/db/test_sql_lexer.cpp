// The statement lexer against SQLite's token forms: every token's kind and text,
// and the statement given back whole.
#include "platform/db/sql/lexer.h"

#include <QRandomGenerator>
#include <QTest>

using namespace db::sql;

class TestSqlLexer : public QObject {
    Q_OBJECT

private slots:
    void tokens_data();
    void tokens();
    void names_data();
    void names();
    void positions();
    void anyTextComesBackWhole();
};

namespace {

QString render(const Tokens& t)
{
    static const char kinds[] = "SCWQTBNPO"; // in the order of Kind
    QStringList out;
    for (const Token& x : t)
        if (x.kind != Kind::Space)
            out << QString(QLatin1Char(kinds[int(x.kind)])) + QLatin1Char(':') + x.text;
    return out.join(QLatin1Char('|'));
}

} // namespace

void TestSqlLexer::tokens_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("tokens");
    QTest::newRow("words and signs") << "select * from nomen;"
                                     << "W:select|O:*|W:from|W:nomen|O:;";
    QTest::newRow("qualified") << "t.col,x"
                               << "W:t|O:.|W:col|O:,|W:x";
    QTest::newRow("Cyrillic word") << "Щётка_1$ы"
                                   << "W:Щётка_1$ы";
    QTest::newRow("doubled quote") << "'it''s' 'a'"
                                   << "T:'it''s'|T:'a'";
    QTest::newRow("quotes inside a string") << "'\"[`-- /*'"
                                            << "T:'\"[`-- /*'";
    QTest::newRow("unclosed string") << "x = 'open"
                                     << "W:x|O:=|T:'open";
    QTest::newRow("double-quoted name") << "\"a\"\"b\"c"
                                        << "Q:\"a\"\"b\"|W:c";
    QTest::newRow("backtick name") << "`c``d` e"
                                   << "Q:`c``d`|W:e";
    QTest::newRow("bracket name") << "[e f]]g"
                                  << "Q:[e f]|O:]|W:g";
    QTest::newRow("line comment") << "a -- it's\nb"
                                  << "W:a|C:-- it's|W:b";
    QTest::newRow("block comment") << "a/* 'b' -- */c"
                                   << "W:a|C:/* 'b' -- */|W:c";
    QTest::newRow("unclosed comment") << "a /* open"
                                      << "W:a|C:/* open";
    QTest::newRow("minus is no comment") << "a-b - -c"
                                         << "W:a|O:-|W:b|O:-|O:-|W:c";
    QTest::newRow("numbers") << "1 1.5 .5 1. 1e5 1E-3 0x1F"
                             << "N:1|N:1.5|N:.5|N:1.|N:1e5|N:1E-3|N:0x1F";
    QTest::newRow("number run on") << "12ab 1.2.3"
                                   << "N:12ab|N:1.2.3";
    QTest::newRow("exponent without digits") << "1e+x"
                                             << "N:1e|O:+|W:x";
    QTest::newRow("parameters") << "? ?3 :name @n $v :1"
                                << "P:?|P:?3|P::name|P:@n|P:$v|P::1";
    QTest::newRow("lone signs") << ": @ $"
                                << "O::|O:@|O:$";
    QTest::newRow("blob") << "x'0A' X'ff' x"
                          << "B:x'0A'|B:X'ff'|W:x";
    QTest::newRow("operators") << "a<=b<>c!=d==e||f->>g>=h<<i>>j->k"
                               << "W:a|O:<=|W:b|O:<>|W:c|O:!=|W:d|O:==|W:e|O:|||W:f|O:->>|W:g|O:>=|"
                                  "W:h|O:<<|W:i|O:>>|W:j|O:->|W:k";
    QTest::newRow("single signs")
        << "(a+b)*c/d%e&f|g~h<i>j=k!l#"
        << "O:(|W:a|O:+|W:b|O:)|O:*|W:c|O:/"
           "|W:d|O:%|W:e|O:&|W:f|O:||W:g|O:~|W:h|O:<|W:i|O:>|W:j|O:=|W:k|O:!|W:l|O:#";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blanks only") << " \t\n"
                                 << "";
}

void TestSqlLexer::tokens()
{
    QFETCH(QString, sql);
    QFETCH(QString, tokens);
    const Tokens t = tokenize(sql);
    QCOMPARE(render(t), tokens);
    QCOMPARE(join(t), sql);
}

void TestSqlLexer::names_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("name");
    QTest::newRow("bare") << "DayPR"
                          << "DayPR";
    QTest::newRow("double quotes") << "\"Day \"\"PR\"\"\""
                                   << "Day \"PR\"";
    QTest::newRow("backticks") << "`a``b`"
                               << "a`b";
    QTest::newRow("brackets keep doubled signs") << "[a\"\"b]"
                                                 << "a\"\"b";
    QTest::newRow("unclosed") << "\"abc"
                              << "abc";
}

void TestSqlLexer::names()
{
    QFETCH(QString, sql);
    QFETCH(QString, name);
    const Tokens t = tokenize(sql);
    QCOMPARE(t.size(), 1);
    QVERIFY(t[0].isName());
    QCOMPARE(t[0].name(), name);
    QCOMPARE(tokenize(quoteName(name)).first().name(), name);
}

void TestSqlLexer::positions()
{
    const QString sql = QStringLiteral("select /* c */ a,\n  'b'");
    const Tokens t = tokenize(sql);
    for (const Token& x : t)
        QCOMPARE(sql.mid(x.pos, x.text.size()), x.text);
    QCOMPARE(nextSig(t, 0), 4); // past the space, the comment and the space
    QCOMPARE(t[nextSig(t, 0)].text, QStringLiteral("a"));
    QCOMPARE(prevSig(t, 4), 0);
    QCOMPARE(nextSig(t, int(t.size()) - 1), -1);
    QCOMPARE(prevSig(t, 0), -1);
    QVERIFY(t[0].is("SELECT"));
    QVERIFY(!t[4].is("select"));
}

void TestSqlLexer::anyTextComesBackWhole()
{
    // Fragments that open and close tokens, in any order and unbalanced.
    const QStringList parts = {"'", "''", "\"", "`", "[", "]", "--", "/*", "*/", "\n",
                               " ", "x'", "0x", "1", ".", "e", "-",  ">",  "=",  "|",
                               "?", ":",  "@",  "$", "a", "Ё", "(",  ")",  ",",  ";"};
    QRandomGenerator random(20);
    for (int round = 0; round < 2000; ++round) {
        QString sql;
        const int n = int(random.bounded(12));
        for (int k = 0; k < n; ++k)
            sql += parts[int(random.bounded(qsizetype(parts.size())))];
        const Tokens t = tokenize(sql);
        QCOMPARE(join(t), sql);
        qsizetype at = 0;
        for (const Token& x : t) {
            QVERIFY2(!x.text.isEmpty(), qPrintable(sql));
            QCOMPARE(x.pos, at);
            at += x.text.size();
        }
    }
}

QTEST_APPLESS_MAIN(TestSqlLexer)
#include "test_sql_lexer.moc"

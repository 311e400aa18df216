// The data-directory tools, run as the user runs them; their files are checked with
// raw SQLite, not with the program's engine.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include "support/server_db.h"
#include "support/codepages.h"
#include "support/host.h"

#include <sqlite3.h>

namespace {

// A code of -1 means that the tool crashed, never started or ran out of time; no test expects it,
// so such a run fails the first check of its exit code. The two streams are kept apart because the
// tests check which of them a message went to.
struct Run {
    int code = -1;
    QString out, err;
};

// `bare`: only PATH and LANG, as `env -i` leaves a program: no display, no platform.
Run runTool(const QString& program, const QStringList& args, const QString& lang = {}, bool bare = false)
{
    // Starts the tool, waits for its end and collects both streams. It never fails a test itself:
    // the caller checks the code and shows err, which holds QProcess's reason when the tool did
    // not finish.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces the whole environment, so it must come before the language is set, or LANG would be
    // lost.
    if (bare) {
        env = support::bareEnvironment();
    }
    // LC_ALL and LC_NUMERIC outrank LANG, and LANGUAGE outranks it for messages. Left in from the
    // developer's own session they would decide the number format in place of the language the
    // test asks for.
    if (!lang.isEmpty()) {
        env.insert(QStringLiteral("LANG"), lang);
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_NUMERIC"));
        env.remove(QStringLiteral("LANGUAGE"));
    }
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    // Also false when the program could not be started at all. After two minutes the run is given
    // up, and the QProcess destructor kills what is still running.
    if (!p.waitForFinished(120000)) {
        r.err = QStringLiteral("did not finish: ") + p.errorString();
        return r;
    }
    // The exit code means nothing after a crash, so it is replaced by -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = support::textOf(p.readAllStandardOutput());
    r.err = support::textOf(p.readAllStandardError());
    return r;
}

// Runs mervano-init in the test's own environment, with no language chosen; the checks of its
// messages expect Russian text.
Run init(const QStringList& args)
{
    return runTool(QStringLiteral(MERVANO_INIT_PATH), args);
}

// The three table files of a directory attached to one raw connection.
class Raw {
public:
    // The main database is an empty one in memory and the files are attached beside it as
    // nomen_db, prihod_db and rashod_db. A plain table name such as nomen is therefore found in
    // its file, and one statement can join all three. SQLite makes an empty database of a missing
    // file, so a wrong directory shows itself at the first query that names a table, not here.
    explicit Raw(const QString& dir)
    {
        sqlite3_open(":memory:", &db_);
        for (const char* t : {"nomen", "prihod", "rashod"}) {
            const QString file = QDir(dir).filePath(QString::fromLatin1(t) + ".DB");
            exec(QStringLiteral("ATTACH DATABASE '%1' AS %2_db").arg(file, QLatin1String(t)));
        }
    }
    // sqlite3_close refuses while a statement is still open; column() finalizes its own before it
    // returns, so nothing holds the connection.
    ~Raw() { sqlite3_close(db_); }

    // Runs one or more statements whose rows are of no interest. A failure is printed and
    // remembered in ok_ instead of ending the test, because QVERIFY can only return from the test
    // function itself; the test asks ok() afterwards.
    void exec(const QString& sql)
    {
        char* err = nullptr;
        // The message is allocated by SQLite and must go back through sqlite3_free.
        if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            QWARN(qPrintable(QStringLiteral("%1: %2").arg(sql, QString::fromUtf8(err))));
            sqlite3_free(err);
            ok_ = false;
        }
    }
    // The first column of every row, as text.
    QStringList column(const QString& sql)
    {
        QStringList out;
        sqlite3_stmt* st = nullptr;
        // When preparing fails no statement is made, so there is nothing to finalize on this way
        // out. The empty list returned looks like a query without rows; ok() tells the two apart.
        if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            QWARN(qPrintable(
                QStringLiteral("%1: %2").arg(sql, QString::fromUtf8(sqlite3_errmsg(db_)))));
            ok_ = false;
            return out;
        }
        // A NULL comes back from sqlite3_column_text as a null pointer and so becomes a null
        // QString, which compares equal to an empty text. Where the difference matters the query
        // itself must show it, as dumpTables does with typeof.
        while (sqlite3_step(st) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return out;
    }
    // Reads the first row's text as a number, with a decimal point whatever the locale. No row, or
    // a statement that failed, gives NaN, which fails comparisons such as == 0 or > 100, so a
    // broken query cannot pass for a good result. A NULL, such as the sum of no rows, reads as 0.
    double number(const QString& sql)
    {
        const QStringList v = column(sql);
        return v.isEmpty() ? qQNaN() : v.first().toDouble();
    }
    // False once a statement has failed to run or to prepare, the attaching in the constructor
    // included; it is never set back. Tests ask it last, so that it covers the whole use of the
    // connection.
    bool ok() const { return ok_; }

private:
    sqlite3* db_ = nullptr;
    bool ok_ = true;
};

// A missing or unreadable file gives the same empty array as an empty one. Where that would hide a
// failure the caller checks for emptiness or existence first.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Counts the items whose kept balance is not receipts minus issues; 0 means the rule holds. With
// receipts of 10 and 5 and one РАСХОД row of 3, Ostatok must be 12. Rows with another Otchet do
// not enter the sum, a missing balance or sum counts as 0, and the tolerance absorbs the rounding
// of sums of doubles.
const char* const kStockRuleViolations =
    "select count(*) from nomen where abs(coalesce(Ostatok, 0) - ("
    " coalesce((select sum(Kolvo) from prihod where prihod.Nomen_id = nomen.Id), 0) -"
    " coalesce((select sum(Kolvo) from rashod where rashod.Nomen_id = nomen.Id"
    "          and Otchet = 'РАСХОД'), 0))) > 1e-4";

// Lowest running balance of any office and item, in date order: a report never
// writes off more than the office had received by then.
const char* const kLowestOfficeBalance =
    "select min(run) from (select sum(Kolvo) over (partition by Office, Nomen_id"
    " order by DayR, Id) as run from rashod)";

// Every row of the three tables with each value's kind and exact form, in Id order.
QStringList dumpTables(const QString& dir)
{
    // Turns a directory into lines that can be compared one by one with those of another. A line
    // reads like "nomen integer:5|text:'AB'|null:NULL": the kind in front keeps an integer 1 apart
    // from a real 1.0 and an empty text apart from NULL.
    Raw raw(dir);
    QStringList out;
    // The columns are named one by one, so a column added to a table is not compared until it is
    // added here too.
    const QList<QPair<QString, QString>> tables = {
        {"nomen", "Id, Artikul, Name, Strana, Min_ost, Ostatok, Notes, Typ, Pg"},
        {"prihod", "Id, Nomen_id, DayPR, Kolvo, Ot, Notes"},
        {"rashod", "Id, Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, Otchet, Notes"}};
    for (const auto& [table, cols] : tables) {
        // Builds the SQL expression for each column. Seventeen significant digits are enough to
        // tell any two doubles apart, and quote() writes a text as an SQL literal. The % of the
        // printf format is left alone by arg() because no digit follows it.
        QStringList quoted;
        for (const QString& c : cols.split(QStringLiteral(", ")))
            quoted << QStringLiteral("typeof(%1) || ':' || case typeof(%1) when 'real' then printf('%!.17g', %1)"
                                     " else quote(%1) end")
                          .arg(c);
        // The table name leads the line, so that equal Ids of different tables stay distinct. The
        // order by Id is what lets two dumps be compared by position.
        for (const QString& row : raw.column(QStringLiteral("select '%1 ' || %2 from %1 order by Id")
                                                 .arg(table, quoted.join(QStringLiteral(" || '|' || ")))))
            out << row;
    }
    return out;
}

// A fresh database on the test server for one test case, dropped at its end.
struct ServerDb : support::ServerDb {
    // The process id keeps test runs going on at the same time out of each other's database.
    // Within one run the name is the same for every object, so no two may be alive at once.
    explicit ServerDb(const QString& admin)
        : support::ServerDb(
            admin, QStringLiteral("mervano_tools_%1").arg(QCoreApplication::applicationPid()))
    {}
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, initTestCase first. A slot
// ending in _data fills the table for the slot of the same name, which then runs once for each
// row.
class ToolsTest : public QObject {
    Q_OBJECT

    QTemporaryDir demoRoot_;
    // Raw opens its files for writing too, so nothing but the tests' own restraint keeps this
    // directory unchanged. A test that adds or changes rows must make a directory of its own.
    QString demo_; // one demo directory shared by the read-only checks

private slots:
    void initTestCase()
    {
        // The directory "demo" does not exist yet; the tool makes it. If this step fails, Qt Test
        // runs none of the tests.
        QVERIFY(demoRoot_.isValid());
        demo_ = demoRoot_.filePath(QStringLiteral("demo"));
        const Run r = init({demo_, QStringLiteral("--demo")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }

    // Each tool answers --help and --version on stdout, and refuses what its usage
    // does not name with the reason and the usage on stderr and exit 2, before any
    // window system or table is reached.
    void commandLines_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("firstLine"); // on stdout for 0, on stderr for 2
        // Made whole here: the rows run in another directory, and on Windows a path
        // without a drive lies on the current directory's drive.
        auto whole = [](const char* path) { return QFileInfo(QString::fromUtf8(path)).absoluteFilePath(); };
        // Absolute paths, found while the current directory is still the one the paths were built
        // for.
        const QString initP = whole(MERVANO_INIT_PATH), sqlP = whole(MERVANO_SQL_PATH),
                      arcP = whole(MERVANO_ARCHIVER_PATH);
        // The version comes from the build's own macro, so the rows need no change when it is
        // raised.
        const QString v = QStringLiteral(" " MERVANO_VERSION);
        QTest::newRow("init --help") << initP << QStringList{"--help"} << 0 << "использование: mervano-init ПАПКА [--demo | --generate ТОВАРЫ ДОКУМЕНТЫ]";
        QTest::newRow("init --version") << initP << QStringList{"--version"} << 0 << "mervano-init" + v;
        QTest::newRow("init unknown option") << initP << QStringList{"d", "--bogus"} << 2 << "mervano-init: неизвестный ключ «--bogus»";
        QTest::newRow("init extra argument") << initP << QStringList{"d", "e"} << 2 << "mervano-init: лишний аргумент «e»";
        QTest::newRow("init no directory") << initP << QStringList{"--demo"} << 2 << "mervano-init: не указана папка";
        QTest::newRow("init --server without value") << initP << QStringList{"--server"} << 2 << "mervano-init: после --server нужно значение";
        // The command line is refused before any connection is tried, so "x" need not name a
        // server.
        QTest::newRow("init directory with --server") << initP << QStringList{"d", "--server", "x"} << 2
                                                     << "mervano-init: с --server папку не указывают (лишний аргумент «d»)";
        // A missing count is a fault of usage and gives exit 2; a count that is not a number gives
        // 1, as generateKeepsCountsAndTheRule checks.
        QTest::newRow("init --generate one count") << initP << QStringList{"d", "--generate", "10"} << 2
                                                  << "mervano-init: после --generate нужны два числа: ТОВАРЫ ДОКУМЕНТЫ";
        QTest::newRow("sql --help") << sqlP << QStringList{"--help"} << 0 << "использование: mervano-sql [--translate] ПАПКА СТРОКА...";
        QTest::newRow("sql --version") << sqlP << QStringList{"--version"} << 0 << "mervano-sql" + v;
        QTest::newRow("sql unknown option") << sqlP << QStringList{"--bogus", "d", "select 1"} << 2 << "mervano-sql: неизвестный ключ «--bogus»";
        QTest::newRow("sql no statement") << sqlP << QStringList{"d"} << 2 << "mervano-sql: не указан запрос";
        QTest::newRow("sql nothing") << sqlP << QStringList{} << 2 << "mervano-sql: не указана папка";
        QTest::newRow("archiver --help") << arcP << QStringList{"--help"} << 0 << "использование:";
        QTest::newRow("archiver --version") << arcP << QStringList{"--version"} << 0 << "mervano-archiver" + v;
        // The archiver puts plain double quotes round the word it refuses, where the other two
        // tools use «». The lines are compared exactly, so the difference matters here.
        QTest::newRow("archiver unknown switch") << arcP << QStringList{"x", "a.7z", "-bogus"} << 2
                                                << "mervano-archiver: неизвестный ключ \"-bogus\"";
        QTest::newRow("archiver unknown command") << arcP << QStringList{"--bogus"} << 2
                                                 << "mervano-archiver: неизвестная команда \"--bogus\"";
    }

    void commandLines()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, firstLine);
        // An empty directory to run in: the rows name a relative "d", and a tool that wrongly made
        // it would leave it here, where it can be seen.
        QTemporaryDir tmp;
        const QString back = QDir::currentPath();
        // The child process inherits the current directory of the test.
        QVERIFY(QDir::setCurrent(tmp.path()));
        const Run r = runTool(program, args, {}, true);
        // Looked up while the current directory is still the temporary one, since "d" is relative.
        // The old directory is then restored before the checks on the result, because a failing
        // QVERIFY returns at once and would leave the later tests in a directory that has been
        // removed.
        const bool made = QFileInfo::exists(QStringLiteral("d"));
        QVERIFY(QDir::setCurrent(back));
        QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1: %2").arg(r.code).arg(r.err)));
        // split() gives at least one element even for an empty text, so first() can be called
        // whatever the tool printed.
        const QStringList out = (code == 0 ? r.out : r.err).split(u'\n');
        QCOMPARE(out.first(), firstLine);
        // The other stream must stay empty: help does not leak to stderr, nor a refusal to stdout.
        QCOMPARE(code == 0 ? r.err : r.out, QString());
        if (code == 2) {
            // A reason line and a usage line, each with its line break, split into three parts,
            // the last one empty; that is the least that passes.
            QVERIFY2(out.size() > 2 && out[1].startsWith(QStringLiteral("использование:")), qPrintable(r.err));
            QVERIFY2(!made, "the directory named was made all the same");
        }
    }

    void initMakesThreeEmptyTables()
    {
        // Neither "new" nor "data" exists beforehand, so the tool has to make the parent directory
        // as well.
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("new/data"));
        const Run r = init({dir});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The message goes to stderr even on success, with the path made absolute.
        QCOMPARE(r.err, QStringLiteral("создана папка данных %1\n").arg(QDir(dir).absolutePath()));
        // Hidden files are listed too, so a journal or a temporary file left behind would be
        // noticed, as would list files, which belong to the demo.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 QStringList({"nomen.DB", "prihod.DB", "rashod.DB"}));

        // The names in kept stand in the order in which they were created, because the query below
        // sorts by rowid; office_bal therefore has to come before rashod_fts.
        const struct {
            const char* table;
            QStringList indexed; // columns that must lead an index
            QStringList kept;    // tables kept beside it (the substring index without its own tables)
        } cases[] = {{"nomen", {"Artikul"}, {"nomen_fts"}},
                     {"prihod", {"Nomen_id", "DayPR"}, {"prihod_fts"}},
                     {"rashod", {"Nomen_id", "DayR"}, {"office_bal", "rashod_fts"}}};
        for (const auto& c : cases) {
            const QString file = QDir(dir).filePath(QString::fromLatin1(c.table) + ".DB");
            // Opened on the parent directory, which holds no tables, so that the file under test
            // is reachable as f alone. With the data directory itself the same file would be
            // attached twice.
            Raw raw(tmp.path());
            raw.exec(QStringLiteral("ATTACH DATABASE '%1' AS f").arg(file));
            // Each file holds its one table, under the table's own name, empty, and
            // what is kept from it.
            QCOMPARE(raw.column("select name from f.sqlite_master where type = 'table'"
                                " and name not like 'sqlite_%' and name not glob '*_fts_*' order by rowid"),
                     QStringList{QString::fromLatin1(c.table)} + c.kept);
            QCOMPARE(raw.number(QStringLiteral("select count(*) from f.%1").arg(c.table)), 0.0);
            QCOMPARE(raw.number("pragma f.user_version"), 1.0);
            for (const QString& col : c.indexed)
                QVERIFY2(
                    raw.number(QStringLiteral(
                                   "select count(*) from f.sqlite_master m, "
                                   "pragma_index_info(m.name, 'f') i"
                                   " where m.type = 'index' and m.tbl_name = '%1' and i.seqno = 0"
                                   " and i.name = '%2' collate nocase")
                                   .arg(c.table, col))
                        >= 1,
                    qPrintable(QStringLiteral("no index on %1.%2").arg(c.table, col)));
            QVERIFY(raw.ok());
        }
    }

    void initIndexesAnOlderDirectory()
    {
        // Takes the substring index out of a new directory, has --index build it again and checks
        // that the result is what a new directory has.
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(QStringLiteral("data"));
        QCOMPARE(init({dir}).code, 0);
        // The text of the index's triggers, in name order. It is taken before they are dropped and
        // compared after the rebuild, so that both ways of making them must give the same
        // definitions.
        const QString triggers = QStringLiteral("select group_concat(sql, ';') from (select sql from "
                                                "nomen_db.sqlite_master where name glob 'nomen_fts_*' "
                                                "and type = 'trigger' order by name)");
        QString made;
        {
            // Rows, then the index taken away as an older version had none.
            Raw raw(dir);
            // value(0) gives an empty text if there is no row, where first() would not be allowed.
            made = raw.column(triggers).value(0);
            // Makes 5000 items numbered from 1, item 4999 being 'AB-4999', 'Ёрш 4999'. The
            // triggers are still there and index them, but that index goes with its table below,
            // so what is found later can only come from the rebuild.
            raw.exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) "
                     "INSERT INTO nomen_db.nomen (Id, Artikul, Name) SELECT x, 'AB-' || x, 'Ёрш ' || x FROM c");
            // The triggers go before the table they fill, so no moment is left in which a change
            // to nomen would call for a missing table.
            for (const char* sql : {"DROP TRIGGER nomen_db.nomen_fts_insert", "DROP TRIGGER nomen_db.nomen_fts_delete",
                                    "DROP TRIGGER nomen_db.nomen_fts_update", "DROP TABLE nomen_db.nomen_fts"})
                raw.exec(QString::fromLatin1(sql));
            QVERIFY(raw.ok());
        }
        // The block above has closed its connection by now, so the tool meets no lock on the
        // files.
        const Run r = init({dir, QStringLiteral("--index")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(r.err, QStringLiteral("%1: построен индекс для поиска по части слова\n")
                            .arg(QDir(dir).filePath(QStringLiteral("nomen.DB"))));
        {
            Raw raw(dir);
            QCOMPARE(raw.column(triggers).value(0), made);
            // FTS5 keeps one row per indexed row in its _docsize table, so 5000 shows that no item
            // was left out.
            QCOMPARE(raw.number("select count(*) from nomen_db.nomen_fts_docsize"), 5000.0);
            // Nothing named nomen_fts_build may remain in the file once the tool is done.
            QCOMPARE(raw.column("select count(*) from nomen_db.sqlite_master where name = 'nomen_fts_build'"),
                     QStringList{"0"});
            // Asked in capitals of a name stored as 'Ёрш 4999', so the index must ignore case for
            // Cyrillic too, Ё included. The inner double quotes make one phrase of it, and the
            // rowid that comes back is the item's Id.
            QCOMPARE(raw.column("select rowid from nomen_db.nomen_fts where nomen_fts match '\"ЁРШ 4999\"'"),
                     QStringList{"4999"});
            QVERIFY(raw.ok());
        }
        // Asking again is no error: the tool says that the index is there and exits with 0.
        const Run again = init({dir, QStringLiteral("--index")});
        QCOMPARE(again.code, 0);
        QVERIFY2(again.err.contains(QStringLiteral("уже есть")), qPrintable(again.err));
        // Two command lines that are refused as wrong usage: --index without a directory, and
        // --index together with --demo.
        for (const QStringList& wrong : {QStringList{"--index"}, QStringList{dir, "--index", "--demo"}}) {
            const Run refused = init(wrong);
            QCOMPARE(refused.code, 2);
        }
    }

    void initRefusesExistingFiles_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<bool>("demo");
        QTest::newRow("nomen.DB") << "nomen.DB" << false;
        QTest::newRow("rashod.DB, demo") << "rashod.DB" << true;
        // A plain init writes no list files, so this clash can arise only with --demo.
        QTest::newRow("list file, demo") << "offices.txt" << true;
    }

    void initRefusesExistingFiles()
    {
        QFETCH(QString, existing);
        QFETCH(bool, demo);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(existing);
        // Bytes that are no SQLite database, with a CRLF that a rewrite in text mode could change.
        const QByteArray before("not a table, and must stay so\r\n");
        {
            // The block closes the file, and so writes it out, before the tool runs.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
        QStringList args{tmp.path()};
        if (demo)
            args << QStringLiteral("--demo");
        const Run r = init(args);
        // Exit 1, not 2: the command line was right and the work could not be done.
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(existing) && r.err.contains(QStringLiteral("ничего не записано")), qPrintable(r.err));
        // Nothing written: the file is unchanged and no other file appeared.
        QCOMPARE(readAll(path), before);
        // Looking for just the one file also proves that the tool checks all its targets before it
        // writes the first. With rashod.DB in the way, no nomen.DB may have been made before the
        // clash was found.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{existing});
    }

    void demoKeepsTheStockRule()
    {
        Raw raw(demo_);
        QCOMPARE(raw.number(kStockRuleViolations), 0.0);
        // A sum of doubles that should come to nothing can end a hair below zero, hence the small
        // allowance. Over no rows the minimum is NULL, reads as 0 and would pass, which the counts
        // below rule out.
        QVERIFY(raw.number(kLowestOfficeBalance) > -1e-4);
        // The rule is not kept by emptiness: there are balances, issues and reports.
        QVERIFY(raw.number("select sum(Ostatok) from nomen") > 100);
        QVERIFY(raw.number("select count(*) from rashod where Otchet = 'РАСХОД'") > 100);
        QVERIFY(raw.number("select count(*) from rashod where Otchet = 'ОТЧЕТ'") > 20);
        QVERIFY(raw.ok());
    }

    void demoFieldsHoldTheirKinds()
    {
        Raw raw(demo_);
        const double items = raw.number("select count(*) from nomen");
        QVERIFY2(items >= 200 && items <= 1000, qPrintable(QString::number(items)));

        // The greatest length of each text field in characters; 0 marks the memo fields, for which
        // no length is checked.
        const struct {
            const char* table;
            const char* field;
            int size;
        } strings[] = {{"nomen", "Artikul", 50}, {"nomen", "Name", 150},   {"nomen", "Strana", 20},
                       {"nomen", "Typ", 20},     {"nomen", "Pg", 50},      {"nomen", "Notes", 0},
                       {"prihod", "Ot", 10},     {"prihod", "Notes", 0},   {"rashod", "Typ", 10},
                       {"rashod", "ZakazN", 10}, {"rashod", "Office", 15}, {"rashod", "Otchet", 10},
                       {"rashod", "Notes", 0}};
        for (const auto& s : strings) {
            // For Artikul the whole condition reads: length(Artikul) > 50 or Artikul = '' or
            // typeof(Artikul) not in ('text', 'null'). For a memo field the first part falls away.
            const QString where =
                s.size ? QStringLiteral("length(%1) > %2 or ").arg(s.field).arg(s.size) : QString();
            // Empty values are NULL, never ''; texts are texts.
            QCOMPARE(raw.number(QStringLiteral("select count(*) from %1 where %2%3 = ''"
                                               " or typeof(%3) not in ('text', 'null')")
                                    .arg(s.table, where, s.field)),
                     0.0);
        }
        // Each query counts offending rows and must give 0. A date is compared with SQLite's own
        // reading of it: '2025-02-31' comes back as '2025-03-03' and '2025-2-1' as NULL, so both
        // would be counted. "is not" is used because <> with a NULL gives NULL and would pass the
        // row over. The ZakazN line compares two truth values: an order number stands exactly on
        // the rows of type 'на заказ'.
        const char* const zero[] = {
            "select count(*) from prihod where DayPR is null or date(DayPR) is not DayPR",
            "select count(*) from rashod where DayR is null or date(DayR) is not DayR",
            "select count(*) from rashod where Otchet is not 'РАСХОД' and Otchet is not 'ОТЧЕТ'",
            "select count(*) from rashod where Otchet = 'РАСХОД' and not Kolvo > 0",
            "select count(*) from rashod where Otchet = 'ОТЧЕТ' and not Kolvo < 0",
            "select count(*) from prihod where not Kolvo > 0",
            "select count(*) from rashod where (ZakazN is not null) <> (Typ is 'на заказ')",
            "select count(*) from prihod where Nomen_id not in (select Id from nomen)",
            "select count(*) from rashod where Nomen_id not in (select Id from nomen)",
            "select count(*) from nomen where typeof(Ostatok) not in ('real', 'null')"
            " or typeof(Min_ost) not in ('real', 'null')",
        };
        // A query that cannot run gives NaN, which is not equal to 0, so a misspelt column fails
        // the check as well.
        for (const char* sql : zero)
            QVERIFY2(raw.number(QString::fromUtf8(sql)) == 0, sql);
        // Cases that the demo must contain at least once: stock below its minimum, rows made to
        // order, filled lists to choose from and a name with an apostrophe in it.
        const char* const some[] = {
            "select count(*) from nomen where Ostatok < Min_ost",
            "select count(*) from rashod where Typ = 'на заказ'",
            "select count(distinct Office) from rashod",
            "select count(distinct Strana) from nomen",
            "select count(distinct Typ) from nomen",
            "select count(distinct Ot) from prihod",
            "select count(*) from nomen where Name like '%''%'",
        };
        for (const char* sql : some)
            QVERIFY2(raw.number(QString::fromUtf8(sql)) >= 1, sql);
        QVERIFY(raw.ok());
    }

    void demoListFilesAreCp1251WithCrLf_data()
    {
        // One row for each list file, with the query for the table values that must appear in it
        // as whole lines.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("usedValues"); // what the tables hold of the list
        QTest::newRow("strani") << "strani.txt"
                                << "select distinct Strana from nomen where Strana is not null";
        QTest::newRow("typNomen") << "typNomen.txt"
                                  << "select distinct Typ from nomen";
        QTest::newRow("page") << "page.txt"
                              << "select distinct Pg from nomen";
        QTest::newRow("ot") << "ot.txt"
                            << "select distinct Ot from prihod";
        QTest::newRow("offices") << "offices.txt"
                                 << "select distinct Office from rashod";
        QTest::newRow("typ") << "typ.txt"
                             << "select distinct Typ from rashod";
    }

    void demoListFilesAreCp1251WithCrLf()
    {
        QFETCH(QString, file);
        QFETCH(QString, usedValues);
        const QByteArray bytes = readAll(QDir(demo_).filePath(file));
        QVERIFY(!bytes.isEmpty());
        QVERIFY(bytes.endsWith("\r\n"));
        // Checks both directions, so a line feed alone, a carriage return alone and the two in the
        // wrong order all fail.
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\n')
                QVERIFY2(i > 0 && bytes[i - 1] == '\r', "line feed without carriage return");
            if (bytes[i] == '\r')
                QVERIFY2(i + 1 < bytes.size() && bytes[i + 1] == '\n', "lone carriage return");
        }
        // Single-byte Cyrillic, not UTF-8.
        QStringDecoder utf8(QStringDecoder::Utf8);
        // Decoded for the sake of hasError(), which knows of an error only after the bytes have
        // gone through. Two Cyrillic letters in a row in code page 1251 do not form a valid UTF-8
        // sequence, so real 1251 text gives one.
        const QString asUtf8 = utf8.decode(bytes);
        QVERIFY(utf8.hasError());
        const QString text = support::fromCodePage(bytes, 1251);
        // The line break at the end of the file leaves an empty last element here.
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        Raw raw(demo_);
        const QStringList used = raw.column(usedValues);
        // Without a value to look for, the loop below would pass without checking anything.
        QVERIFY(!used.isEmpty());
        for (const QString& v : used)
            QVERIFY2(lines.contains(v), qPrintable(v + QStringLiteral(" is not in ") + file));
    }

    void demoIsDeterministic()
    {
        // A second demo is made in another directory and must come out like the shared one. The
        // directory exists already and is empty, which the tool accepts.
        QTemporaryDir tmp;
        const Run r = init({tmp.path(), QStringLiteral("--demo")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // One long text for the whole table. A NULL joined with || makes the whole piece NULL, and
        // group_concat leaves NULLs out, so without ifnull an item with an empty field would drop
        // out of the comparison.
        const QString dump = QStringLiteral(
            "select group_concat(Id || '|' || ifnull(Artikul, '') || '|' || ifnull(Name, '') || '|'"
            " || ifnull(Ostatok, '') || '|' || ifnull(Min_ost, ''), ';') from nomen");
        Raw a(demo_), b(tmp.path());
        QCOMPARE(a.column(dump), b.column(dump));
        QCOMPARE(a.column("select count(*) || sum(Kolvo) from rashod"),
                 b.column("select count(*) || sum(Kolvo) from rashod"));
        for (const char* f : {"strani.txt", "offices.txt", "typ.txt"})
            QCOMPARE(readAll(QDir(tmp.path()).filePath(f)), readAll(QDir(demo_).filePath(f)));
    }

    void generateKeepsCountsAndTheRule()
    {
        QTemporaryDir tmp;
        // An odd number of documents shows how it is split: 3001 halved gives 1500 receipts, and
        // the remaining 1501 are rows of rashod.
        const Run r = init({tmp.path(), QStringLiteral("--generate"), "500", "3001"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        Raw raw(tmp.path());
        QCOMPARE(raw.number("select count(*) from nomen"), 500.0);
        QCOMPARE(raw.number("select count(*) from prihod"), 1500.0);
        QCOMPARE(raw.number("select count(*) from rashod"), 1501.0);
        QCOMPARE(raw.number(kStockRuleViolations), 0.0);
        QVERIFY(raw.number(kLowestOfficeBalance) > -1e-4);
        QVERIFY(raw.number("select count(*) from rashod where Otchet = 'ОТЧЕТ' and Kolvo < 0") > 0);
        // Dates in the form yyyy-mm-dd sort as text in the order of time, so plain comparison is
        // enough for the range.
        QCOMPARE(raw.number("select count(*) from prihod where date(DayPR) is not DayPR"
                            " or DayPR < '2024-01-01' or DayPR > '2025-12-31'"),
                 0.0);
        QVERIFY(raw.ok());

        // One count is wrong usage, exit 2. "ten" passes the usage check and fails as a value,
        // exit 1, and must fail before the directory is made.
        QCOMPARE(init({tmp.filePath("x"), QStringLiteral("--generate"), "10"}).code, 2);
        QCOMPARE(init({tmp.filePath("y"), QStringLiteral("--generate"), "ten", "10"}).code, 1);
        QVERIFY(!QFileInfo::exists(tmp.filePath("y")));
    }

    // A data directory copied to the server and back comes back the same: every
    // value of every kind, texts that COPY must escape, fields at their full size,
    // empty texts apart from NULLs, the list files byte for byte; Ids given on the
    // server stay above the copied.
    void serverRoundTripKeepsEveryValue()
    {
        const QString admin = qEnvironmentVariable("MERVANO_TEST_PG");
        if (admin.isEmpty())
            QSKIP("MERVANO_TEST_PG is not set: no PostgreSQL server");
        QTemporaryDir tmp;
        const QString from = tmp.filePath(QStringLiteral("from"));
        QCOMPARE(init({from, QStringLiteral("--demo")}).code, 0);
        {
            // The awkward values are put in by raw SQL, past the program's engine and its checks.
            Raw raw(from);
            // Text that means something to COPY: \N is its mark for NULL, and tab, line feed,
            // carriage return and backslash have to be escaped. 90002 fills Artikul with 50
            // characters and Name with 150 Cyrillic ones, which take two bytes each in UTF-8, so a
            // limit counted in bytes would cut the name. 90003 is nine characters too long in
            // Artikul. The numbers run from 1e-300 to -2.5e17.
            raw.exec(QStringLiteral(
                "insert into nomen (Id, Artikul, Name, Strana, Min_ost, Ostatok, Notes, Typ, Pg) values"
                " (90001, 'T\\N', 'таб' || char(9) || 'строка' || char(10) || 'возврат' || char(13) || 'конец',"
                "  '\\N', 0.1, 1e-300, 'обратная \\ черта, \\t не табуляция, ''кавычки'' и \"двойные\"',"
                "  'Ёлка', '%1'),"
                " (90002, '%2', '%3', null, -2.5e17, 123456.789, char(10), null, null),"
                " (90003, '%2-too-long', 'x', null, null, null, null, null, null),"
                // Every text and memo field empty, then every one NULL: two values, not one.
                " (90004, '', '', '', null, null, '', '', ''),"
                " (90005, null, null, null, null, null, null, null, null)")
                         .arg(QString(50, QChar(0x0401)), QString(50, QLatin1Char('A')), QString(150, QChar(0x044F))));
            // 0.30000000000000004 is what 0.1 + 0.2 gives, and it differs from 0.3 only in the
            // seventeenth digit. The text \. was COPY's end-of-data mark. The highest Id here,
            // 500003, is the one the check of the sequence at the end expects.
            raw.exec(QStringLiteral(
                "insert into prihod (Id, Nomen_id, DayPR, Kolvo, Ot, Notes) values"
                " (500000, 90001, '2024-02-29', 0.30000000000000004, 'Ё\\', 'a' || char(9) || char(9) || 'b'),"
                " (500001, 90002, '1999-12-31', 7, null, '\\.'),"
                " (500002, 90004, '2024-03-01', 1, '', ''),"
                " (500003, 90005, '2024-03-01', 1, null, null)"));
            // The notes of the first row are a backslash, a line break and a backslash, where a
            // missing escape would join or split lines. The rows from 700001 on mix empty and NULL
            // in Office and Otchet, so that the grouping query below has groups that differ in
            // nothing else.
            raw.exec(QStringLiteral(
                "insert into rashod (Id, Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, Otchet, Notes) values"
                " (700000, 90001, 'Т' || char(9) || 'п', '2025-01-01', 0.1, '№\\1', 'Офис \"А\"', 'РАСХОД',"
                "  char(92) || char(10) || char(92)),"
                " (700001, 90004, '', '2025-01-02', 1, '', '', '', ''),"
                " (700002, 90005, null, '2025-01-02', 1, null, null, null, null),"
                " (700003, 90004, null, '2025-01-03', 2, '', null, 'РАСХОД', ''),"
                " (700004, 90005, '', '2025-01-03', 3, null, '', 'ОТЧЕТ', null)"));
            QVERIFY(raw.ok());
        }
        // Made after the skip above, so no connection is tried without a server.
        ServerDb server(admin);
        Run r = init({QStringLiteral("--server"), server.conninfo(), QStringLiteral("--from"), from});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // On the server an empty text is still not NULL: the same rows and groups.
        for (const char* sql :
             {"select count(*) as n from rashod where ZakazN = '' or Office = ''",
              "select count(*) as n from nomen where Notes is null and Pg is null",
              "select Office, Otchet, count(*) as n from rashod where Id >= 700001"
              " group by Office, Otchet"}) {
            const QString statement = QString::fromUtf8(sql);
            // The same statement goes to the directory and to the server, and the printed text is
            // compared whole. A server that stored an empty text as NULL would count other rows or
            // merge groups.
            const Run onDir = runTool(QStringLiteral(MERVANO_SQL_PATH), {from, statement});
            const Run onServer =
                runTool(QStringLiteral(MERVANO_SQL_PATH),
                        {QStringLiteral("--server"), server.conninfo(), statement});
            QVERIFY2(onDir.code == 0 && onServer.code == 0, qPrintable(onDir.err + onServer.err));
            QCOMPARE(onServer.out, onDir.out);
        }
        // The copy back goes to a directory that does not exist yet, so nothing in it can come
        // from the first one.
        const QString back = tmp.filePath(QStringLiteral("back"));
        r = init({back, QStringLiteral("--from-server"), server.conninfo()});
        QVERIFY2(r.code == 0, qPrintable(r.err));

        // A text longer than its field is cut to the field's size; the rest is unchanged.
        const QString tooLong = QStringLiteral("nomen integer:90003|");
        // The list is taken by value, so the rows are removed from a copy.
        const auto withoutTooLong = [&](QStringList rows) {
            rows.removeIf([&](const QString& row) { return row.startsWith(tooLong); });
            return rows;
        };
        QCOMPARE(Raw(back).column(QStringLiteral("select Artikul from nomen where Id=90003")),
                 QStringList{QString(50, QLatin1Char('A'))});
        // The item that was cut has been checked above and is left out on both sides; all other
        // lines must be equal.
        const QStringList before = withoutTooLong(dumpTables(from)), after = withoutTooLong(dumpTables(back));
        // The demo alone has far more rows than this, so two empty dumps cannot pass as equal.
        QVERIFY(before.size() > 100);
        QCOMPARE(after.size(), before.size());
        // Compared line by line, so that a failure shows the one row that differs and not two
        // whole dumps.
        for (int i = 0; i < before.size(); ++i)
            QCOMPARE(after[i], before[i]);
        for (const QString& list : QDir(from).entryList({QStringLiteral("*.txt")}, QDir::Files)) {
            // readAll gives the same empty array for a missing file as for an empty one, so
            // existence is checked on its own.
            QVERIFY2(QFile::exists(QDir(back).filePath(list)), qPrintable(list));
            QCOMPARE(readAll(QDir(back).filePath(list)), readAll(QDir(from).filePath(list)));
        }

        // New rows on the server are numbered above every copied one.
        r = runTool(QStringLiteral(MERVANO_SQL_PATH),
                    {QStringLiteral("--server"), server.conninfo(),
                     QStringLiteral("select pg_sequence_last_value(pg_get_serial_sequence('prihod', 'id')) as last")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The sequence stands at the highest receipt Id put in above, so the next receipt entered
        // on the server gets a greater one.
        QCOMPARE(r.out, QStringLiteral("last\n500003\n"));
    }

    // A row the server cannot take breaks the copy off with the table named, and
    // nothing of it stays: the same database takes the copy once the row is right.
    void serverCopyFailsWhole()
    {
        const QString admin = qEnvironmentVariable("MERVANO_TEST_PG");
        if (admin.isEmpty())
            QSKIP("MERVANO_TEST_PG is not set: no PostgreSQL server");
        QTemporaryDir tmp;
        QCOMPARE(init({tmp.path(), QStringLiteral("--demo")}).code, 0);
        {
            Raw raw(tmp.path());
            // SQLite takes any text in this column, while the server's date type refuses it, so
            // the failure comes in the middle of the copy and not while the directory is prepared.
            raw.exec("insert into rashod (Id, Nomen_id, DayR, Kolvo) values (900000, 1, 'не дата', 1)");
            QVERIFY(raw.ok());
        }
        ServerDb server(admin);
        const QStringList copy{QStringLiteral("--server"), server.conninfo(), QStringLiteral("--from"), tmp.path()};
        Run r = init(copy);
        QCOMPARE(r.code, 1);
        // The message must begin with the failure, name the file the bad row is in and say that
        // nothing was changed.
        QVERIFY2(r.err.startsWith(QStringLiteral("mervano-init: таблицы фирмы на сервере не созданы: "))
                     && r.err.contains(QStringLiteral("rashod.DB")) && r.err.contains(QStringLiteral("ничего не изменено")),
                 qPrintable(r.err));
        const Run none = runTool(QStringLiteral(MERVANO_SQL_PATH),
                                 {QStringLiteral("--server"), server.conninfo(),
                                  QStringLiteral("select count(*) as n from pg_tables where schemaname = current_schema()")});
        // No table at all may be left in the schema, not even those that had been copied before
        // the bad row was reached.
        QCOMPARE(none.out, QStringLiteral("n\n0\n"));
        {
            Raw raw(tmp.path());
            raw.exec("update rashod set DayR = '2025-05-05' where Id = 900000");
            QVERIFY(raw.ok());
        }
        // The same arguments and the same database as before: a table left over from the first
        // attempt would stand in the way of this one.
        r = init(copy);
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }

    // The demo for a server goes through a temporary directory; the user is told only
    // what was made where she asked, never of a folder that is gone when it ends.
    void serverDemoSaysOnlyWhatItMade()
    {
        const QString admin = qEnvironmentVariable("MERVANO_TEST_PG");
        if (admin.isEmpty())
            QSKIP("MERVANO_TEST_PG is not set: no PostgreSQL server");
        ServerDb server(admin);
        const Run r =
            init({QStringLiteral("--server"), server.conninfo(), QStringLiteral("--demo")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // Both streams are joined and must hold this one line, so any further message, on either
        // of them, fails the test.
        QCOMPARE(r.out + r.err, QStringLiteral("таблицы фирмы созданы на сервере\n"));
    }

    // A statement that writes is refused alike on a directory and on a server, and
    // leaves the tables as they were.
    void sqlRefusesWritesOnBothEngines_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::newRow("insert") << "insert into nomen (Artikul) values ('X')";
        QTest::newRow("update") << "update nomen set Name='X'";
        QTest::newRow("delete") << "delete from nomen";
    }

    void sqlRefusesWritesOnBothEngines()
    {
        QFETCH(QString, statement);
        const QString admin = qEnvironmentVariable("MERVANO_TEST_PG");
        if (admin.isEmpty())
            QSKIP("MERVANO_TEST_PG is not set: no PostgreSQL server");
        QTemporaryDir tmp;
        QCOMPARE(init({tmp.path()}).code, 0);
        {
            Raw raw(tmp.path());
            // One known row, so that a write that got through would show in the check at the end.
            raw.exec("insert into nomen (Id, Artikul, Name) values (1, 'A', 'Б')");
            QVERIFY(raw.ok());
        }
        ServerDb server(admin);
        QCOMPARE(init({QStringLiteral("--server"), server.conninfo(), QStringLiteral("--from"), tmp.path()}).code, 0);
        const QStringList onDir{tmp.path()}, onServer{QStringLiteral("--server"), server.conninfo()};
        const Run dir = runTool(QStringLiteral(MERVANO_SQL_PATH), onDir + QStringList{statement});
        const Run srv = runTool(QStringLiteral(MERVANO_SQL_PATH), onServer + QStringList{statement});
        // The refusal has a fixed exit code on the directory; the server is then held to the same
        // code, output and message, so the user cannot tell the engines apart by it.
        QCOMPARE(dir.code, 1);
        QCOMPARE(srv.code, dir.code);
        QCOMPARE(srv.out, dir.out);
        QCOMPARE(srv.err, dir.err);
        const QString check = QStringLiteral("select Id, Artikul, Name from nomen");
        const Run dirRows = runTool(QStringLiteral(MERVANO_SQL_PATH), onDir + QStringList{check});
        // PostgreSQL folds unquoted names to lower case, so equal headers here mean that the tool
        // prints the names as the table spells them on a server too.
        QCOMPARE(dirRows.out, QStringLiteral("Id\tArtikul\tName\n1\tA\tБ\n"));
        QCOMPARE(runTool(QStringLiteral(MERVANO_SQL_PATH), onServer + QStringList{check}).out, dirRows.out);
    }

    // Statements that SQLite counts as reading but that make a file or take a table
    // away are refused as writes are, and make nothing.
    void sqlRefusesAttachAndFileMaking_data()
    {
        // The rows vary the spelling, upper and lower case, with and without the word database, so
        // a check for one exact beginning would not be enough.
        QTest::addColumn<QString>("statement"); // %1: a path beside the directory
        QTest::newRow("attach database") << "attach database '%1' as z";
        QTest::newRow("attach") << "ATTACH '%1' AS z";
        // In an SQLite URI mode=rwc asks for the file to be created if it is missing.
        QTest::newRow("attach by URI") << "attach 'file:%1?mode=rwc' as z";
        QTest::newRow("detach a table") << "detach database nomen_db";
        QTest::newRow("vacuum into") << "vacuum nomen_db into '%1'";
    }

    void sqlRefusesAttachAndFileMaking()
    {
        QFETCH(QString, statement);
        QTemporaryDir tmp;
        const QString data = tmp.filePath(QStringLiteral("data"));
        QCOMPARE(init({data}).code, 0);
        const QString made = tmp.filePath(QStringLiteral("made.db"));
        // The detach statement has no place for the path, and arg() would warn about a missing
        // marker.
        const QString text = statement.contains(QLatin1String("%1")) ? statement.arg(made) : statement;
        const Run r = runTool(QStringLiteral(MERVANO_SQL_PATH), {data, text});
        QCOMPARE(r.code, 1);
        // One message for all the statements, compared whole: the refusal is the tool's own and
        // not an error text of SQLite.
        QCOMPARE(r.err,
                 QStringLiteral("mervano-sql: запрос не выполнен: Запрос может только читать данные\n"));
        QVERIFY(!QFileInfo::exists(made));
        // Beyond the file named, nothing else may have appeared beside the data directory under
        // any other name.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("data")});
    }

    void sqlPrintsTheProgramsTextForm_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("kolvo");
        QTest::newRow("Russian") << "ru_RU.UTF-8"
                                 << "2,5";
        QTest::newRow("no locale chosen: Russian") << "C"
                                                   << "2,5";
        QTest::newRow("English") << "en_US.UTF-8"
                                 << "2.5";
    }

    void sqlPrintsTheProgramsTextForm()
    {
        QFETCH(QString, lang);
        QFETCH(QString, kolvo);
        // Windows can run the row without a chosen locale; the others need LANG to take effect.
        if (lang != QLatin1String("C"))
            MERVANO_SKIP_ON_WINDOWS("Windows takes the locale from the user's regional settings, not from LANG");
        QTemporaryDir tmp;
        QCOMPARE(init({tmp.path()}).code, 0);
        {
            Raw raw(tmp.path());
            // The \t is turned into a real tab by the C++ compiler and char(10) into a line break
            // by SQLite, so the stored note holds both characters.
            raw.exec("insert into nomen (Id, Artikul, Name, Notes) values"
                     " (1, 'AB-1', 'Стекло', 'табуляция\tи' || char(10) || 'строка')");
            raw.exec("insert into prihod (Id, Nomen_id, DayPR, Kolvo, Ot)"
                     " values (7, 1, '2025-08-01', 2.5, 'Поставщик')");
            QVERIFY(raw.ok());
        }
        // The receipt list's statement, line by line, with its filters.
        const QStringList statement = {
            " select prihod.id, nomen.artikul, nomen.name, prihod.kolvo, prihod.dayPR , prihod.ot, "
            "prihod.notes",
            " from prihod, nomen",
            " where prihod.nomen_id=nomen.id",
            " ",
            "   and Upper(Artikul) like '%AB%' and dayPR >='1.8.2025'  and dayPR <='31.8.2025' ",
            " ",
            " ",
            " "};
        // Each line of the statement is an argument of its own, the blank ones included, and the
        // tool has to join them into one query.
        const Run r =
            runTool(QStringLiteral(MERVANO_SQL_PATH), QStringList{tmp.path()} + statement, lang);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QStringList lines = r.out.split(u'\n');
        QCOMPARE(lines.size(), 3); // header, one row, and the final line break
        // Only the names and their order are checked; their case is left open.
        QCOMPARE(lines[0].toLower(), QStringLiteral("id\tartikul\tname\tkolvo\tdaypr\tot\tnotes"));
        // The stored 2.5 and '2025-08-01' come out in the form the user reads, 2,5 or 2.5 by
        // language and 01.08.2025 in both. The tab at the end is followed by nothing: Notes is
        // NULL and prints as empty.
        QCOMPARE(lines[1],
                 QStringLiteral("7\tAB-1\tСтекло\t%1\t01.08.2025\tПоставщик\t").arg(kolvo));
        QCOMPARE(lines[2], QString());

        // A value keeps to its line and column.
        const Run notes = runTool(QStringLiteral(MERVANO_SQL_PATH),
                                  {tmp.path(), "select Notes from nomen"}, lang);
        // The tab and the line break inside the value are printed as the two characters \t and \n;
        // printed raw they would look like a new column and a new row.
        QCOMPARE(notes.out, QStringLiteral("Notes\nтабуляция\\tи\\nстрока\n"));

        // The day-first literal is read as a date: the next day has no receipt.
        const Run none =
            runTool(QStringLiteral(MERVANO_SQL_PATH),
                    {tmp.path(), "select Id from prihod where DayPR >= '2.8.2025'"}, lang);
        // No rows is a success, and the header is printed all the same.
        QCOMPARE(none.code, 0);
        QCOMPARE(none.out.toLower(), QStringLiteral("id\n"));
    }

    void sqlReportsErrors_data()
    {
        QTest::addColumn<QString>("dirName");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("named"); // what the message must name
        QTest::addColumn<QString>("says");  // how it begins
        // The beginning shared by the failures of the query itself; a missing directory is
        // reported with another one.
        const QString failed = QStringLiteral("mervano-sql: запрос не выполнен: ");
        // An empty third value asks for nothing, since every text contains the empty one.
        QTest::newRow("malformed") << ""
                                   << "select from where nomen"
                                   << "" << failed;
        // 31 February has the right form and is no date, so it must be reported and not shifted
        // into March.
        QTest::newRow("invalid date") << ""
                                      << "select * from prihod where DayPR >= '31.2.2025'"
                                      << "" << failed;
        QTest::newRow("no such directory") << "missing"
                                           << "select * from nomen"
                                           << "missing" << "mervano-sql: нет такой папки: ";
        QTest::newRow("no table file") << ""
                                       << "select * from rashod"
                                       << "rashod.DB" << failed;
    }

    void sqlReportsErrors()
    {
        QFETCH(QString, dirName);
        QFETCH(QString, statement);
        QFETCH(QString, named);
        QFETCH(QString, says);
        QTemporaryDir tmp;
        QCOMPARE(init({tmp.path()}).code, 0);
        // Taken away for all the rows, though only the last one reads that table. The other errors
        // must come out the same with the file missing.
        QVERIFY(QFile::remove(tmp.filePath("rashod.DB")));
        const QString dir = dirName.isEmpty() ? tmp.path() : tmp.filePath(dirName);
        const Run r = runTool(QStringLiteral(MERVANO_SQL_PATH), {dir, statement});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        // The beginning alone is not enough: more than five characters must follow it, so that a
        // reason is given and not just a line break.
        QVERIFY2(r.err.startsWith(says) && r.err.size() > says.size() + 5, qPrintable(r.err));
        QVERIFY2(r.err.contains(named), qPrintable(r.err));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed; the process id in the database
// name is read from it. The moc file has to be included because the class with Q_OBJECT is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(ToolsTest)
#include "test_tools.moc"

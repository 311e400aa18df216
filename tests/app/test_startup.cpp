// The real program started in a directory that lacks a table: it ends during
// start-up with the engine's message naming the table and creates nothing. Its
// command line is read before any window system: the answers and refusals come
// with no display at all.
#include "platform/process/dirlock.h"
#include "support/datadir.h"
#include "support/host.h"

#include <QDirIterator>
#include <QProcess>
#include <QTest>

class TestStartup : public QObject {
    Q_OBJECT

    static QStringList listing(const QString& dir)
    {
        QStringList out;
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            // Windows locks a file in the directory, which is there while a copy may run.
            if (proc::isDirectoryLockFile(it.fileName()))
                continue;
            out << QStringLiteral("%1 %2").arg(it.fileInfo().fileName()).arg(it.fileInfo().size());
        }
        out.sort();
        return out;
    }

private slots:
    void missingTableEndsStartUp_data();
    void missingTableEndsStartUp();
    void infoOptionsNeedNoDisplay_data();
    void infoOptionsNeedNoDisplay();
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();
};

namespace {

struct Run {
    int code = -1;
    QString out, err;
};

// The program with nothing of a desktop in its environment: no display, no
// platform chosen, no home, as `env -i` starts it.
Run runBare(const QString& dir, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    QProcessEnvironment env = support::bareEnvironment();
    env.insert(QStringLiteral("HOME"), QDir(dir).filePath(QStringLiteral("nohome")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MERVANO_BIN), args);
    Run r;
    if (!p.waitForStarted() || !p.waitForFinished(30000)) {
        r.err = QStringLiteral("did not run: ") + p.errorString();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = support::textOf(p.readAllStandardOutput());
    r.err = support::textOf(p.readAllStandardError());
    return r;
}

const char* const kUsageLine = "использование: mervano [--desktop] [--server СТРОКА]";

} // namespace

void TestStartup::infoOptionsNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("--version") << QStringList{"--version"} << "mervano " MERVANO_VERSION;
    QTest::newRow("--help") << QStringList{"--help"} << kUsageLine;
    QTest::newRow("-h after --desktop") << QStringList{"--desktop", "-h"} << kUsageLine;
}

// The answer comes on stdout, and nothing is asked of the window system or the
// data directory.
void TestStartup::infoOptionsNeedNoDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(QString, firstLine);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Run r = runBare(dir.path(), args);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out.section(QLatin1Char('\n'), 0, 0), firstLine);
    QCOMPARE(listing(dir.path()), QStringList());
}

void TestStartup::badArgumentsAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named"); // what the first line of the refusal names
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "«--bogus»";
    QTest::newRow("unknown after a good one") << QStringList{"--desktop", "-x"} << "«-x»";
    QTest::newRow("Qt's own option") << QStringList{"-platform", "offscreen"} << "«-platform»";
    QTest::newRow("extra argument") << QStringList{"demo"} << "лишний аргумент «demo»";
    QTest::newRow("--server without its value") << QStringList{"--server"} << "--server";
    QTest::newRow("--server with an empty value") << QStringList{"--server", " "} << "--server";
    QTest::newRow("--server twice") << QStringList{"--server", "a", "--server=b"} << "«--server»";
}

// Refused with the usage on stderr and exit 2 before a platform plugin is looked
// for: with no display, a start would abort instead.
void TestStartup::badArgumentsAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Run r = runBare(dir.path(), args);
    QCOMPARE(r.code, 2);
    QCOMPARE(r.out, QString());
    const QStringList lines = r.err.split(QLatin1Char('\n'));
    QVERIFY2(lines.size() > 2 && lines[0].startsWith(QStringLiteral("mervano: ")) && lines[0].contains(named),
             qPrintable(r.err));
    QCOMPARE(lines[1], QString::fromUtf8(kUsageLine));
    QCOMPARE(listing(dir.path()), QStringList());
}

void TestStartup::missingTableEndsStartUp_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("missing");
    QTest::newRow("no rashod") << QStringList{"nomen", "prihod"} << "rashod.DB";
    QTest::newRow("no prihod") << QStringList{"nomen", "rashod"} << "prihod.DB";
    // With no table at all the message must still name one, and nomen.DB is the one expected.
    QTest::newRow("empty directory") << QStringList{} << "nomen.DB";
}

void TestStartup::missingTableEndsStartUp()
{
    QFETCH(QStringList, present);
    QFETCH(QString, missing);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString err = support::makeTables(dir.path(), present);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const QStringList before = listing(dir.path());

    QProcess p;
    p.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MERVANO_BIN), {});
    QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    QVERIFY2(p.waitForFinished(30000), "the program did not end");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY(p.exitCode() != 0);
    const QString stderrText = support::textOf(p.readAllStandardError());
    QVERIFY2(stderrText.contains(missing), qPrintable(stderrText));
    // Said once, with the way to a data directory.
    QCOMPARE(stderrText.count(QStringLiteral("Не найдена таблица \"%1\"").arg(missing)), 1);
    QVERIFY2(stderrText.contains(QStringLiteral("«mervano-init ПАПКА»"))
                 && stderrText.contains(QStringLiteral("«mervano --desktop»")),
             qPrintable(stderrText));
    QCOMPARE(stderrText.count(QStringLiteral("mervano-init")), 1);
    QCOMPARE(listing(dir.path()).join(u'|'), before.join(u'|'));
}

// The test itself shows no window, so it needs no GUI application object; only the child process
// does.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"

// The real program started in a directory that lacks a table: it ends during
// start-up with the engine's message naming the table and creates nothing.
#include "support/datadir.h"

#include <QDirIterator>
#include <QProcess>
#include <QTest>

class TestStartup : public QObject {
    Q_OBJECT

    static QStringList listing(const QString& dir)
    {
        // Each entry becomes its name and size, as in "nomen.DB 4096", so a file that is created,
        // removed or resized changes the list. Sorting is needed because QDirIterator promises no
        // order, and two listings are compared element by element.
        QStringList out;
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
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
};

void TestStartup::infoOptionsNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("--version") << QStringList{"--version"} << "mervano " MERVANO_VERSION;
    QTest::newRow("--help") << QStringList{"--help"} << "usage: mervano [--desktop] [--server CONNINFO]";
    // Here the help option is not the first argument, so the program has to look through all its
    // arguments before it starts anything.
    QTest::newRow("-h after --desktop") << QStringList{"--desktop", "-h"}
                                        << "usage: mervano [--desktop] [--server CONNINFO]";
}

// No display, no platform chosen, no tables, no home: the answer still comes, on
// stdout, and nothing is asked of the window system or the data directory.
void TestStartup::infoOptionsNeedNoDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(QString, firstLine);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // The environment begins empty instead of as a copy of this process's, so no display or Qt
    // platform variable of the caller reaches the program.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // This path is never created. If the program made itself a home there, the listing at the end
    // would show it.
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("nohome")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MERVANO_BIN), args);
    QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    QVERIFY2(p.waitForFinished(30000), "the program did not end");
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 0, qPrintable(err));
    QCOMPARE(err, QString());
    // Only the text before the first line feed is compared, so the lines of help that follow may
    // change freely.
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0),
             firstLine);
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
    // Taken after the tables are made and before the program runs, so any difference later is the
    // program's doing.
    const QStringList before = listing(dir.path());

    QProcess p;
    p.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program runs here without options and would open windows. The offscreen platform lets it
    // start on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MERVANO_BIN), {});
    QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    QVERIFY2(p.waitForFinished(30000), "the program did not end");
    // A crash also gives a failing exit, so the normal end is checked first. Only then does a
    // non-zero code mean that the program ended itself.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY(p.exitCode() != 0);
    const QString stderrText = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(stderrText.contains(missing), qPrintable(stderrText));
    QCOMPARE(listing(dir.path()), before);
}

// The test itself shows no window, so it needs no GUI application object; only the child process
// does.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"

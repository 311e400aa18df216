// The real program at start: a second copy on the same data directory and table
// files that cannot be used are refused with a message naming them, and nothing
// in the directory changes.
#include "support/datadir.h"
#include "support/host.h"

#include "platform/db/database.h"
#include "platform/process/dirlock.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

namespace {

// Every file of the directory with a digest of its bytes.
QStringList snapshot(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The engine's transient name file beside the tables holds no data, nor does
        // the directory's lock file (Windows).
        if (it.fileName() == QLatin1String("mervano-tx") || proc::isDirectoryLockFile(it.fileName()))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("unreadable ") + path};
        out << QStringLiteral("%1 %2").arg(
            it.fileName(),
            QString::fromLatin1(
                QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex()));
    }
    out.sort();
    return out;
}

void startProgram(QProcess& p, const QString& dir)
{
    p.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MERVANO_BIN), {});
}

bool lockHeld(const QString& dir)
{
    return support::directoryLockHeld(dir);
}

// Waits for a started program to reach its main window: it then has its lock and
// every table open. Fails when it ends on the way.
bool waitRunning(QProcess& p, const QString& dir)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        if (p.state() == QProcess::NotRunning)
            return false;
        if (lockHeld(dir))
            return true;
        p.waitForFinished(50); // waits on the process, not a timer
    }
    return false;
}

QString integrity(const QString& file)
{
    return support::readFromFile(file, QStringLiteral("PRAGMA integrity_check")).toString();
}

} // namespace

class TestRobustStart : public QObject {
    Q_OBJECT
private slots:
    void secondProgramIsRefused();
    void badTableEndsStartUp_data();
    void badTableEndsStartUp();
    void damagedIndexIsRebuiltAtStart_data();
    void damagedIndexIsRebuiltAtStart();
    void tablesFromDifferentCommitsEndStartUp();
};

void TestRobustStart::secondProgramIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString err = support::makeTables(dir.path(), store::schema().tableNames());
    QVERIFY2(err.isEmpty(), qPrintable(err));
    err = support::execOnFile(QDir(dir.path()).filePath(QStringLiteral("nomen.DB")),
                          {QStringLiteral("INSERT INTO nomen (Name, Ostatok) VALUES ('Болт', 5)")});
    QVERIFY2(err.isEmpty(), qPrintable(err));

    // Taken first: the running program only reads, so this holds throughout.
    const QStringList before = snapshot(dir.path());
    QProcess first;
    startProgram(first, dir.path());
    QVERIFY2(waitRunning(first, dir.path()), first.readAllStandardError().constData());

    QProcess second;
    startProgram(second, dir.path());
    QVERIFY2(second.waitForFinished(30000), "the second program did not end");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY(second.exitCode() != 0);
    const QString message = support::textOf(second.readAllStandardError());
    QVERIFY2(message.contains(QDir::toNativeSeparators(dir.path()))
                 && message.contains(QStringLiteral("другой копией")),
             qPrintable(message));
    QCOMPARE(snapshot(dir.path()), before);
    QCOMPARE(first.state(), QProcess::Running);

    // A program started just before the first ends (as the backup's restart
    // does) takes over once it has gone, however abruptly.
    QProcess third;
    startProgram(third, dir.path());
    QVERIFY(third.waitForStarted());
    first.kill();
    QVERIFY(first.waitForFinished(30000));
    QVERIFY2(waitRunning(third, dir.path()), third.readAllStandardError().constData());
    third.kill();
    QVERIFY(third.waitForFinished(30000));
}

void TestRobustStart::badTableEndsStartUp_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("damage"); // truncate, header, text, foreign, version, empty
    QTest::addColumn<QString>("says");
    QTest::newRow("truncated item table") << "nomen.DB"
                                          << "truncate"
                                          << "обрезан";
    QTest::newRow("truncated issues") << "rashod.DB"
                                      << "truncate"
                                      << "обрезан";
    QTest::newRow("header only") << "prihod.DB"
                                 << "header"
                                 << "обрезан";
    QTest::newRow("text file as receipts") << "prihod.DB"
                                           << "text"
                                           << "не таблица программы";
    QTest::newRow("another program's database") << "prihod.DB"
                                                << "foreign"
                                                << "не таблица программы";
    QTest::newRow("other version") << "rashod.DB"
                                   << "version"
                                   << "другой версии";
    QTest::newRow("empty file") << "nomen.DB"
                                << "empty"
                                << "пустой файл";
}

void TestRobustStart::badTableEndsStartUp()
{
    QFETCH(QString, file);
    QFETCH(QString, damage);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString err = support::makeTables(dir.path(), store::schema().tableNames());
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const QString path = QDir(dir.path()).filePath(file);
    // Enough rows that the table spans many pages.
    const QString table = file.section(QLatin1Char('.'), 0, 0);
    const QString column =
        table == QLatin1String("nomen") ? QStringLiteral("Name") : QStringLiteral("Nomen_id");
    err = support::execOnFile(
        path, {QStringLiteral(
                   "WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v+1 FROM s WHERE v<2000) "
                   "INSERT INTO %1 (%2) SELECT v FROM s")
                   .arg(table, column)});
    QVERIFY2(err.isEmpty(), qPrintable(err));
    {
        QFile f(path);
        const qint64 size = f.size();
        if (damage == QLatin1String("truncate"))
            QVERIFY(f.resize(size / 2 + 100));
        else if (damage == QLatin1String("header"))
            QVERIFY(f.resize(60));
        else if (damage == QLatin1String("empty"))
            QVERIFY(f.resize(0));
        else if (damage == QLatin1String("text")) {
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray("Id;Name\n1;not a table at all\n").repeated(200));
        }
    }
    if (damage == QLatin1String("foreign")) {
        QVERIFY(QFile::remove(path));
        err = support::execOnFile(path, {QStringLiteral("CREATE TABLE prihod (a, b)"),
                                         QStringLiteral("INSERT INTO prihod VALUES (1, 2)")});
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }
    if (damage == QLatin1String("version")) {
        err = support::execOnFile(
            path, {QStringLiteral("PRAGMA user_version=%1").arg(store::kFormatVersion + 1)});
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }
    const QStringList before = snapshot(dir.path());

    QProcess p;
    startProgram(p, dir.path());
    QVERIFY2(p.waitForFinished(30000), "the program did not end");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY(p.exitCode() != 0);
    const QString message = support::textOf(p.readAllStandardError());
    QVERIFY2(message.contains(file) && message.contains(says), qPrintable(message));
    QCOMPARE(snapshot(dir.path()), before);
}

void TestRobustStart::damagedIndexIsRebuiltAtStart_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("index");
    QTest::newRow("items by article and name") << "nomen.DB"
                                               << "nomen_artikul_name";
    QTest::newRow("documents by type") << "rashod.DB"
                                       << "rashod_typ";
    QTest::newRow("kept balance by office and type") << "rashod.DB"
                                                     << "office_bal_typ";
    QTest::newRow("receipts by date") << "prihod.DB"
                                      << "prihod_daypr";
}

// An index out of step with its rows passes the quick check; the program finds it
// at start, rebuilds it from the rows and says so, and the rows stay as they were.
void TestRobustStart::damagedIndexIsRebuiltAtStart()
{
    QFETCH(QString, file);
    QFETCH(QString, index);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(support::makeTables(dir.path(), store::schema().tableNames()), QString());
    const QString path = QDir(dir.path()).filePath(file);
    const char* fill =
        file == QLatin1String("nomen.DB")
            ? "INSERT INTO nomen (Artikul, Name) SELECT 'A-' || v, 'изделие ' || v FROM s"
        : file == QLatin1String("prihod.DB")
            ? "INSERT INTO prihod (Nomen_id, DayPR, Kolvo) "
              "SELECT v, date('2024-01-01', '+' || v || ' days'), 1 FROM s"
            : "INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, Office, Otchet) "
              "SELECT v % 40, 'тип ' || (v % 7), '2024-02-01', 1, 'отдел ' || (v % 30), "
              "'РАСХОД' FROM s";
    support::mustExec(path, {"WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v+1 FROM s "
                             "WHERE v<600) "
                             + QString::fromUtf8(fill)});
    // The rows, read past every index.
    const QString rowsSql =
        file == QLatin1String("nomen.DB")
            ? "SELECT group_concat(Id || Artikul || Name, '|') FROM (SELECT * FROM nomen "
              "NOT INDEXED ORDER BY Id)"
        : file == QLatin1String("prihod.DB")
            ? "SELECT group_concat(Id || DayPR || Kolvo, '|') FROM (SELECT * FROM prihod "
              "NOT INDEXED ORDER BY Id)"
            : "SELECT (SELECT group_concat(Id || Typ || Office, '|') FROM (SELECT * FROM rashod "
              "NOT INDEXED ORDER BY Id)) || (SELECT group_concat(Office || Typ || Kolvo, '|') "
              "FROM (SELECT * FROM office_bal NOT INDEXED ORDER BY rowid))";
    const QString before = support::readFromFile(path, rowsSql).toString();
    QVERIFY(before.size() > 1000);
    QCOMPARE(support::damageIndexKey(path, index), QString());
    QVERIFY(support::readFromFile(path, "PRAGMA quick_check").toString() == "ok");
    QVERIFY2(integrity(path).contains(index), qPrintable(integrity(path)));

    QProcess p;
    p.setReadChannel(QProcess::StandardError);
    startProgram(p, dir.path());
    QString said;
    while (!said.contains(QStringLiteral("построены заново"))
           && p.state() != QProcess::NotRunning) {
        if (!p.waitForReadyRead(30000))
            break;
        said += support::textOf(p.readAllStandardError());
    }
    QVERIFY2(said.contains(QStringLiteral("Индексы %1 таблицы \"%2\"").arg(index, file)),
             qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("построены заново по строкам таблицы")),
             qPrintable(said));
    p.kill();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(integrity(path), QStringLiteral("ok"));
    QCOMPARE(support::readFromFile(path, rowsSql).toString(), before);
}

// A table put back from before the last commit that wrote it together with another
// (as a copy of the tables taken mid-commit, or one table replaced, leaves it):
// refused at start with both named, nothing changed; the tables of one commit start.
void TestRobustStart::tablesFromDifferentCommitsEndStartUp()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(support::makeTables(dir.path(), store::schema().tableNames()), QString());
    const QString receipts = QDir(dir.path()).filePath(QStringLiteral("prihod.DB"));
    auto commitBoth = [&](int n) {
        db::Database& db = db::Database::instance();
        support::useDirectory(dir.path());
        db.begin();
        db.execRaw(QStringLiteral("INSERT INTO nomen_db.nomen (Name, Ostatok) VALUES ('Болт', %1)")
                       .arg(n));
        db.execRaw(
            QStringLiteral("INSERT INTO prihod_db.prihod (Nomen_id, Kolvo) VALUES (1, %1)").arg(n));
        db.commit();
        db.closeAll();
    };
    commitBoth(1);
    QVERIFY(QFile::copy(receipts, receipts + QStringLiteral(".before")));
    commitBoth(2);
    // Tables of one commit pass the start's check.
    support::useDirectory(dir.path());
    QCOMPARE(db::Database::instance().checkTables(dir.path()), QString());
    db::Database::instance().closeAll();
    QVERIFY(QFile::remove(receipts));
    QVERIFY(QFile::rename(receipts + QStringLiteral(".before"), receipts));
    const QStringList before = snapshot(dir.path());

    QProcess p;
    startProgram(p, dir.path());
    QVERIFY2(p.waitForFinished(30000), "the program did not end");
    QCOMPARE(p.exitCode(), 1);
    const QString message = support::textOf(p.readAllStandardError());
    QVERIFY2(message.contains(QStringLiteral("Таблицы \"nomen.DB\" и \"prihod.DB\" взяты из разных "
                                             "записей")),
             qPrintable(message));
    QCOMPARE(snapshot(dir.path()), before);
}

QTEST_GUILESS_MAIN(TestRobustStart)
#include "test_robust_start.moc"

// Several storekeepers on one server at once: processes of the real store code post
// receipts and issues of the same few items together; afterwards every post is in
// the tables and every balance keeps the stock rule. A storekeeper killed in the
// middle leaves the server consistent. Server only.
#include "support/datadir.h"

#include "platform/db/database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The child program beside this one, named whole: a test may run in another
// directory, and on Windows a path without a drive lies on the current one's drive.
QString postChild()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QFileInfo(QStringLiteral(POST_CHILD)).fileName());
}

constexpr int kItems = 10;

QString ruleViolations()
{
    // Balances against their documents, to the four places the balance keeps.
    const QVariant v = support::readFromFile(
        QString(),
        QStringLiteral("SELECT count(*) FROM nomen n WHERE abs(coalesce(n.Ostatok, 0) - ("
                       "coalesce((SELECT sum(Kolvo) FROM prihod p WHERE p.Nomen_id = n.Id), 0) - "
                       "coalesce((SELECT sum(Kolvo) FROM rashod r WHERE r.Nomen_id = n.Id AND "
                       "r.Otchet = 'РАСХОД'), 0))) > 0.00005"));
    return v.toString();
}

int rowsOf(const QString& tag)
{
    return support::readFromFile(
               QString(), QStringLiteral("SELECT (SELECT count(*) FROM prihod WHERE Ot = '%1') + "
                                         "(SELECT count(*) FROM rashod WHERE Office = '%1')")
                              .arg(tag))
        .toInt();
}

std::unique_ptr<QProcess> startChild(const QString& tag, int count, int seed)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(postChild(),
             {QStringLiteral("--server"), support::serverDatabase(), tag, QString::number(count),
              QString::number(kItems), QString::number(seed)});
    return p;
}

// Waits for the child's line that starts with `prefix`; its text, empty on failure.
QString waitForLine(QProcess& p, const QString& prefix, int ms = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        while (p.canReadLine()) {
            const QString line = QString::fromUtf8(p.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        if (p.state() == QProcess::NotRunning && !p.canReadLine())
            return {};
        p.waitForReadyRead(100);
    }
    return {};
}

} // namespace

class TestRobustConcurrent : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!support::onServer() || qEnvironmentVariableIsEmpty("MERVANO_TEST_PG"))
            QSKIP("needs a PostgreSQL server (MERVANO_TEST_PG)");
    }
    void cleanup() { db::Database::instance().closeAll(); }
    void fourAtOnceLoseNothing();
    void killedMidTransaction();
};

void TestRobustConcurrent::fourAtOnceLoseNothing()
{
    QStringList items;
    for (int i = 1; i <= kItems; ++i)
        items << QStringLiteral("INSERT INTO nomen (Artikul) VALUES ('A%1')").arg(i);
    support::DataDir dir({{QStringLiteral("nomen"), items}});
    db::Database::instance().closeAll();
    std::vector<std::unique_ptr<QProcess>> children;
    for (int c = 0; c < 4; ++c)
        children.push_back(startChild(QStringLiteral("c%1").arg(c), 250, 100 + c));
    for (auto& p : children)
        QVERIFY2(waitForLine(*p, QStringLiteral("ready")) == QLatin1String("ready"),
                 p->readAllStandardError().constData());
    for (auto& p : children)
        p->write("go\n");
    for (int c = 0; c < 4; ++c) {
        QProcess& p = *children[c];
        const QString done = waitForLine(p, QStringLiteral("done"), 120000);
        QVERIFY2(!done.isEmpty(), p.readAllStandardError().constData());
        QCOMPARE(done.section(QLatin1Char(' '), 1, 1), QStringLiteral("250"));
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(rowsOf(QStringLiteral("c%1").arg(c)), 250);
    }
    QCOMPARE(ruleViolations(), QStringLiteral("0"));
}

// One storekeeper is killed while the other goes on: the killed one's posts are
// there whole or not at all (its last transaction rolled back by the server), the
// other's all, and the rule holds.
void TestRobustConcurrent::killedMidTransaction()
{
    QStringList items;
    for (int i = 1; i <= kItems; ++i)
        items << QStringLiteral("INSERT INTO nomen (Artikul) VALUES ('A%1')").arg(i);
    support::DataDir dir({{QStringLiteral("nomen"), items}});
    db::Database::instance().closeAll();
    for (int round = 0; round < 3; ++round) {
        const QString victimTag = QStringLiteral("k%1").arg(round);
        const QString otherTag = QStringLiteral("o%1").arg(round);
        auto victim = startChild(victimTag, 100000, 7 + round);
        auto other = startChild(otherTag, 150, 70 + round);
        QCOMPARE(waitForLine(*victim, QStringLiteral("ready")), QStringLiteral("ready"));
        QCOMPARE(waitForLine(*other, QStringLiteral("ready")), QStringLiteral("ready"));
        victim->write("go\n");
        other->write("go\n");
        // Killed after some posts, at whatever point of a transaction it is then.
        const QString seen = waitForLine(*victim, QStringLiteral("posted %1").arg(20 + 17 * round));
        QVERIFY(!seen.isEmpty());
        victim->kill(); // SIGKILL; on Windows TerminateProcess
        QVERIFY(victim->waitForFinished(10000));
        int last = 0;
        while (victim->canReadLine()) {
            const QString line = QString::fromUtf8(victim->readLine()).trimmed();
            if (line.startsWith(QLatin1String("posted ")))
                last = line.section(QLatin1Char(' '), 1, 1).toInt();
        }
        last = std::max(last, seen.section(QLatin1Char(' '), 1, 1).toInt());
        QVERIFY(!waitForLine(*other, QStringLiteral("done"), 120000).isEmpty());
        QVERIFY(other->waitForFinished(10000));
        QCOMPARE(other->exitCode(), 0);
        QCOMPARE(rowsOf(otherTag), 150);
        // Its commit may have gone through before it could print it.
        const int kept = rowsOf(victimTag);
        QVERIFY2(kept == last || kept == last + 1, qPrintable(QStringLiteral("%1 rows after %2 posts").arg(kept).arg(last)));
        QCOMPARE(ruleViolations(), QStringLiteral("0"));
    }
}

QTEST_GUILESS_MAIN(TestRobustConcurrent)
#include "test_robust_concurrent.moc"

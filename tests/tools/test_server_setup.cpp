// The README's set-up of a firm's server followed as written, on the test server:
// the roles and the database as the superuser makes them, the owner's mervano-init
// with --grant alone on the empty database, the storekeeper's password file line,
// and the command-line tools asking a password on the terminal as the program
// does. Needs MERVANO_TEST_PG (a superuser's connection) and `script` for a terminal.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "support/host.h"

namespace {

struct Run {
    int code = -1;
    QString out;
};

// A program with its own HOME; with `typed`, on a terminal (script) that gets it.
Run run(const QString& program, const QStringList& args, const QString& home,
        const QByteArray& typed = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("PGPASSWORD"));
    env.remove(QStringLiteral("PGPASSFILE"));
    // libpq on Windows looks for the password file in the user's profile, not HOME:
    // the same file is named to it.
    if (support::kWindows)
        env.insert(QStringLiteral("PGPASSFILE"), QDir(home).filePath(QStringLiteral(".pgpass")));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (typed.isNull()) {
        p.start(program, args);
        p.closeWriteChannel();
    } else {
        QStringList words{program};
        words += args;
        for (QString& w : words)
            w = QLatin1Char('\'') + w.replace(QLatin1Char('\''), QStringLiteral("'\\''"))
                + QLatin1Char('\'');
        p.start(QStringLiteral("script"), {QStringLiteral("-qec"), words.join(QLatin1Char(' ')),
                                           QStringLiteral("/dev/null")});
        // Typed once the question is there, as a user would.
        QByteArray said;
        while (!said.contains("Пароль") && p.waitForReadyRead(30000))
            said += p.readAll();
        p.write(typed);
        if (!p.waitForFinished(60000))
            return {};
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(said + p.readAll())};
    }
    if (!p.waitForFinished(60000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAll())};
}

QString psql(const QString& conninfo, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-qAt"),
                                     QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                     QStringLiteral("-d"), conninfo, QStringLiteral("-c"), sql});
    p.waitForFinished(60000);
    return p.exitCode() == 0
               ? QString::fromUtf8(p.readAllStandardOutput()).trimmed()
               : QStringLiteral("ERROR ") + QString::fromUtf8(p.readAllStandardError());
}

} // namespace

class TestServerSetup : public QObject {
    Q_OBJECT
    QString admin_, host_, port_, suffix_;

    QString name(const char* base) const { return QLatin1String(base) + suffix_; }
    QString as(const QString& user) const
    {
        // The port only where the test server has one of its own (over TCP).
        const QString port = port_ == QLatin1String("5432") ? QString() : QStringLiteral(" port=") + port_;
        return QStringLiteral("host=%1%4 dbname=%2 user=%3").arg(host_, name("sklad"), user, port);
    }

private slots:
    void initTestCase()
    {
        admin_ = qEnvironmentVariable("MERVANO_TEST_PG");
        if (admin_.isEmpty())
            QSKIP("MERVANO_TEST_PG is not set");
        host_ = QRegularExpression(QStringLiteral("host=(\\S+)")).match(admin_).captured(1);
        port_ = QRegularExpression(QStringLiteral("port=(\\d+)")).match(admin_).captured(1);
        if (port_.isEmpty())
            port_ = QStringLiteral("5432");
        suffix_ = QStringLiteral("_%1").arg(QCoreApplication::applicationPid());
    }

    void cleanupTestCase()
    {
        if (admin_.isEmpty())
            return;
        psql(admin_, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name("sklad")));
        for (const char* r : {"ivanova", "sklad_owner", "storekeepers"})
            psql(admin_, QStringLiteral("DROP ROLE IF EXISTS %1").arg(name(r)));
    }

    void documentedSteps()
    {
        // Step 2, as the server's superuser (the names made unique for the test; the
        // test server asks a password of the members of mervano_password only).
        const QStringList step2 = {
            QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'owner-password'")
                .arg(name("sklad_owner")),
            QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(name("storekeepers")),
            QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'her-password' IN ROLE %2")
                .arg(name("ivanova"), name("storekeepers")),
            QStringLiteral(
                "CREATE DATABASE %1 OWNER %2 ENCODING 'UTF8' LOCALE 'C.UTF-8' TEMPLATE template0")
                .arg(name("sklad"), name("sklad_owner")),
            QStringLiteral("REVOKE ALL ON DATABASE %1 FROM PUBLIC").arg(name("sklad")),
            QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2, %3")
                .arg(name("sklad"), name("sklad_owner"), name("storekeepers")),
            QStringLiteral("GRANT mervano_password TO %1, %2")
                .arg(name("sklad_owner"), name("ivanova")),
        };
        for (const QString& sql : step2)
            QCOMPARE(psql(admin_, sql), QString());

        QTemporaryDir ownerHome, keeperHome;
        auto passwordLine = [&](const QString& home, const char* role, const char* password) {
            QFile f(QDir(home).filePath(QStringLiteral(".pgpass")));
            const bool written = f.open(QIODevice::WriteOnly)
                && f.write(QStringLiteral("%1:%2:%3:%4:%5\n")
                               .arg(host_, port_, name("sklad"), name(role), QLatin1String(password))
                               .toUtf8())
                    > 0;
            f.close();
            return written && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        };
        // Step 5: the owner has no password file; the tool asks on the terminal. Wine
        // gives a child no console to type on: there the owner's line of the file.
        if (support::kWindows)
            QVERIFY(passwordLine(ownerHome.path(), "sklad_owner", "owner-password"));
        const QStringList initArgs{QStringLiteral("--server"), as(name("sklad_owner")),
                                   QStringLiteral("--grant"), name("storekeepers")};
        const Run init = support::kWindows
            ? run(QStringLiteral(MERVANO_INIT_PATH), initArgs, ownerHome.path())
            : run(QStringLiteral(MERVANO_INIT_PATH), initArgs, ownerHome.path(), "owner-password\n");
        QVERIFY2(init.code == 0, qPrintable(init.out));
        if (!support::kWindows) {
            QVERIFY2(init.out.contains(QStringLiteral("Пароль роли «%1»").arg(name("sklad_owner"))),
                     qPrintable(init.out));
            QVERIFY2(!init.out.contains(QStringLiteral("owner-password")),
                     qPrintable(init.out)); // not echoed
        }
        QVERIFY2(init.out.contains(QStringLiteral("таблицы фирмы созданы на сервере")), qPrintable(init.out));
        QVERIFY2(init.out.contains(QStringLiteral("даны права на таблицы программы")), qPrintable(init.out));

        // Step 4: the storekeeper's password file line, mode 0600; no question then.
        QVERIFY(passwordLine(keeperHome.path(), "ivanova", "her-password"));
        QFile pgpass(QDir(keeperHome.path()).filePath(QStringLiteral(".pgpass")));
        const QString keeper = as(name("ivanova"));
        const Run reads =
            run(QStringLiteral(MERVANO_SQL_PATH),
                {QStringLiteral("--server"), keeper, QStringLiteral("select count(*) from nomen")},
                keeperHome.path());
        QVERIFY2(reads.code == 0, qPrintable(reads.out));
        QVERIFY2(reads.out.trimmed().endsWith(QLatin1String("0")), qPrintable(reads.out));

        // Without the file the tool asks, as the program does; with no terminal to
        // ask on it says why in Russian, naming the server and the database.
        QVERIFY(pgpass.remove());
        if (!support::kWindows) {
            const Run asked = run(QStringLiteral(MERVANO_SQL_PATH),
                                  {QStringLiteral("--server"), keeper,
                                   QStringLiteral("select count(*) from mervano_lists")},
                                  keeperHome.path(), "her-password\n");
            QVERIFY2(asked.code == 0, qPrintable(asked.out));
        }
        const Run refused = run(QStringLiteral(MERVANO_SQL_PATH),
                                {QStringLiteral("--server"), keeper, QStringLiteral("select 1")},
                                keeperHome.path());
        QVERIFY(refused.code != 0);
        QVERIFY2(refused.out.contains(QStringLiteral("нужен пароль"))
                     && refused.out.contains(QStringLiteral("база «%1»").arg(name("sklad"))),
                 qPrintable(refused.out));
    }
};

QTEST_GUILESS_MAIN(TestServerSetup)
#include "test_server_setup.moc"

// The firm's database on a server: chosen in the real first-start window and
// remembered only once tried, the password box (masked, kept in memory only),
// service=NAME, the storekeepers' group role (may work the tables, may not make or
// drop them) and the start-up messages of a role without rights and a server that
// is not there. On the throwaway cluster of MERVANO_TEST_PG.
#include "app/f1.h"
#include "app/firststart.h"
#include "first_start_window.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/pg/backup.h"
#include "platform/db/pg/connect.h"
#include "platform/db/query.h"
#include "platform/db/server.h"
#include "platform/db/table.h"
#include "store/stock.h"
#include "platform/process/settings.h"
#include "store/tables.h"
#include "support/dialog_script.h"
#include "support/host.h"
#include "support/modal_script.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString admin()
{
    return qEnvironmentVariable("MERVANO_TEST_PG");
}

QString part(const QString& key)
{
    const QRegularExpressionMatch m = QRegularExpression(key + QStringLiteral("=(\\S+)")).match(admin());
    return m.hasMatch() ? m.captured(1) : QString();
}

// What psql says to a statement (an independent client); "ERROR: ..." on failure.
// The statement goes on its input as UTF-8: Windows hands arguments over in the
// local code page, which mangles a Russian password.
QString psql(const QString& conninfo, const QString& sql)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("psql"), {"-X", "-qAt", "-v", "ON_ERROR_STOP=1", "-d", conninfo});
    p.write(sql.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(30000))
        return QStringLiteral("ERROR: psql did not finish");
    if (p.exitCode() != 0)
        return QStringLiteral("ERROR: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

struct Run {
    int code = -1;
    QString err;
};

Run run(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
}

QSettings userSettings()
{
    return proc::userSettings();
}

} // namespace

#define SKIP_WITHOUT_SERVER()                                                        \
    do {                                                                             \
        if (admin().isEmpty())                                                       \
            QSKIP("MERVANO_TEST_PG is not set: no PostgreSQL server for these tests"); \
    } while (0)

class TestServerStart : public QObject {
    Q_OBJECT

    QTemporaryDir scratch_;
    QStringList databases_, roles_;
    int made_ = 0;

    QString name(const char* what)
    {
        return QStringLiteral("mervano_%1%2_%3").arg(QLatin1String(what)).arg(QCoreApplication::applicationPid()).arg(++made_);
    }
    // A new database, with the firm's tables unless `empty`; its name.
    QString firm(bool empty = false)
    {
        const QString db = name("ss");
        db::server::createDatabase(admin(), db);
        databases_ << db;
        if (!empty)
            db::server::create(db::server::withDatabase(admin(), db), store::schema(),
                               {{QStringLiteral("offices.txt"), {QStringLiteral("Бухгалтерия")}}});
        return db;
    }
    // A role that logs in and is not given a password here gets one in the test's own
    // password file: a server that checks passwords over TCP asks it of every role.
    QString role(const QString& options)
    {
        const QString r = name("r");
        QString opts = options;
        if (opts.startsWith(QLatin1String("LOGIN")) && !opts.contains(QLatin1String("PASSWORD"))) {
            const QString pw = QStringLiteral("pw-") + r;
            opts += QStringLiteral(" PASSWORD '%1'").arg(pw);
            QFile f(passfile());
            if (f.open(QIODevice::Append))
                f.write(QStringLiteral("*:*:*:%1:%2\n").arg(r, pw).toUtf8());
        }
        const QString out = psql(admin(), QStringLiteral("CREATE ROLE %1 %2").arg(r, opts));
        if (out.startsWith(QLatin1String("ERROR")))
            qWarning("%s", qPrintable(out));
        roles_ << r;
        return r;
    }
    // The window's server boxes for a database of the cluster, as `user`.
    void fill(TForm_first_start* w, const QString& db, const QString& user)
    {
        w->Edit_host->setText(part(QStringLiteral("host")));
        // The cluster's own port: on TCP (Windows) it is not the default one.
        w->Edit_port->setText(part(QStringLiteral("port")));
        w->Edit_db->setText(db);
        w->Edit_user->setText(user);
    }
    QString conninfo(const QString& db, const QString& user) const
    {
        return db::server::conninfoOf(part(QStringLiteral("host")), part(QStringLiteral("port")), db, user);
    }

    QString passfile() const { return QDir(scratch_.path()).filePath(QStringLiteral("pgpass")); }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch_.isValid());
        store::declareTables();
        // The cluster's own password file, with the roles made here added to it.
        QFile f(passfile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (const QString given = qEnvironmentVariable("PGPASSFILE"); !given.isEmpty()) {
            QFile g(given);
            if (g.open(QIODevice::ReadOnly))
                f.write(g.readAll());
        }
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        qputenv("PGPASSFILE", QFile::encodeName(passfile()));
    }
    void init()
    {
        QSettings s = userSettings();
        s.clear();
        s.sync();
        db::server::forgetPassword();
        db::Database::instance().setServer({});
    }
    void cleanupTestCase()
    {
        db::Database::instance().closeAll();
        db::Database::instance().setServer({});
        if (admin().isEmpty())
            return;
        for (const QString& d : std::as_const(databases_))
            db::server::dropDatabase(admin(), d);
        for (const QString& r : std::as_const(roles_))
            psql(admin(), QStringLiteral("DROP ROLE IF EXISTS %1").arg(r));
    }

    void goodServerRemembered();
    void badServerRefusedNotRemembered_data();
    void badServerRefusedNotRemembered();
    void passwordAskedAgainKeptInMemoryOnly();
    void missingDatabaseNotTakenForRefusedPassword_data();
    void missingDatabaseNotTakenForRefusedPassword();
    void serviceName();
    void groupRoleWorksTablesButNoDdl();
    void startupRefusals_data();
    void startupRefusals();
    void mainWindowNamesServer();
    void olderDatabaseGetsItsTrigramIndexes();
    void olderDatabaseGetsItsServerIndexes();
    void leftoversRemovedAtStart();
};

void TestServerStart::goodServerRemembered()
{
    SKIP_WITHOUT_SERVER();
    const QString db = firm();
    const QString user = part(QStringLiteral("user"));
    test::ModalScript modal;
    test::DialogScript dialogs;
    modal.onAny([&](ui::Form* f) {
        auto* w = firstStart(f);
        if (!w)
            return;
        QCOMPARE(w->Button_server->text(), QStringLiteral("база на сервере"));
        fill(w, db, user);
        // Enter in a server box tries the server (not the default "Создать пустую").
        w->Edit_user->setFocus();
        QTest::keyClick(w->Edit_user, Qt::Key_Return);
        QVERIFY2(!w->isVisible(), qPrintable(w->Label_msg->text()));
    });
    const firststart::Start s = firststart::desktopStart();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(s.connection, conninfo(db, user));
    QCOMPARE(s.directory, firststart::serverWorkDirectory());
    QCOMPARE(userSettings().value(QStringLiteral("database/connection")).toString(), conninfo(db, user));
    QCOMPARE(firststart::rememberedDirectory(), QString());

    // The next desktop start goes to the server without a window.
    test::ModalScript again;
    QCOMPARE(firststart::desktopStart().connection, conninfo(db, user));
    VERIFY_MODAL(again);
}

void TestServerStart::badServerRefusedNotRemembered_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("said"); // parts of the message shown in the window
    QTest::newRow("no such database") << "missing" << "" << QStringList{"Не удалось соединиться", "mervano_nowhere"};
    QTest::newRow("no tables") << "empty" << "" << QStringList{"нет таблиц программы", "mervano-init --server"};
    QTest::newRow("no server there") << "down" << "" << QStringList{"Не удалось соединиться", "/nonexistent"};
    QTest::newRow("port not a number") << "good" << "54x" << QStringList{"Порт сервера — число от 1 до 65535."};
}

void TestServerStart::badServerRefusedNotRemembered()
{
    SKIP_WITHOUT_SERVER();
    QFETCH(QString, which);
    QFETCH(QString, port);
    QFETCH(QStringList, said);
    const QString db = which == QLatin1String("missing") ? QStringLiteral("mervano_nowhere")
                                                          : firm(which == QLatin1String("empty"));
    QString shown;
    test::ModalScript modal;
    test::DialogScript dialogs;
    modal.onAny([&](ui::Form* f) {
        auto* w = firstStart(f);
        if (!w)
            return;
        fill(w, db, part(QStringLiteral("user")));
        if (which == QLatin1String("down"))
            w->Edit_host->setText(QStringLiteral("/nonexistent"));
        if (!port.isEmpty())
            w->Edit_port->setText(port);
        QTest::mouseClick(w->Button_server, Qt::LeftButton);
        QVERIFY(w->isVisible()); // the choice stays open
        shown = w->Label_msg->text();
        QTest::mouseClick(w->Button_exit, Qt::LeftButton);
    });
    const firststart::Start s = firststart::desktopStart();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    for (const QString& p : said)
        QVERIFY2(shown.contains(p), qPrintable(shown));
    if (which != QLatin1String("good"))
        QVERIFY2(shown.contains(QStringLiteral("база «%1»").arg(db)), qPrintable(shown));
    QCOMPARE(s.connection, QString());
    QCOMPARE(s.directory, QString());
    QVERIFY(!userSettings().contains(QStringLiteral("database/connection")));
}

void TestServerStart::passwordAskedAgainKeptInMemoryOnly()
{
    SKIP_WITHOUT_SERVER();
    const QString db = firm();
    const QString secret = QStringLiteral("Пароль-%1-xyz").arg(QCoreApplication::applicationPid());
    // Members of mervano_password are asked a password by the test cluster.
    const QString user = role(QStringLiteral("LOGIN PASSWORD '%1' IN ROLE mervano_password").arg(secret));
    db::server::grantTo(db::server::withDatabase(admin(), db), store::schema(), user);

    test::ModalScript modal;
    test::DialogScript dialogs;
    dialogs.input(QStringLiteral("не тот")).input(secret);
    modal.onAny([&](ui::Form* f) {
        if (auto* w = firstStart(f)) {
            fill(w, db, user);
            QTest::mouseClick(w->Button_server, Qt::LeftButton);
            QVERIFY2(!w->isVisible(), qPrintable(w->Label_msg->text()));
        }
    });
    const firststart::Start s = firststart::desktopStart();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(s.connection, conninfo(db, user));
    QCOMPARE(dialogs.requests().size(), 2);
    for (const ui::dlg::Request& r : dialogs.requests()) {
        QVERIFY(r.masked);
        QVERIFY2(r.text.contains(QStringLiteral("база «%1»").arg(db)), qPrintable(r.text));
        QVERIFY(!r.text.contains(secret));
    }
    QVERIFY2(dialogs.requests().at(0).text.contains(QStringLiteral("требует пароль")), qPrintable(dialogs.requests().at(0).text));
    QVERIFY2(dialogs.requests().at(1).text.contains(QStringLiteral("не принял")), qPrintable(dialogs.requests().at(1).text));

    // Neither the settings file nor this process's environment holds it.
    QSettings settings = userSettings();
    settings.sync();
    QFile file(settings.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    QVERIFY(stored.contains("database"));
    QVERIFY(!stored.contains(secret.toUtf8()));
    QVERIFY(!stored.toLower().contains("password"));
    QFile env(QStringLiteral("/proc/self/environ"));
    QVERIFY(env.open(QIODevice::ReadOnly));
    QVERIFY(!env.readAll().contains(secret.toUtf8()));

    // The start goes on with the password of the run, asking nothing.
    test::DialogScript quiet;
    QCOMPARE(firststart::trialWithPassword(s.connection), QString());
    db::Database::instance().setServer(s.connection);
    db::Query q;
    q.setSql({QStringLiteral("select count(*) from nomen")});
    q.open();
    QCOMPARE(q.value(0).toLongLong(), 0);
    q.close();
    db::Database::instance().closeAll();
    VERIFY_DIALOGS(quiet);

    // Without it, a cancelled box is a message naming the server and the database.
    db::server::forgetPassword();
    test::DialogScript cancelled;
    cancelled.cancelInput();
    const QString why = firststart::trialWithPassword(s.connection);
    VERIFY_DIALOGS(cancelled);
    QVERIFY2(why.contains(QStringLiteral("требует пароль роли «%1»").arg(user)), qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("база «%1»").arg(db)), qPrintable(why));
}

void TestServerStart::missingDatabaseNotTakenForRefusedPassword_data()
{
    QTest::addColumn<bool>("right");      // the typed password is the role's
    QTest::addColumn<int>("asked");       // password boxes shown
    QTest::addColumn<QString>("said");    // in the message the trial ends with
    QTest::addColumn<QString>("notSaid");
    QTest::newRow("right password") << true << 1 << "Не удалось соединиться" << "не принял";
    QTest::newRow("wrong password") << false << 2 << "не принял" << "Не удалось соединиться";
}

void TestServerStart::missingDatabaseNotTakenForRefusedPassword()
{
    SKIP_WITHOUT_SERVER();
    QFETCH(bool, right);
    QFETCH(int, asked);
    QFETCH(QString, said);
    QFETCH(QString, notSaid);
    const QString secret = QStringLiteral("Пароль-%1-abc").arg(QCoreApplication::applicationPid());
    const QString user = role(QStringLiteral("LOGIN PASSWORD '%1' IN ROLE mervano_password").arg(secret));
    const QString db = QStringLiteral("mervano_nowhere");

    test::DialogScript dialogs;
    dialogs.input(right ? secret : QStringLiteral("не тот"));
    if (!right)
        dialogs.cancelInput();
    const QString why = firststart::trialWithPassword(conninfo(db, user));
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.requests().size(), asked);
    QVERIFY2(why.contains(said), qPrintable(why));
    QVERIFY2(!why.contains(notSaid), qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("база «%1»").arg(db)), qPrintable(why));
    QVERIFY(!db::server::hasPassword());
}

void TestServerStart::serviceName()
{
    SKIP_WITHOUT_SERVER();
    const QString db = firm();
    const QString file = QDir(scratch_.path()).filePath(QStringLiteral("pg_service.conf"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QString port = part(QStringLiteral("port"));
    if (!port.isEmpty())
        port = QStringLiteral("port=%1\n").arg(port);
    f.write(QStringLiteral("[firm]\nhost=%1\n%2user=%3\ndbname=%4\n")
                .arg(part(QStringLiteral("host")), port, part(QStringLiteral("user")), db)
                .toUtf8());
    f.close();
    qputenv("PGSERVICEFILE", QFile::encodeName(file));
    test::DialogScript dialogs;
    QCOMPARE(firststart::trialWithPassword(QStringLiteral("service=firm")), QString());
    const QString why = firststart::trialWithPassword(QStringLiteral("service=nosuch"));
    qunsetenv("PGSERVICEFILE");
    QVERIFY2(why.contains(QStringLiteral("nosuch")), qPrintable(why));
    VERIFY_DIALOGS(dialogs);
}

void TestServerStart::groupRoleWorksTablesButNoDdl()
{
    SKIP_WITHOUT_SERVER();
    const QString db = name("rights");
    db::server::createDatabase(admin(), db);
    databases_ << db;
    const QString owner = db::server::withDatabase(admin(), db);
    const QString group = role(QStringLiteral("NOLOGIN"));
    const QString tools = QCoreApplication::applicationDirPath();
    const Run made = run(tools + QStringLiteral("/mervano-init"),
                         {"--server", owner, "--demo", "--grant", group}, scratch_.path());
    QVERIFY2(made.code == 0, qPrintable(made.err));
    const Run noRole = run(tools + QStringLiteral("/mervano-init"),
                           {"--server", owner, "--grant", "mervano_nosuch_role"}, scratch_.path());
    QCOMPARE(noRole.code, 1);
    QVERIFY2(noRole.err.contains(QStringLiteral("На сервере нет роли «mervano_nosuch_role»")), qPrintable(noRole.err));
    const QString keeper = role(QStringLiteral("LOGIN IN ROLE %1").arg(group));
    const QString asKeeper = conninfo(db, keeper);

    // The storekeeper may not make the tables, and is told so.
    const Run init = run(tools + QStringLiteral("/mervano-init"), {"--server", asKeeper}, scratch_.path());
    QCOMPARE(init.code, 1);
    QVERIFY2(init.err.contains(QStringLiteral("Роли «%1» не разрешено создавать таблицы").arg(keeper)), qPrintable(init.err));

    // ... but works the program's commands: a new item, a receipt with its stock.
    QCOMPARE(firststart::trialWithPassword(asKeeper), QString());
    db::Database::instance().setServer(asKeeper);
    db::Table& items = store::nomenTable();
    items.open();
    items.append();
    items.setString(QStringLiteral("Name"), QStringLiteral("Ящик"));
    items.post();
    const qint64 id = items.asInteger(QStringLiteral("Id"));
    db::Table& receipts = store::prihodTable();
    receipts.open();
    receipts.append();
    receipts.setInteger(QStringLiteral("Nomen_id"), id);
    receipts.setFloat(QStringLiteral("Kolvo"), 7.5);
    receipts.setDate(QStringLiteral("DayPR"), QDate(2003, 8, 1));
    QVERIFY(store::PostWithStock(receipts, id, 7.5));
    QVERIFY(store::DeleteWithStock(receipts, id, -2.5));
    // An issue also moves the office's kept balance, which its trigger writes as this role.
    db::Table& issues = store::rashodTable();
    issues.open();
    issues.append();
    issues.setInteger(QStringLiteral("Nomen_id"), id);
    issues.setFloat(QStringLiteral("Kolvo"), 2);
    issues.setDate(QStringLiteral("DayR"), QDate(2003, 8, 2));
    issues.setString(QStringLiteral("Office"), QStringLiteral("СКЛАД"));
    issues.setString(QStringLiteral("Otchet"), QStringLiteral("РАСХОД"));
    QVERIFY(store::PostWithStock(issues, id, -2));
    items.close();
    receipts.close();
    issues.close();
    db::Database::instance().closeAll();
    QCOMPARE(psql(owner, QStringLiteral("SELECT ostatok FROM nomen WHERE id = %1").arg(id)), QStringLiteral("3"));
    QCOMPARE(psql(owner, QStringLiteral("SELECT kolvo FROM office_bal WHERE nomen_id = %1").arg(id)), QStringLiteral("2"));

    // No DDL: neither a new table nor dropping one.
    db::Database::instance().connect();
    for (const QString& ddl : {QStringLiteral("CREATE TABLE spare (a integer)"), QStringLiteral("DROP TABLE rashod"),
                               QStringLiteral("ALTER TABLE nomen ADD COLUMN extra integer")}) {
        QString refused;
        try {
            db::Database::instance().execRaw(ddl);
        } catch (const db::Error& e) {
            refused = e.message();
        }
        QVERIFY2(refused.contains(QStringLiteral("Нет прав")) || refused.contains(QStringLiteral("must be owner")),
                 qPrintable(ddl + QStringLiteral(": ") + refused));
    }
    db::Database::instance().closeAll();
    db::Database::instance().setServer({});
    QCOMPARE(psql(owner, QStringLiteral("SELECT count(*) FROM pg_tables WHERE tablename IN ('spare', 'rashod')")),
             QStringLiteral("1"));
}

void TestServerStart::startupRefusals_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("role without rights") << "outsider" << QStringList{"не разрешено читать и писать таблицы программы", "mervano-init --grant"};
    QTest::newRow("server down") << "down" << QStringList{"Не удалось соединиться", "сервер «/nonexistent»"};
    QTest::newRow("password in the string") << "password" << QStringList{"Пароль в строке соединения не допускается"};
    QTest::newRow("password in a URI's query") << "uri-query" << QStringList{"Пароль в строке соединения не допускается"};
    QTest::newRow("password in a URI's user part") << "uri-user" << QStringList{"Пароль в строке соединения не допускается"};
    QTest::newRow("service not defined") << "service" << QStringList{"служба «mervano_nosuch»", "нет в файле служб"};
}

void TestServerStart::startupRefusals()
{
    SKIP_WITHOUT_SERVER();
    QFETCH(QString, which);
    QFETCH(QStringList, said);
    const QString db = firm();
    QString info = conninfo(db, part(QStringLiteral("user")));
    if (which == QLatin1String("outsider"))
        info = conninfo(db, role(QStringLiteral("LOGIN")));
    else if (which == QLatin1String("down"))
        info = db::server::conninfoOf(QStringLiteral("/nonexistent"), {}, db, {});
    else if (which == QLatin1String("uri-query"))
        info = QStringLiteral("postgresql:///%1?host=%2&password=secret").arg(db, part(QStringLiteral("host")));
    else if (which == QLatin1String("uri-user"))
        info = QStringLiteral("postgres://%1:secret@/%2?host=%3").arg(part(QStringLiteral("user")), db, part(QStringLiteral("host")));
    else if (which == QLatin1String("service"))
        info = QStringLiteral("service=mervano_nosuch");
    else
        info += QStringLiteral(" password=secret");
    QTemporaryDir cwd;
    const Run r = run(QStringLiteral(MERVANO_BIN), {"--server", info}, cwd.path());
    QCOMPARE(r.code, 1);
    for (const QString& p : said)
        QVERIFY2(r.err.contains(p), qPrintable(r.err));
    if (!which.contains(QLatin1String("uri")) && which != QLatin1String("password") && which != QLatin1String("service"))
        QVERIFY2(r.err.contains(QStringLiteral("база «%1»").arg(db)), qPrintable(r.err));
    QVERIFY(!r.err.contains(QLatin1String("secret")));
}

// Where a directory copy shows its folder, a copy on a server names the server, the
// database and the role it works as: the folder it runs in holds none of the firm's data.
void TestServerStart::mainWindowNamesServer()
{
    SKIP_WITHOUT_SERVER();
    const QString db = firm();
    const QString user = role(QStringLiteral("LOGIN"));
    db::server::grantTo(db::server::withDatabase(admin(), db), store::schema(), user);
    db::Database::instance().setServer(conninfo(db, user));
    test::DialogScript dialogs;
    TForm1 w;
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(w.Label7->text(), QStringLiteral("база данных на сервере:"));
    const QString place = QStringLiteral("сервер «%1», база «%2», пользователь «%3»")
                              .arg(part(QStringLiteral("host")), db, user);
    QCOMPARE(w.Label_start_dir->text(), place);
    QCOMPARE(w.Label_start_dir->accessibleName(), place);
    db::Database::instance().closeAll();
}

// An older database without the trigram indexes: a storekeeper's copy says who can
// make them and leaves the tables alone, the owner's copy makes them beside its work.
void TestServerStart::olderDatabaseGetsItsTrigramIndexes()
{
    SKIP_WITHOUT_SERVER();
    const QString db = firm();
    const QString owner = db::server::withDatabase(admin(), db);
    const QString user = role(QStringLiteral("LOGIN"));
    db::server::grantTo(owner, store::schema(), user);
    const QString count = QStringLiteral("SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                                         "WHERE c.relname LIKE '%\\_trgm' AND i.indisvalid");
    const QString all = psql(owner, count);
    QVERIFY2(all.toInt() >= 2, qPrintable(all));
    QCOMPARE(psql(owner, QStringLiteral("DO $$DECLARE n text; BEGIN FOR n IN SELECT relname FROM pg_class WHERE "
                                        "relname LIKE '%\\_trgm' AND relkind = 'i' LOOP EXECUTE 'DROP INDEX ' || n; "
                                        "END LOOP; END$$")),
             QString());
    db::Database& d = db::Database::instance();
    d.setServer(conninfo(db, user));
    d.fields(QStringLiteral("nomen")); // connected
    const QString notice = d.takeNotice();
    QVERIFY2(notice.contains(QStringLiteral("нет индексов для поиска по части слова"))
                 && notice.contains(QStringLiteral("mervano-init --server … --grant РОЛЬ")),
             qPrintable(notice));
    QCOMPARE(d.takeNotice(), QString());
    d.closeAll();
    QCOMPARE(psql(owner, count), QStringLiteral("0"));

    d.setServer(owner);
    d.fields(QStringLiteral("nomen"));
    QCOMPARE(d.takeNotice(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(psql(owner, count), all, 60000);
    d.closeAll();
}

// An older database without the indexes only a server has: a storekeeper's copy
// reads it by the plain statements and says nothing, --grant makes them.
void TestServerStart::olderDatabaseGetsItsServerIndexes()
{
    SKIP_WITHOUT_SERVER();
    const QString db = firm();
    const QString owner = db::server::withDatabase(admin(), db);
    const QString user = role(QStringLiteral("LOGIN"));
    db::server::grantTo(owner, store::schema(), user);
    QStringList names;
    for (const db::TableDef& t : store::schema().tables)
        for (const db::IndexDef& i : t.indexes)
            if (i.serverOnly)
                names << i.name.toLower();
    QVERIFY(names.size() >= 2);
    const QString count = QStringLiteral("SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                                         "WHERE c.relname IN ('%1') AND i.indisvalid")
                              .arg(names.join(QStringLiteral("', '")));
    QCOMPARE(psql(owner, count), QString::number(names.size()));
    QCOMPARE(psql(owner, QStringLiteral("DROP INDEX %1").arg(names.join(QStringLiteral(", ")))), QString());
    db::Database& d = db::Database::instance();
    d.setServer(conninfo(db, user));
    d.fields(QStringLiteral("nomen"));
    QCOMPARE(d.takeNotice(), QString());
    d.closeAll();
    QCOMPARE(psql(owner, count), QStringLiteral("0"));
    db::server::grantTo(owner, store::schema(), user);
    QCOMPARE(psql(owner, count), QString::number(names.size()));
}

// A run killed during a backup leaves its password file or dump; the next start
// removes them, but not those of a process that still runs.
void TestServerStart::leftoversRemovedAtStart()
{
    QProcess gone;
    gone.start(QStringLiteral(MERVANO_BIN), {QStringLiteral("--version")}); // a process that has ended
    QVERIFY(gone.waitForFinished());
    const qint64 dead = gone.processId() ? gone.processId() : 999999;
    const QDir own(db::pgbackup::privateFolder());
    const QString tmp = QDir::tempPath();
    const QStringList left = {own.filePath(QStringLiteral("mervano-pgpass-%1-aB3dE5").arg(dead)),
                              QDir(tmp).filePath(QStringLiteral("mervano-pgpass-Zq9wX1"))};
    const QString leftDir = own.filePath(QStringLiteral("mervano-dump-%1-Kk2mN8").arg(dead));
    const QString alive = own.filePath(QStringLiteral("mervano-pgpass-%1-Yy7uI6").arg(QCoreApplication::applicationPid()));
    const QString other = own.filePath(QStringLiteral("keep-me"));
    QVERIFY(QDir().mkpath(leftDir));
    for (const QString& f : left + QStringList{leftDir + QStringLiteral("/mervano-server.pgdump"), alive, other}) {
        QFile file(f);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(f));
        file.write("*:*:*:*:secret\n");
    }
    QTemporaryDir cwd;
    const Run r = run(QStringLiteral(MERVANO_BIN),
                      {"--server", db::server::conninfoOf(QStringLiteral("/nonexistent"), {}, QStringLiteral("x"), {})},
                      cwd.path());
    QCOMPARE(r.code, 1);
    for (const QString& f : left + QStringList{leftDir})
        QVERIFY2(!QFileInfo::exists(f), qPrintable(f));
    QVERIFY(QFileInfo::exists(alive));
    QVERIFY(QFileInfo::exists(other));
    QVERIFY(QFile::remove(alive));
    QVERIFY(QFile::remove(other));
    // Windows keeps the folder private through the profile's access list, not mode bits.
    if (!support::kWindows)
        QCOMPARE(QFileInfo(own.path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
}

int main(int argc, char** argv)
{
    // The settings file and the default data directory go to a scratch home.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("PGPASSWORD");
    support::keepUserSettingsIn(QDir(home.path()).filePath(QStringLiteral("settings")));
    QApplication app(argc, argv);
    TestServerStart t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_server_start.moc"

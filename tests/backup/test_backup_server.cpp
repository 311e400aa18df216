// The backup window on a firm's database on a PostgreSQL server (MERVANO_TEST_PG):
// dumps, restores into new databases, and archives crossing between a server and
// a data directory. pg_dump and pg_restore run through wrappers that record what
// each child was given (on Linux; Windows runs copies of the real ones).
#include "app/f1.h"
#include "backup/packerp.h"
#include "backup/select_dir.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/pg/backup.h"
#include "platform/db/pg/connect.h"
#include "platform/db/server.h"
#include "store/tables.h"
#include "support/datadir.h"
#include "support/dialog_script.h"
#include "support/files.h"
#include "support/modal_script.h"
#include "support/settings_file.h"
#include "support/codepages.h"
#include "support/host.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using ui::dlg::No;
using ui::dlg::Yes;

namespace {

// One distinctive string serves as the server password, so finding it in a recorded command line
// or environment proves a leak.
const QByteArray kSecret = "Pw9SecretQz";

// The password the window holds for this run. The Windows cluster listens on TCP and
// checks it, so there it is the cluster's own, from its password file.
QByteArray secret()
{
    if (!support::kWindows)
        return kSecret;
    QFile f(qEnvironmentVariable("PGPASSFILE"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readLine().trimmed().split(':').value(4);
}

// Empty when the variable is not set; initTestCase() skips the run on that.
QString admin()
{
    return qEnvironmentVariable("MERVANO_TEST_PG");
}

using test::readFile;
using test::writeFile;

// The code stays -1 for a child that crashed or was killed, so comparing with 0 catches that too.
struct Run {
    int code = -1;
    QString out;
};

Run run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            support::textOf(p.readAllStandardOutput() + p.readAllStandardError())};
}

// The server's own client programs: Debian's, or those on the Windows PATH.
QString pgTool(const QString& name)
{
    return support::kWindows ? QStandardPaths::findExecutable(name)
                             : u"/usr/lib/postgresql/15/bin/"_s + name;
}

Run psql(const QString& conninfo, const QString& sql)
{
    return run(pgTool(u"psql"_s),
               {u"-XtAq"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s, u"-d"_s, conninfo, u"-c"_s, sql});
}

// This test's databases: other tests make and drop their own on the same cluster at once.
QStringList databases()
{
    // The underscore after the process id matters: for process 12 the prefix mervano_bk12_ does
    // not match mervano_bk123_1, which belongs to another run.
    const QString prefix = u"mervano_bk%1_"_s.arg(QCoreApplication::applicationPid());
    QStringList names = psql(admin(), u"SELECT datname FROM pg_database ORDER BY 1"_s)
                            .out.split(u'\n', Qt::SkipEmptyParts);
    return names.filter(QRegularExpression(u"^"_s + QRegularExpression::escape(prefix)));
}

QString bin(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(support::exeName(name));
}

// Every row of the three tables and the lists where the engine now points, as text.
QStringList contents()
{
    // Each row becomes one string, the table name and then the columns in schema order, joined by
    // "|". Directory and server yield the same form, so lists taken from either can be compared
    // with each other.
    QStringList out;
    db::Database& d = db::Database::instance();
    for (const db::TableDef& t : store::schema().tables) {
        QStringList cols;
        for (const db::FieldDef& f : t.fields)
            cols << f.name;
        // Ordering by Id makes the result independent of the order in which rows are stored, which
        // a dump and restore need not keep.
        db::Statement st =
            d.prepare(u"SELECT %1 FROM %2 ORDER BY Id"_s.arg(cols.join(u','), t.name), true);
        while (st.step()) {
            QStringList row{t.name};
            // Nulls get a mark of their own, so a null that turned into an empty string shows up
            // as a difference.
            for (int c = 0; c < cols.size(); ++c)
                row << (st.isNull(c) ? u"<null>"_s : st.columnValue(c).toString());
            out << row.join(u'|');
        }
    }
    return out;
}

// The lists as a data directory keeps them, or as the server does.
QStringList lists(const QString& dir = {})
{
    QStringList out;
    for (const QString& name : db::pgbackup::listFileNames()) {
        if (!dir.isEmpty()) {
            out << name + u": "_s + QString::fromLatin1(readFile(QDir(dir).filePath(name)).toHex());
            continue;
        }
        db::Statement st = db::Database::instance().prepare(
            u"SELECT content FROM mervano_lists WHERE name = '%1' ORDER BY name"_s.arg(name), true);
        QString text;
        if (st.step())
            text = st.columnText(0);
        QByteArray bytes;
        if (!text.isEmpty())
            for (const QString& line : text.split(u'\n'))
                bytes += support::toCodePage(line, 1251) + "\r\n";
        out << name + u": "_s + QString::fromLatin1(bytes.toHex());
    }
    return out;
}

} // namespace

class TestBackupServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void serverBackupRestoresIntoNewDatabase();
    void directoryAndServerArchivesCross();
    void badInput_data();
    void badInput();

private:
    // A new database with the demo data set; its connection string.
    QString demoDatabase();
    QString backupThroughWindow(const QString& name, QStringList* messages = nullptr);
    // Restores `archive` on the server through the window, opened by `opener` or
    // else at once; the messages shown, and the questions asked in `questions`.
    QStringList restoreOnServer(const QString& archive, int switchAnswer,
                                QPushButton* opener = nullptr, QStringList* questions = nullptr);

    // Holds the wrappers, their logs and the archives; replacing the pointer in init() deletes the
    // previous test's directory.
    std::unique_ptr<QTemporaryDir> tmp_;
    QString wrappers_;
    // Counts on across tests and is not reset, so a name is not used twice within one run.
    int made_ = 0;
};

void TestBackupServer::initTestCase()
{
    // A skip here keeps the test functions from running at all, so they may rely on admin() being
    // set.
    if (admin().isEmpty())
        QSKIP("MERVANO_TEST_PG is not set: no PostgreSQL server");
    QVERIFY(QFileInfo(bin(u"mervano-archiver"_s)).isExecutable());
    store::declareTables();
    Form_packer = new TForm_packer;
    Form_select_dir = new TForm_select_dir;
}

void TestBackupServer::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    // Each client program is a wrapper that writes down its arguments, its
    // environment and the password file it was given, then runs the real one.
    wrappers_ = tmp_->filePath(u"bin"_s);
    QVERIFY(QDir().mkpath(wrappers_));
    for (const QString& name : {u"pg_dump"_s, u"pg_restore"_s}) {
        if (support::kWindows) {
            // No shell there to record the calls: the real programs, where a case can take them away.
            QVERIFY2(QFile::copy(pgTool(name), QDir(wrappers_).filePath(support::exeName(name))),
                     qPrintable(pgTool(name)));
            continue;
        }
        const QString path = QDir(wrappers_).filePath(name);
        writeFile(path, (u"#!/bin/sh\n"
                         "{ echo CALL %1; tr '\\0' ' ' < /proc/$$/cmdline; echo; "
                         "tr '\\0' '\\n' < /proc/$$/environ; echo; } >> '%2/calls.log'\n"
                         "if [ -n \"$PGPASSFILE\" ]; then echo \"$PGPASSFILE $(stat -c %a "
                         "\"$PGPASSFILE\") $(cat \"$PGPASSFILE\")\" >> '%2/passfiles.log'; fi\n"
                         "exec /usr/lib/postgresql/15/bin/%1 \"$@\"\n"_s)
                            .arg(name, tmp_->path())
                            .toUtf8());
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    db::pgbackup::setProgramDirectory(wrappers_);
    db::server::setPassword(QString::fromUtf8(secret()));
    test::DialogScript quiet;
    Form_packer->Edit1->setText(u"kvob"_s);
}

void TestBackupServer::cleanup()
{
    // Connections go first: PostgreSQL refuses to drop a database while a session is open on it.
    db::Database::instance().closeAll();
    db::pgbackup::setProgramDirectory({});
    db::server::forgetPassword();
    // The callback set by the crossing test holds a reference to a local variable of that test, so
    // it must not stay installed.
    backup::setEndProgram(nullptr);
    proc::setStartSeam(nullptr);
    // Databases made by a restore are caught as well, since their names begin with the source
    // database's name and so carry the same prefix.
    for (const QString& name : databases())
        db::server::dropDatabase(admin(), name);
    // The role can go only after the databases, because PostgreSQL will not drop a role that still
    // has rights on objects.
    psql(admin(), u"DROP ROLE IF EXISTS mervano_bk_group%1"_s.arg(QCoreApplication::applicationPid()));
}

void TestBackupServer::cleanupTestCase()
{
    db::Database::instance().setServer({});
}

QString TestBackupServer::demoDatabase()
{
    const QString name = u"mervano_bk%1_%2"_s.arg(QCoreApplication::applicationPid()).arg(++made_);
    db::server::createDatabase(admin(), name);
    const QString conninfo = db::server::withDatabase(admin(), name);
    // A failed fill is only logged and the connection string is returned all the same; the log
    // then explains why the caller's checks fail.
    const Run r = run(bin(u"mervano-init"_s), {u"--server"_s, conninfo, u"--demo"_s});
    if (r.code != 0)
        qWarning("%s", qPrintable(r.out));
    return conninfo;
}

QString TestBackupServer::backupThroughWindow(const QString& name, QStringList* messages)
{
    const QString path = tmp_->filePath(name);
    test::DialogScript dialogs;
    dialogs.file(path);
    test::ModalScript modal;
    // The click must be registered before showModal(), which does not return until the form is
    // closed.
    modal.on<TForm_packer>(Form_packer,
                           [](TForm_packer* w) { QTest::mouseClick(w->Button1, Qt::LeftButton); });
    Form_packer->showModal();
    // The checks sit in a lambda without a result because test macros leave with a bare return,
    // which would not compile in a function returning a string. A failure is recorded, and the
    // function still returns its path.
    [&] {
        VERIFY_MODAL(modal);
        VERIFY_DIALOGS(dialogs);
    }();
    if (messages)
        *messages = dialogs.messages();
    return path;
}

QStringList TestBackupServer::restoreOnServer(const QString& archive, int switchAnswer,
                                              QPushButton* opener, QStringList* questions)
{
    test::DialogScript dialogs;
    dialogs.file(archive).answer(Yes);
    if (switchAnswer)
        dialogs.answer(switchAnswer);
    test::ModalScript modal;
    modal.on<TForm_packer>(Form_packer,
                           [](TForm_packer* w) { QTest::mouseClick(w->Button3, Qt::LeftButton); });
    if (opener)
        QTest::mouseClick(opener, Qt::LeftButton);
    else
        Form_packer->showModal();
    [&] {
        VERIFY_MODAL(modal);
        VERIFY_DIALOGS(dialogs);
    }();
    if (questions)
        for (const ui::dlg::Request& q : dialogs.requests())
            if (q.kind == ui::dlg::Kind::Question)
                *questions << q.text;
    return dialogs.messages();
}

void TestBackupServer::serverBackupRestoresIntoNewDatabase()
{
    const QString source = demoDatabase();
    db::Database& d = db::Database::instance();
    d.setServer(source);
    const QStringList before = contents();
    const QStringList beforeLists = lists();
    QVERIFY(before.size() > 100);

    QStringList messages;
    const QString archive = backupThroughWindow(u"server.7z"_s, &messages);
    QCOMPARE(messages, QStringList{u"архив записан:\n"_s + archive});
    // The archive holds the dump alone, under its password.
    const Run listing = run(QStandardPaths::findExecutable(u"7zz"_s),
                            {u"l"_s, u"-slt"_s, u"-ba"_s, archive}, "kvob\n");
    QCOMPARE(listing.out.split(u'\n').filter(u"Path = "_s),
             QStringList{u"Path = "_s + QLatin1String(db::pgbackup::kDumpFile)});

    const QString dbName = source.section(u'\'', -2, -2);
    const QString expected = dbName + u"_"_s + QDate::currentDate().toString(u"yyyyMMdd"_s);
    // No settings file yet, umask 022: the one the switch makes may hold the archive
    // password, so it is the user's alone.
    const test::NoSettingsFile none;

    // Declined switch: the new database is there, this copy stays where it was.
    QStringList shown = restoreOnServer(archive, No);
    QCOMPARE(shown, QStringList{});
    QVERIFY2(databases().contains(expected), qPrintable(databases().join(u' ')));
    QCOMPARE(d.server(), source);
    QCOMPARE(none.modes(), u"file none, folder none"_s);

    // A second restore, from the main window, takes the next free name and switches
    // over; the main window then names the database it works on now.
    TForm1 main;
    QVERIFY2(main.Label_start_dir->text().contains(u"база «%1»"_s.arg(dbName)),
             qPrintable(main.Label_start_dir->text()));
    QStringList asked;
    shown = restoreOnServer(archive, Yes, main.Button_arhiv, &asked);
    // The window, opened with every table let go, still names the database it leaves alone.
    QVERIFY2(asked.value(0).contains(u"не изменится: сервер «"_s)
                 && asked.value(0).contains(u"база «%1»"_s.arg(dbName)),
             qPrintable(asked.value(0)));
    const QString second = db::server::withDatabase(source, expected + u"_2"_s);
    QCOMPARE(d.server(), second);
    QVERIFY2(main.Label_start_dir->text().startsWith(d.serverPlace() + u", пользователь «"_s),
             qPrintable(main.Label_start_dir->text()));
    QVERIFY2(d.serverPlace().contains(u"база «%1_2»"_s.arg(expected)), qPrintable(d.serverPlace()));
    QCOMPARE(shown, QStringList{u"программа работает с новой базой данных: "_s + d.serverPlace()});
    if (!support::kWindows) // no mode bits there: the profile's own rights keep it
        QCOMPARE(none.modes(), u"file 600, folder 700"_s);
    QCOMPARE(proc::userSettings().value(QLatin1String(backup::kConnectionSetting)).toString(), second);
    QCOMPARE(contents(), before);
    QCOMPARE(lists(), beforeLists);
    // Identity ids go on after the restored ones.
    QCOMPARE(psql(second, u"SELECT nextval(pg_get_serial_sequence('nomen', 'id')) > max(id) FROM nomen"_s).out.trimmed(),
             u"t"_s);

    // The password reached the children only through their password files, gone now.
    MERVANO_SKIP_ON_WINDOWS("the children's arguments and environment are recorded by shell wrappers reading /proc");
    const QByteArray calls = readFile(tmp_->filePath(u"calls.log"_s));
    QVERIFY(calls.contains("CALL pg_dump"));
    QVERIFY(calls.contains("CALL pg_restore"));
    QVERIFY(calls.contains("--format=custom"));
    QVERIFY(!calls.contains(kSecret));
    QVERIFY(!calls.contains("PGPASSWORD"));
    // The connection goes by the environment: argv names no server, database or user.
    const QList<QByteArray> lines = calls.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].startsWith("CALL "))
            QVERIFY2(!QString::fromUtf8(lines[i + 1]).contains(QRegularExpression(u"dbname=\\S|host=|user=|mervano_bk"_s)),
                     lines[i + 1].constData());
    QVERIFY(calls.contains("PGDATABASE=mervano_bk"));
    // The dump lies in the user's own folder until the archiver has it.
    QVERIFY2(calls.contains("--file=" + QFile::encodeName(db::pgbackup::privateFolder()) + "/mervano-dump-"),
             calls.constData());
    const QStringList passfiles = QString::fromUtf8(readFile(tmp_->filePath(u"passfiles.log"_s)))
                                      .split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(passfiles.size(), 3); // the dump and the two restores
    for (const QString& line : passfiles) {
        const QStringList parts = line.split(u' ');
        QCOMPARE(parts.value(1), u"600"_s);
        QCOMPARE(parts.value(2), u"*:*:*:*:"_s + QString::fromLatin1(kSecret));
        QVERIFY2(!QFileInfo::exists(parts.value(0)), qPrintable(parts.value(0)));
        QVERIFY2(parts.value(0).startsWith(db::pgbackup::privateFolder() + u'/'), qPrintable(parts.value(0)));
    }
}

void TestBackupServer::directoryAndServerArchivesCross()
{
    db::Database& d = db::Database::instance();
    // A data directory with the demo data, archived as a directory.
    QTemporaryDir dataDir;
    const QString data = dataDir.filePath(u"data"_s);
    QCOMPARE(run(bin(u"mervano-init"_s), {data, u"--demo"_s}).code, 0);
    // The server is cleared before the directory is set, so that contents() reads the data files.
    d.setServer({});
    d.setDirectory(data);
    const QStringList dirRows = contents();
    const QStringList dirLists = lists(data);
    const QString dirArchive = backupThroughWindow(u"dir.7z"_s);
    QVERIFY(QFileInfo::exists(dirArchive));

    // Directory archive -> a new database on the server, with the rights that the
    // storekeepers' group has on the one in use.
    const QString serverDb = demoDatabase();
    const QString group = u"mervano_bk_group%1"_s.arg(QCoreApplication::applicationPid());
    QCOMPARE(psql(admin(), u"DROP ROLE IF EXISTS %1; CREATE ROLE %1 NOLOGIN"_s.arg(group)).code, 0);
    // The rights are granted in the database now in use, not in the one to be restored. A
    // directory archive brings no server rights, so they can reach the new database only by being
    // taken from this one.
    QCOMPARE(psql(serverDb, u"GRANT SELECT, INSERT, UPDATE, DELETE ON nomen, prihod, rashod, mervano_lists TO %1"_s
                                .arg(group))
                 .code,
             0);
    d.setServer(serverDb);
    QStringList shown = restoreOnServer(dirArchive, Yes);
    QCOMPARE(shown.size(), 1);
    QVERIFY(d.server() != serverDb);
    QCOMPARE(contents(), dirRows);
    QCOMPARE(lists(), dirLists);
    QCOMPARE(psql(d.server(), u"SELECT bool_and(has_table_privilege('%1', t, 'SELECT, INSERT, UPDATE, DELETE')) "
                              "FROM unnest(ARRAY['nomen', 'prihod', 'rashod', 'mervano_lists']) t"_s
                                  .arg(group))
                 .out.trimmed(),
             u"t"_s);

    // Server archive -> a new data directory, through the directory picker.
    const QStringList serverRows = contents();
    const QString serverArchive = backupThroughWindow(u"srv.7z"_s);
    d.setServer({});
    d.setDirectory(data);
    const QString target = dataDir.filePath(u"copy"_s);
    QVERIFY(QDir().mkpath(target));
    // The seam reports a successful start without starting anything, and the callback below only
    // counts, so the test process carries on.
    proc::setStartSeam([](const QString&, const QStringList&, const QString&) { return true; });
    int ended = 0;
    backup::setEndProgram([&] { ++ended; });
    {
        test::DialogScript dialogs;
        // The first Yes leads to the directory picker; the case further down answers No there and
        // then Yes, which restores over the working directory.
        dialogs.file(serverArchive).answer(Yes).answer(No).answer(No);
        test::ModalScript modal;
        modal.on<TForm_packer>(Form_packer,
                               [](TForm_packer* w) { QTest::mouseClick(w->Button3, Qt::LeftButton); });
        // The picker opens while the packer form is still modal, so its handler has to be
        // registered beforehand too.
        modal.on<TForm_select_dir>(Form_select_dir, [&](TForm_select_dir* w) {
            w->setDirectory(target);
            QTest::mouseClick(w->Button_ok, Qt::LeftButton);
        });
        Form_packer->showModal();
        VERIFY_MODAL(modal);
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(dialogs.messages(), QStringList{});
    }
    // Both lists are sorted before comparing, and equality works in both directions: a missing
    // table file fails, and so does a leftover dump.
    QStringList files = QDir(target).entryList(QDir::Files);
    files.sort();
    QStringList want = db::pgbackup::listFileNames();
    for (const db::TableDef& t : store::schema().tables)
        want << t.fileName;
    want.sort();
    QCOMPARE(files, want); // tables and lists, no dump left behind
    d.setDirectory(target);
    QCOMPARE(contents(), serverRows);
    // The lists went from directory to server and back, so any loss in encoding or line ends would
    // show here against the first reading.
    QCOMPARE(lists(target), dirLists);

    // And over a working directory: its tables become the server's.
    QTemporaryDir otherDir;
    const QString other = otherDir.filePath(u"w"_s);
    // Made without the demo data, so rows found here afterwards can only come from the archive;
    // the empty contents() below confirms the starting point.
    QCOMPARE(run(bin(u"mervano-init"_s), {other}).code, 0);
    d.setDirectory(other);
    QCOMPARE(contents(), QStringList{});
    {
        test::DialogScript dialogs;
        dialogs.file(serverArchive).answer(No).answer(Yes);
        test::ModalScript modal;
        modal.on<TForm_packer>(Form_packer,
                               [](TForm_packer* w) { QTest::mouseClick(w->Button3, Qt::LeftButton); });
        Form_packer->showModal();
        VERIFY_MODAL(modal);
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(dialogs.messages(), QStringList{u"требуется перезапуск программы \n нажмите OK"_s});
    }
    // Closes the tables so that the next read opens the replaced files afresh rather than using
    // handles on the old ones.
    d.closeAll();
    QCOMPARE(contents(), serverRows);
}

void TestBackupServer::badInput_data()
{
    // `kind` selects the way the fault is set up in badInput(), and `expected` is a fragment the
    // shown message must contain. The two pg_dump rows fail while backing up, the other three
    // while restoring.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wrong archive password") << u"password"_s << u"неверный пароль"_s;
    QTest::newRow("dump of another format version") << u"version"_s << u"другой версии формата"_s;
    QTest::newRow("role may not create databases") << u"role"_s << u"не разрешено создавать базы данных"_s;
    QTest::newRow("pg_dump missing") << u"missing"_s << u"не найдена программа pg_dump"_s;
    QTest::newRow("pg_dump failing") << u"failing"_s << u"Не удалось выгрузить базу данных"_s;
}

void TestBackupServer::badInput()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    db::Database& d = db::Database::instance();
    const QString source = demoDatabase();
    d.setServer(source);
    const QString dbName = source.section(u'\'', -2, -2);

    if (kind == u"missing"_s || kind == u"failing"_s) {
        if (kind == u"missing"_s) {
            QVERIFY(QFile::remove(QDir(wrappers_).filePath(support::exeName(u"pg_dump"_s))));
        } else {
            MERVANO_SKIP_ON_WINDOWS("the failing pg_dump is a shell script");
            writeFile(QDir(wrappers_).filePath(u"pg_dump"_s), "#!/bin/sh\necho 'pg_dump: error: boom' >&2\nexit 1\n");
        }
        QStringList messages;
        const QString archive = backupThroughWindow(u"bad.7z"_s, &messages);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith(u"архив не записан!\n"_s), qPrintable(messages[0]));
        QVERIFY2(messages[0].contains(expected), qPrintable(messages[0]));
        if (kind == u"failing"_s)
            QVERIFY2(messages[0].contains(u"база «%1»"_s.arg(dbName)), qPrintable(messages[0]));
        QVERIFY(!QFileInfo::exists(archive));
        return;
    }

    QString archive;
    if (kind == u"version"_s) {
        // A dump whose format version is not the program's, archived by hand.
        QCOMPARE(psql(source, u"UPDATE mervano_format SET version = version + 1"_s).code, 0);
        const QString stage = tmp_->filePath(u"stage"_s);
        QVERIFY(QDir().mkpath(stage));
        QCOMPARE(run(pgTool(u"pg_dump"_s),
                     {u"--format=custom"_s, u"--file="_s + QDir(stage).filePath(QLatin1String(db::pgbackup::kDumpFile)),
                      u"--dbname="_s + source}).code,
                 0);
        QCOMPARE(psql(source, u"UPDATE mervano_format SET version = version - 1"_s).code, 0);
        archive = tmp_->filePath(u"version.7z"_s);
        QProcess p;
        p.setWorkingDirectory(stage);
        p.start(QStandardPaths::findExecutable(u"7zz"_s),
                {u"a"_s, u"-t7z"_s, u"-mhe=on"_s, u"-p"_s, archive, QLatin1String(db::pgbackup::kDumpFile)});
        p.waitForStarted();
        p.write("kvob\n");
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
    } else {
        archive = backupThroughWindow(u"good.7z"_s);
    }
    if (kind == u"password"_s) {
        test::DialogScript quiet;
        Form_packer->Edit1->setText(u"other"_s);
    }
    if (kind == u"role"_s) {
        const QString role = u"mervano_bk_clerk%1"_s.arg(QCoreApplication::applicationPid());
        QCOMPARE(psql(admin(), u"DROP ROLE IF EXISTS %1; CREATE ROLE %1 LOGIN NOCREATEDB PASSWORD '%2'"_s.arg(role, QString::fromUtf8(secret()))).code, 0);
        d.setServer(source + u" user=%1"_s.arg(role));
    }
    const QStringList before = databases();
    const QStringList shown = restoreOnServer(archive, 0);
    if (kind == u"role"_s) {
        d.setServer(source);
        d.closeAll();
        psql(admin(), u"DROP ROLE IF EXISTS mervano_bk_clerk%1"_s.arg(QCoreApplication::applicationPid()));
    }
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith(u"восстановление не удалось!\n"_s), qPrintable(shown[0]));
    QVERIFY2(shown[0].contains(expected), qPrintable(shown[0]));
    if (kind != u"password"_s)
        QVERIFY2(shown[0].contains(u"база «%1»"_s.arg(dbName)), qPrintable(shown[0]));
    // Nothing half-made: no new database is left, this copy stays where it was.
    QCOMPARE(databases(), before);
    QCOMPARE(d.server(), source);
}

int main(int argc, char** argv)
{
    // The connection setting lives in the user's configuration: use a private one.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    support::keepUserSettingsIn(config.path()); // Windows keeps it in the profile instead
    QApplication app(argc, argv);
    TestBackupServer t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_backup_server.moc"

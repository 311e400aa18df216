/*
 * Clicks through the backup window and the directory picker with scripted answers, on tables in a
 * temporary directory and with the 7zz program itself, then compares messages, archive contents
 * and directory snapshots. The two windows are made once and shared by the tests, while init()
 * gives each test a new working directory, a second directory for archives and targets, and the
 * default password. Program starts and the end of the program are caught by two hooks that record
 * into started_ and ended_, so a restore can be followed to its end without leaving the test. A
 * dialog script and a modal script have to be in place before showModal(), because the clicks and
 * answers happen inside that call.
 */
#include "backup/packerp.h"
#include "backup/select_dir.h"
#include "platform/db/database.h"
#include "platform/process/settings.h"
#include "platform/process/start.h"
#include "store/tables.h"
#include "support/datadir.h"
#include "support/dialog_script.h"
#include "support/files.h"
#include "support/host.h"
#include "support/modal_script.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;
using ui::dlg::No;
using ui::dlg::Yes;

namespace {

// The full text of the refusal, compared whole: the password box shows it on a bad change, and
// both buttons show it when pressed with a bad password.
const QString kBadPassword = u"плохой пароль!\nдопускаются Символы a..z; A..Z; 0..9"_s;

using test::randomBytes;
using test::readFile;
using test::writeFile;

// The three tables; the item table holds rows that were deleted, so a pack shrinks it.
void makeTables(const QString& dir)
{
    // QCOMPARE returns from this helper alone when it fails. The test is marked as failed, but the
    // caller goes on with its next line.
    QCOMPARE(support::makeTables(dir), QString());
    QStringList fill{u"BEGIN"_s};
    // "%1" stands twice in the statement, so one arg() fills both places: row 7 gets Artikul 'A7'
    // and Ostatok 7. The second arg() then puts 140 letters into Name to give the file some bulk.
    for (int i = 0; i < 400; ++i)
        fill << u"INSERT INTO nomen(Artikul, Name, Ostatok) VALUES('A%1', '%2', %1)"_s.arg(i).arg(
            QString(140, u'я'));
    // Ostatok runs from 0 to 399, so the delete leaves the rows 0, 1 and 2; that is the 3 expected
    // by the backup test. It runs after COMMIT, when the file has already been written with 400
    // rows.
    fill << u"COMMIT"_s << u"DELETE FROM nomen WHERE Ostatok >= 3"_s;
    support::mustExec(QDir(dir).filePath(u"nomen.DB"_s), fill);
}

// The count is expected to arrive as a Double. A value of another type gives -1, which can't equal
// a real count, so a failed read is not mistaken for an empty table.
int rowCount(const QString& file, const QString& table)
{
    const QVariant n = support::readFromFile(file, u"SELECT count(*) FROM "_s + table);
    return n.typeId() == QMetaType::Double ? n.toInt() : -1;
}

// Every file below `dir` with its bytes.
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    // Keys are paths relative to `dir`, so snapshots of two different directories can be compared
    // with each other: a restored copy must equal the directory that was archived.
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A directory has no bytes to compare, so it gets a fixed marker. A folder that was left
        // behind or is missing then shows up as a difference, even when it is empty.
        files[QDir(dir).relativeFilePath(path)] =
            it.fileInfo().isFile() ? readFile(path) : QByteArray("<dir>");
    }
    return files;
}

// The exit code is -1 unless the program ended normally, so a crash can't pass for success, which
// is 0.
struct SevenZip {
    int exitCode = -1;
    QString out;
};

// Runs 7-Zip and hands it `input` on its standard input, which is how the helpers here give it the
// password. The program is looked up in the PATH of the moment, so a test that changes PATH has to
// put it back before using this.
SevenZip sevenZip(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(QStandardPaths::findExecutable(u"7zz"_s), args);
    p.waitForStarted();
    p.write(input);
    // Closing the channel gives 7-Zip an end of input, so a further prompt can't leave it waiting
    // for text.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            support::textOf(p.readAllStandardOutput())};
}

QStringList archiveNames(const QString& archive, const QByteArray& password)
{
    // "-slt" prints one "Path = name" line per entry, and "-ba" drops the header, which would add
    // the archive's own path. The prefix is 7 characters long, so "Path = nomen.DB" yields
    // "nomen.DB". An archive whose names are encrypted gives an empty list for a wrong password.
    const SevenZip r = sevenZip({u"l"_s, u"-slt"_s, u"-ba"_s, archive}, password + '\n');
    QStringList names;
    for (const QString& line : r.out.split(u'\n'))
        if (line.startsWith(u"Path = "_s))
            names << line.mid(7);
    names.sort();
    return names;
}

// An archive of the directory's tables and lists but rashod.DB.
QString partialArchive(const QString& dir, const QString& archive)
{
    // "-p" without a value makes 7-Zip read the password from its input. The files are given by
    // full path but stored under their bare names, so they restore straight into the target. An
    // empty return tells the caller that no archive was made.
    const SevenZip r = sevenZip({u"a"_s, u"-p"_s, archive, dir + u"/nomen.DB"_s,
                                 dir + u"/prihod.DB"_s, dir + u"/strani.txt"_s},
                                "kvob\n");
    return r.exitCode == 0 ? archive : QString();
}

// The processes started below this one, with what another user could read of them.
struct ProcInfo {
    QString name;
    QByteArray cmdline;
    QByteArray environment;
};

// Works in two passes: first the parent of each running process is noted, then each process is
// followed upwards to see whether it descends from this one. Grandchildren count too, because
// 7-Zip may be started by the archiver and not by the test.
QList<ProcInfo> descendants()
{
    QHash<qint64, qint64> parent;
    const QStringList pids = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool ok = false;
        // /proc also holds directories that are not processes, such as "sys"; a name that is not a
        // number is skipped.
        const qint64 id = pid.toLongLong(&ok);
        if (!ok)
            continue;
        const QByteArray stat = readFile(u"/proc/%1/stat"_s.arg(pid));
        // The line reads "pid (name) state parent ...", and the name may itself contain blanks and
        // brackets, so the fields are counted from the last ')'. From "12 (a b) S 7 0" the rest is
        // "S 7 0", and fields[1] is the parent, 7. An empty read has no ')' and is passed over.
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1)
            parent[id] = fields[1].toLongLong();
    }
    QList<ProcInfo> out;
    for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
        // Climbs from parent to parent until it meets this process, process 1, or a parent that is
        // not in the map, which reads as 0. The processes were not all read at one instant, so the
        // chain may be inconsistent; 16 steps bound the climb.
        qint64 p = it.value();
        for (int depth = 0; depth < 16 && p > 1 && p != getpid(); ++depth)
            p = parent.value(p, 0);
        if (p != getpid() || it.key() == getpid())
            continue;
        ProcInfo info;
        info.cmdline = readFile(u"/proc/%1/cmdline"_s.arg(it.key()));
        info.environment = readFile(u"/proc/%1/environ"_s.arg(it.key()));
        // The arguments are separated by zero bytes, so the text before the first one is the
        // program as it was started, and its last path component is the name looked for later,
        // such as "7zz".
        info.name = QFileInfo(QString::fromLocal8Bit(info.cmdline.left(info.cmdline.indexOf('\0'))))
                        .fileName();
        // A process that has ended but is not yet collected has an empty command line, and there
        // is nothing in it to check.
        if (!info.cmdline.isEmpty())
            out << info;
    }
    return out;
}

// One call of the start hook: what would have been run, with which arguments and in which
// directory.
struct Started {
    QString program;
    QStringList args;
    QString workDir;
};

} // namespace

// Qt Test runs the slots in the order declared here. initTestCase() runs once before them, and
// init() and cleanup() run around each test and around each row of a test with data, so a row can
// spoil its directory without touching the next one.
class TestBackup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void isValidArchivePassword_data();
    void isValidArchivePassword();
    void archiveNameForDate_data();
    void archiveNameForDate();
    void commandLines();

    void passwordBoxChecksEveryChange();
    void passwordDefaultIsASetting();

    void backupDeletesTemporariesPacksAndArchives();
    void backupReplacesAnExistingArchiveOnlyWhenDone();
    void backupCancelledAtSaveDialog();
    void undeletableTemporaryFileAndUnpackableTables();
    void refusals();

    void restoreIntoNewDirectory();
    void restoreIntoNewDirectoryStartsTheCopysProgram();
    void restoreIntoNewDirectoryCancelledInPicker();
    void restoreIntoNewDirectoryGuardsTheTarget();
    void lockFilesStayOutOfBackupsAndRestores();
    void restoreIntoNewDirectoryWithoutATable();
    void restoreOverWorkingDirectory();
    void restoreOverWorkingDirectoryFailureKeepsData_data();
    void restoreOverWorkingDirectoryFailureKeepsData();

    void passwordOnlyThroughPipesWhileResponsive();

    void directoryPicker();

private:
    // A restore into `target` as the user makes it: "восстановить", then the directory
    // chosen in the picker and OK.
    void restoreInto(const QString& target)
    {
        // The two steps nest: the click on Button3 opens the picker, and the picker's step runs
        // before that click returns. The caller must already hold a dialog script with the archive
        // file and the answers queued, since the questions come up in the same call.
        test::ModalScript modal;
        modal.on<TForm_packer>(
            Form_packer, [](TForm_packer* w) { QTest::mouseClick(w->Button3, Qt::LeftButton); });
        modal.on<TForm_select_dir>(Form_select_dir, [&](TForm_select_dir* w) {
            w->setDirectory(target);
            QTest::mouseClick(w->Button_ok, Qt::LeftButton);
        });
        Form_packer->showModal();
        VERIFY_MODAL(modal);
    }

    // Makes an archive of the working directory through the window.
    QString backupThroughWindow(const QString& name);

    // work_ is the directory the program works on; outside_ takes archives and restore targets, so
    // that they don't become part of the next backup. init() replaces both, which also deletes the
    // directories of the test before.
    std::unique_ptr<QTemporaryDir> work_;
    std::unique_ptr<QTemporaryDir> outside_;
    // Written by the hooks set in init(): the programs that would have been started, and how many
    // times this program was told to end.
    QList<Started> started_;
    int ended_ = 0;
};

void TestBackup::initTestCase()
{
    // If a check fails here, Qt Test runs none of the test functions, so a missing tool is
    // reported once and not as a row of puzzling failures. The archiver is expected beside the
    // test's own executable.
    QVERIFY2(!QStandardPaths::findExecutable(u"7zz"_s).isEmpty(), "7zz (package 7zip) is needed");
    QVERIFY(QFileInfo(QDir(QCoreApplication::applicationDirPath()).filePath(support::exeName(u"mervano-archiver"_s)))
                .isExecutable());
    // Both windows live through the whole run and keep their state between tests, which is why
    // init() sets the password box again. A test that needs a window in its first state makes its
    // own.
    Form_packer = new TForm_packer;
    Form_select_dir = new TForm_select_dir;
}

void TestBackup::init()
{
    work_ = std::make_unique<QTemporaryDir>();
    outside_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid() && outside_->isValid());
    makeTables(work_->path());
    writeFile(work_->filePath(u"strani.txt"_s), "Россия\r\n");
    writeFile(work_->filePath(u"nomen.ini"_s), "100\r\n");
    // Closing comes before the change of directory, so that no table of the directory just
    // replaced stays open behind the new one.
    db::Database::instance().closeAll();
    db::Database::instance().setDirectory(work_->path());
    {
        // Setting the text runs the check of the password box, so a script stands ready for a
        // message. The previous test may have left another password in the box.
        test::DialogScript quiet;
        Form_packer->Edit1->setText(u"kvob"_s);
    }
    started_.clear();
    ended_ = 0;
    // Answering true reports the start as successful, so the window carries on as it would after a
    // real start. The hook captures `this` and is taken away again in cleanup().
    proc::setStartSeam([this](const QString& p, const QStringList& a, const QString& w) {
        started_.append({p, a, w});
        return true;
    });
    backup::setEndProgram([this] { ++ended_; });
}

void TestBackup::cleanup()
{
    // Both hooks point into this object and must not outlive the test. The tables are closed here
    // because the next init() deletes the directory they lie in.
    proc::setStartSeam(nullptr);
    backup::setEndProgram(nullptr);
    db::Database::instance().closeAll();
}

void TestBackup::isValidArchivePassword_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // An empty password is accepted, and the command lines below show what becomes of it: a bare
    // "-hp".
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("default") << u"kvob"_s << true;
    QTest::newRow("all three ranges") << u"azAZ09"_s << true;
    // The password is joined unquoted to "-hp" on the command line, so a blank would end the
    // switch and turn the rest into a further argument.
    QTest::newRow("blank") << u"kv ob"_s << false;
    QTest::newRow("Cyrillic") << u"пароль"_s << false;
    // "ö" is a letter to Unicode, so a check built on QChar::isLetter() would let it through. This
    // row and the Cyrillic one hold the rule to the plain Latin letters.
    QTest::newRow("Latin with diacritic") << u"kvöb"_s << false;
    QTest::newRow("switch-like") << u"a-b"_s << false;
    QTest::newRow("quote") << u"a\"b"_s << false;
    // The six characters from here on are the direct neighbours of the three ranges: '@' and '['
    // enclose A..Z, '`' and '{' enclose a..z, '/' and ':' enclose 0..9. A bound that is off by one
    // lets one of them pass.
    QTest::newRow("just past the ranges") << u"@"_s << false;
    QTest::newRow("just past the ranges 2") << u"["_s << false;
    QTest::newRow("just past the ranges 3") << u"`"_s << false;
    QTest::newRow("just past the ranges 4") << u"{"_s << false;
    QTest::newRow("just past the ranges 5") << u"/"_s << false;
    QTest::newRow("just past the ranges 6") << u":"_s << false;
    // The bad character comes last, so a check that stops after the first characters would miss
    // it.
    QTest::newRow("bad last") << u"kvob\t"_s << false;
}

void TestBackup::isValidArchivePassword()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(backup::IsValidArchivePassword(text), valid);
}

void TestBackup::archiveNameForDate_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("name");
    // The day has no leading zero, the month is three small English letters whatever the language
    // of the program, and the year has two digits. The year 2000 must give "00", which the
    // February row checks.
    QTest::newRow("5 August 2003") << QDate(2003, 8, 5) << u"5aug03"_s;
    QTest::newRow("25 December 1999") << QDate(1999, 12, 25) << u"25dec99"_s;
    QTest::newRow("1 January 2010") << QDate(2010, 1, 1) << u"1jan10"_s;
    QTest::newRow("every month") << QDate(2024, 5, 31) << u"31may24"_s;
    QTest::newRow("february") << QDate(2000, 2, 29) << u"29feb00"_s;
    QTest::newRow("september") << QDate(2021, 9, 9) << u"9sep21"_s;
}

void TestBackup::archiveNameForDate()
{
    QFETCH(QDate, date);
    QFETCH(QString, name);
    QCOMPARE(backup::ArchiveNameForDate(date), name);
    QCOMPARE(backup::ArchiveFileNameForDate(date), name + u".7z"_s);
}

void TestBackup::commandLines()
{
    // The texts are compared to the last blank, double blanks included. Paths stand in quotes
    // because they may contain blanks; the password needs none, because the rule checked above
    // admits only letters and digits.
    QCOMPARE(backup::BackupCommandLine(u"/home/u/5aug03.7z"_s, u"kvob"_s),
             u"mervano-archiver  a \"/home/u/5aug03.7z\" *.*   -hpkvob"_s);
    QCOMPARE(backup::BackupCommandLine(u"/a.7z"_s, QString()),
             u"mervano-archiver  a \"/a.7z\" *.*   -hp"_s);
    // The target gets a trailing slash inside its quotes, which marks it as a directory in the
    // command.
    QCOMPARE(backup::RestoreNewDirCommandLine(u"/home/u/5aug03.7z"_s, u"/home/u/Вост Прогр"_s,
                                              u"kvob"_s),
             u"mervano-archiver  x \"/home/u/5aug03.7z\" *.*  \"/home/u/Вост Прогр/\"  -hpkvob"_s);
    QCOMPARE(backup::StartRestoredCommandLine(u"/home/u/Вост Прогр"_s),
             u"\"/home/u/Вост Прогр/mervano\""_s);
    // Over the working directory the masks restrict what is extracted, and "-o+" stands for
    // overwriting. The restore into a new directory takes "*.*" and carries no such switch.
    QCOMPARE(
        backup::RestoreWorkDirCommandLine(u"/home/u/5aug03.7z"_s, u"/opt/sklad"_s, u"kvob"_s),
        u"mervano-archiver  x \"/home/u/5aug03.7z\" *.ini *.txt *.db *.mb   \"/opt/sklad/\" -o+ -hpkvob"_s);
    QCOMPARE(backup::RestoreWorkDirCommandLine(u"/a.7z"_s, u"/w"_s, QString()),
             u"mervano-archiver  x \"/a.7z\" *.ini *.txt *.db *.mb   \"/w/\" -o+ -hp"_s);
    QCOMPARE(backup::RestartCommandLine(u"/opt/sklad"_s), u"/opt/sklad/mervano"_s);
    // A blank would split the unquoted path.
    QCOMPARE(backup::RestartCommandLine(u"/opt/my sklad"_s), u"\"/opt/my sklad/mervano\""_s);
}

void TestBackup::passwordBoxChecksEveryChange()
{
    test::DialogScript dialogs;
    Form_packer->Edit1->clear();                     // empty is valid
    QTest::keyClicks(Form_packer->Edit1, u"kv o"_s); // the blank and each change after it
    QCOMPARE(dialogs.messages(), (QStringList{kBadPassword, kBadPassword}));
    // A click on the label gives the verdict on the text as it stands, "Error" or "ok", without a
    // change to the box.
    QTest::mouseClick(Form_packer->Label1, Qt::LeftButton);
    QCOMPARE(dialogs.messages().last(), u"Error"_s);
    QTest::keyClick(Form_packer->Edit1, Qt::Key_Backspace); // "kv "
    QTest::keyClick(Form_packer->Edit1, Qt::Key_Backspace); // "kv": valid, no message
    // The four are: two from typing the blank and the "o", the "Error" of the label, and one for
    // "kv " after the first Backspace. The second Backspace leaves "kv", which is valid and adds
    // nothing.
    QCOMPARE(dialogs.messages().size(), 4);
    QTest::mouseClick(Form_packer->Label1, Qt::LeftButton);
    QCOMPARE(dialogs.messages().last(), u"ok"_s);
    Form_packer->Edit1->clear();
    QTest::mouseClick(Form_packer->Label1, Qt::LeftButton);
    QCOMPARE(dialogs.messages().last(), u"ok"_s);
    QCOMPARE(Form_packer->Edit1->echoMode(), QLineEdit::Password);
    VERIFY_DIALOGS(dialogs);
}

void TestBackup::passwordDefaultIsASetting()
{
    // The setting file lives under the test's own configuration directory.
    QSettings settings = proc::userSettings();
    // This check comes before anything is removed or written: if the settings lay elsewhere, the
    // lines below would change the real configuration of the person who runs the test. Both paths
    // are brought to forward slashes, or the comparison could fail on Windows over the separators
    // alone.
    QVERIFY2(QDir::fromNativeSeparators(settings.fileName())
                 .startsWith(QDir::fromNativeSeparators(qEnvironmentVariable("XDG_CONFIG_HOME"))),
             qPrintable(settings.fileName()));
    settings.remove(u"backup/archivePassword"_s);
    settings.sync();
    {
        // A window made now is needed, because the shared one was built before the setting changed
        // and init() has since put its own text in the box.
        TForm_packer fresh;
        QCOMPARE(fresh.Edit1->text(), u"kvob"_s);
    }
    settings.setValue(u"backup/archivePassword"_s, u"Zz9"_s);
    // sync() writes the value to the file, so that the window made next can read it and the bytes
    // taken below are the final ones.
    settings.sync();
    const QByteArray file = readFile(settings.fileName());
    {
        TForm_packer fresh;
        QCOMPARE(fresh.Edit1->text(), u"Zz9"_s);
        test::DialogScript dialogs;
        fresh.Edit1->setText(u"other"_s);
    }
    // Nothing writes the box back.
    QCOMPARE(readFile(settings.fileName()), file);
    settings.remove(u"backup/archivePassword"_s);
}

// The name must bring its ".7z": the window adds the extension to a bare name, and the path
// returned here would then not be that of the archive. It leaves the working directory packed, so
// a snapshot meant to equal the archive has to be taken after this call.
QString TestBackup::backupThroughWindow(const QString& name)
{
    const QString path = outside_->filePath(name);
    test::DialogScript dialogs;
    dialogs.file(path);
    test::ModalScript modal;
    modal.on<TForm_packer>(Form_packer,
                           [](TForm_packer* w) { QTest::mouseClick(w->Button1, Qt::LeftButton); });
    Form_packer->showModal();
    // The check macros contain a plain `return;`, which a function returning a QString can't have,
    // so they sit in a lambda. A failed check leaves the lambda, and the path is returned all the
    // same.
    [&] {
        VERIFY_MODAL(modal);
        VERIFY_DIALOGS(dialogs);
        // Compared with the last message, because complaints about tables that could not be packed
        // may come before it.
        QCOMPARE(dialogs.messages().last(), u"архив записан:\n"_s + path);
    }();
    return path;
}

void TestBackup::backupDeletesTemporariesPacksAndArchives()
{
    const QDir work(work_->path());
    for (const QString& t : {u"_qsq1.mb"_s, u"DEL2.MB"_s, u"a._df"_s, u" b.~pas"_s, u"_QSQ3.DB"_s})
        writeFile(work.filePath(t), "temporary");
    // Differs from the temporary " b.~pas" by the missing leading blank, so it must survive and be
    // found in the archive.
    writeFile(work.filePath(u"x.~pas"_s), "no leading blank: not a temporary file");
    writeFile(work.filePath(u"broken.db"_s),
              "this is not a table file at all, no no no no no no no no no");
    // Taken before the backup, while the file still has the room of the 397 deleted rows.
    const qint64 nomenBefore = QFileInfo(work.filePath(u"nomen.DB"_s)).size();

    QStringList captions;
    // The window title tells the progress, so recording its changes gives the order in which the
    // tables are packed.
    auto conn = connect(Form_packer, &QWidget::windowTitleChanged, this,
                        [&](const QString& t) { captions << t; });
    const QString path = outside_->filePath(u"copy"_s); // no extension: ".7z" is added
    test::DialogScript dialogs;
    dialogs.file(path);
    test::ModalScript modal;
    modal.on<TForm_packer>(Form_packer,
                           [](TForm_packer* w) { QTest::mouseClick(w->Button1, Qt::LeftButton); });
    Form_packer->showModal();
    disconnect(conn);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);

    // The save dialog as the window asks it.
    const ui::dlg::Request save = dialogs.requests().value(1);
    // This is the second request: the message about broken.db comes first, because packing is done
    // before the save dialog opens. value(1) gives an empty request if there is none, and the
    // comparison then fails without a crash.
    QCOMPARE(save.kind, ui::dlg::Kind::SaveFile);
    QCOMPARE(save.title, u"Выберите место куда упаковать Базу"_s);
    QCOMPARE(save.defaultText, backup::ArchiveFileNameForDate(QDate::currentDate()));

    QCOMPARE(dialogs.messages(), (QStringList{u"не удалось упаковать broken.db"_s,
                                              u"архив записан:\n"_s + path + u".7z"_s}));
    QCOMPARE(captions, (QStringList{u" упаковка broken.db"_s, u" упаковка history.DB"_s,
                                    u" упаковка invent.DB"_s, u" упаковка nomen.DB"_s,
                                    u" упаковка prihod.DB"_s, u" упаковка rashod.DB"_s,
                                    u" упаковка завершена"_s}));
    // The captions above list the tables in order of name, the damaged one included, and _QSQ3.DB
    // is absent from them: the temporary files are deleted before the packing begins.
    QCOMPARE(Form_packer->windowTitle(), u" упаковка завершена"_s);

    // Temporaries gone, the table packed with its live rows, everything else archived.
    for (const QString& t : {u"_qsq1.mb"_s, u"DEL2.MB"_s, u"a._df"_s, u" b.~pas"_s, u"_QSQ3.DB"_s})
        QVERIFY2(!QFileInfo::exists(work.filePath(t)), qPrintable(t));
    QVERIFY(QFileInfo(work.filePath(u"nomen.DB"_s)).size() < nomenBefore / 2);
    QCOMPARE(rowCount(work.filePath(u"nomen.DB"_s), u"nomen"_s), 3);
    // Read after the backup, so it is what the directory holds once the temporaries are gone. The
    // archive must have the same names, broken.db among them: a table that can't be packed is
    // still archived.
    QStringList expected = work.entryList(QDir::Files | QDir::Hidden);
    expected.sort();
    QCOMPARE(archiveNames(path + u".7z"_s, "kvob"), expected);
    QVERIFY(expected.contains(u"x.~pas"_s));

    // A second run packs what exists at that time.
    support::mustExec(work.filePath(u"extra.db"_s), {u"CREATE TABLE t(x)"_s});
    // With broken.db gone and extra.db new, the captions show that the list of tables is read
    // again for this run and not kept from the first.
    QFile::remove(work.filePath(u"broken.db"_s));
    captions.clear();
    conn = connect(Form_packer, &QWidget::windowTitleChanged, this,
                   [&](const QString& t) { captions << t; });
    backupThroughWindow(u"second.7z"_s);
    disconnect(conn);
    QCOMPARE(captions, (QStringList{u" упаковка extra.db"_s, u" упаковка history.DB"_s,
                                    u" упаковка invent.DB"_s, u" упаковка nomen.DB"_s,
                                    u" упаковка prihod.DB"_s, u" упаковка rashod.DB"_s,
                                    u" упаковка завершена"_s}));
}

void TestBackup::backupReplacesAnExistingArchiveOnlyWhenDone()
{
    const QString path = outside_->filePath(u"old.7z"_s);
    QTemporaryDir oldData;
    writeFile(oldData.filePath(u"old.txt"_s), "from an older backup");
    QProcess p;
    p.setWorkingDirectory(oldData.path());
    // The old archive gets the same password and encrypted names, so 7-Zip could well add to it.
    // If the backup updated an existing file in place, old.txt would still be listed at the end.
    p.start(QStandardPaths::findExecutable(u"7zz"_s),
            {u"a"_s, u"-p"_s, u"-mhe=on"_s, path, u"old.txt"_s});
    p.waitForStarted();
    p.write("kvob\n");
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished() && p.exitCode() == 0);
    const QByteArray old = readFile(path);

    // Without 7-Zip the backup fails and says so; the old archive stays as it was.
    const QByteArray savedPath = qgetenv("PATH");
    // PATH now names a directory that holds only the archive, so 7zz can't be found there.
    qputenv("PATH", outside_->path().toLocal8Bit());
    {
        test::DialogScript dialogs;
        dialogs.file(path);
        test::ModalScript modal;
        modal.on<TForm_packer>(
            Form_packer, [](TForm_packer* w) { QTest::mouseClick(w->Button1, Qt::LeftButton); });
        Form_packer->showModal();
        // PATH is put back before the checks, because a failing check leaves the function and the
        // tests after it would find no 7zz.
        qputenv("PATH", savedPath);
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.messages().first().startsWith(u"архив не записан!\n"_s),
                 qPrintable(dialogs.messages().first()));
        QVERIFY2(dialogs.messages().first().contains(u"7zz"_s),
                 qPrintable(dialogs.messages().first()));
    }
    QCOMPARE(readFile(path), old);

    // A backup that works replaces it; nothing of the old archive is mixed in.
    backupThroughWindow(u"old.7z"_s);
    const QStringList names = archiveNames(path, "kvob");
    QVERIFY(!names.contains(u"old.txt"_s));
    QVERIFY(names.contains(u"nomen.DB"_s));
}

void TestBackup::backupCancelledAtSaveDialog()
{
    writeFile(work_->filePath(u"_qsq9.db"_s), "temporary");
    const qint64 nomenBefore = QFileInfo(work_->filePath(u"nomen.DB"_s)).size();
    test::DialogScript dialogs;
    // Cancelling does not undo the steps before the dialog: the temporary file stays deleted and
    // the table stays packed. What must not happen is a message or a file in the other directory.
    dialogs.cancelFile();
    test::ModalScript modal;
    modal.on<TForm_packer>(Form_packer,
                           [](TForm_packer* w) { QTest::mouseClick(w->Button1, Qt::LeftButton); });
    Form_packer->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList{});
    QVERIFY(!QFileInfo::exists(work_->filePath(u"_qsq9.db"_s)));
    QVERIFY(QFileInfo(work_->filePath(u"nomen.DB"_s)).size() < nomenBefore);
    QCOMPARE(
        QDir(outside_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{});
}

void TestBackup::undeletableTemporaryFileAndUnpackableTables()
{
    // Root is not bound by directory permissions, so the failures this test waits for would not
    // occur.
    if (support::runningAsRoot())
        QSKIP("root deletes and writes files in a read-only directory");
    writeFile(work_->filePath(u"_qsq1.mb"_s), "temporary");
    const QFile::Permissions was = QFile::permissions(work_->path());
    // Without write permission on the directory a file in it can't be deleted, whatever the file's
    // own permissions are.
    QVERIFY(QFile::setPermissions(work_->path(), QFile::ReadOwner | QFile::ExeOwner));
    test::DialogScript dialogs;
    dialogs.cancelFile();
    test::ModalScript modal;
    modal.on<TForm_packer>(Form_packer,
                           [](TForm_packer* w) { QTest::mouseClick(w->Button1, Qt::LeftButton); });
    Form_packer->showModal();
    // The permissions come back before the checks, as a failed check would otherwise leave a
    // directory that can't be emptied and removed.
    QFile::setPermissions(work_->path(), was);
    VERIFY_DIALOGS(dialogs);
    // Each failure is told and the backup goes on to the save dialog.
    QCOMPARE(dialogs.messages(),
             (QStringList{u"не удалось стереть временный файл _qsq1.mb"_s,
                          u"не удалось упаковать nomen.DB"_s, u"не удалось упаковать prihod.DB"_s,
                          u"не удалось упаковать rashod.DB"_s}));
    QCOMPARE(dialogs.requests().last().kind, ui::dlg::Kind::SaveFile);
}

void TestBackup::refusals()
{
    // A backup begins by deleting such files, so this one serves as a witness: if it is still
    // there in the later snapshot, the refusal came before the first step.
    writeFile(work_->filePath(u"_qsq9.db"_s), "temporary");
    const QMap<QString, QByteArray> before = snapshot(work_->path());
    // Takes a pointer to a member, so one helper can press either button of the window. Each call
    // opens the window anew and returns when it has closed.
    const auto press = [](QPushButton* TForm_packer::*button) {
        test::ModalScript modal;
        modal.on<TForm_packer>(Form_packer, [button](TForm_packer* w) {
            QTest::mouseClick(w->*button, Qt::LeftButton);
        });
        Form_packer->showModal();
    };
    {
        // A password that could change the command line starts nothing at all.
        test::DialogScript dialogs;
        Form_packer->Edit1->setText(u"kv ob"_s);
        // Setting the bad text has already produced a message of its own. It is dropped here, so
        // the two counted below belong to the two presses.
        dialogs.clear();
        press(&TForm_packer::Button1);
        press(&TForm_packer::Button3);
        QCOMPARE(dialogs.messages(), (QStringList{kBadPassword, kBadPassword}));
        VERIFY_DIALOGS(dialogs);
        Form_packer->Edit1->setText(u"kvob"_s);
    }
    QCOMPARE(snapshot(work_->path()), before);
    {
        // An archive name with a double quote: refused after the dialog.
        test::DialogScript dialogs;
        // Put between quotes on the command line, this name would close them after "a", add a mask
        // of its own and open them again before "b.7z".
        dialogs.file(outside_->filePath(u"a\" *.* \"b.7z"_s));
        press(&TForm_packer::Button1);
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.messages().first().contains(u"двойную кавычку"_s),
                 qPrintable(dialogs.messages().first()));
        // A name that ends in a backslash would swallow the closing quote.
        dialogs.clear();
        dialogs.file(outside_->filePath(u"tail.7z\\"_s));
        press(&TForm_packer::Button1);
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.messages().first().contains(u"недопустимые"_s),
                 qPrintable(dialogs.messages().first()));
        VERIFY_DIALOGS(dialogs);
    }
    QCOMPARE(
        QDir(outside_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{});
    {
        // A chosen directory with a double quote.
        const QString archive = backupThroughWindow(u"q.7z"_s);
        const QString quoted = outside_->filePath(u"dir\"x"_s);
        QVERIFY(QDir().mkpath(quoted));
        test::DialogScript dialogs;
        // One answer is queued, for the question about a new directory. The refusal follows the
        // choice in the picker, so neither the start nor the end of a program is asked about.
        dialogs.file(archive).answer(Yes);
        restoreInto(quoted);
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.messages().first().contains(u"двойную кавычку"_s),
                 qPrintable(dialogs.messages().first()));
        QCOMPARE(QDir(quoted).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{});
    }
    // Covers the whole test: none of the refused requests got as far as starting a program.
    QCOMPARE(started_.size(), 0);
}

void TestBackup::restoreIntoNewDirectory()
{
    const QString archive = backupThroughWindow(u"5aug03.7z"_s);
    // Taken after the backup, because packing rewrites the tables and the archive holds the packed
    // bytes.
    const QMap<QString, QByteArray> saved = snapshot(work_->path());
    const QString target = outside_->filePath(u"Вост Прогр"_s);
    QVERIFY(QDir().mkpath(target));

    test::DialogScript dialogs;
    // The answers are used in the order the window asks: restore into a new directory, start the
    // restored program, end this one. The text beside an answer is the question it must meet.
    dialogs.file(archive)
        .answer(Yes, u"Восстановить данные архива "_s + archive
                         + u"\nв новую (другую) директорию?  \n"_s)
        .answer(Yes, u"запустим восстановленную программу? "_s)
        .answer(Yes, u"завершим работу текущей программы? "_s);
    restoreInto(target);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.requests().first().title, u"выберите Архив для восстановления"_s);
    QCOMPARE(dialogs.requests().first().kind, ui::dlg::Kind::OpenFile);
    QCOMPARE(dialogs.messages(), QStringList{});

    QCOMPARE(snapshot(target), saved);
    // No program in the copy: this program's executable, working on the copy.
    QCOMPARE(started_.size(), 1);
    QCOMPARE(started_[0].program, QCoreApplication::applicationFilePath());
    QCOMPARE(started_[0].args, QStringList{});
    QCOMPARE(started_[0].workDir, target);
    // The third answer was "Yes", so the end of the program was asked for once. The hook only
    // counted it, which is why the test is still running.
    QCOMPARE(ended_, 1);
    // This program still works on its own directory.
    QCOMPARE(db::Database::instance().directory(), work_->path());
}

void TestBackup::restoreIntoNewDirectoryStartsTheCopysProgram()
{
    // The working directory holds the program, so the archive does too.
    writeFile(work_->filePath(u"mervano"_s), "#!/bin/sh\nexit 0\n");
    // The file gets the right to execute, as an installed program has it; a plain file of that
    // name would not stand for a program.
    QVERIFY(QFile::setPermissions(work_->filePath(u"mervano"_s),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString archive = backupThroughWindow(u"withprog.7z"_s);
    const QString target = outside_->filePath(u"copy"_s);
    QVERIFY(QDir().mkpath(target));

    test::DialogScript dialogs;
    dialogs.file(archive).answer(Yes).answer(Yes).answer(No);
    restoreInto(target);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(started_.size(), 1);
    // The counterpart of the test before: here the copy contains a program, so that one is chosen
    // over the executable now running.
    QCOMPARE(started_[0].program, target + u"/mervano"_s);
    QCOMPARE(started_[0].workDir, target);
    QCOMPARE(ended_, 0); // "No": this program goes on
}

void TestBackup::restoreIntoNewDirectoryCancelledInPicker()
{
    const QString archive = backupThroughWindow(u"c.7z"_s);
    const QString target = outside_->filePath(u"never"_s);
    QVERIFY(QDir().mkpath(target));
    test::DialogScript dialogs;
    dialogs.file(archive).answer(Yes);
    test::ModalScript modal;
    modal.on<TForm_packer>(Form_packer,
                           [](TForm_packer* w) { QTest::mouseClick(w->Button3, Qt::LeftButton); });
    modal.on<TForm_select_dir>(Form_select_dir, [&](TForm_select_dir* w) {
        w->setDirectory(target);
        // Button2 closes the picker without a choice. The target was already set in it, so an
        // empty target afterwards shows that the directory shown is not enough and OK is needed.
        QTest::mouseClick(w->Button2, Qt::LeftButton);
    });
    Form_packer->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList{});
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{});
    QCOMPARE(started_.size(), 0);
    QCOMPARE(ended_, 0);
}

void TestBackup::restoreIntoNewDirectoryGuardsTheTarget()
{
    const QString archive = backupThroughWindow(u"g.7z"_s);
    const QString link = outside_->filePath(u"link"_s);
    QVERIFY(QFile::link(work_->path(), link));
    // The folder is needed for the path "/sub/.." below to exist. It is made before the snapshot,
    // so that it doesn't count as a change.
    QVERIFY(QDir(work_->path()).mkdir(u"sub"_s));
    const QMap<QString, QByteArray> saved = snapshot(work_->path());
    const QString other = outside_->filePath(u"other"_s);
    QVERIFY(QDir().mkpath(other));
    writeFile(QDir(other).filePath(u"nomen.DB"_s), "another directory's table");

    // The working directory by any path is refused and the picker stays open; a
    // directory with tables is asked about, and "No" keeps the picker open too.
    const QStringList workPaths = {work_->path(), work_->path() + u"/"_s,
                                   work_->path() + u"/sub/.."_s, link};
    test::DialogScript dialogs;
    // "Yes" goes to the restore into a new directory and "No" to the warning about the tables in
    // `other`. The four refused paths use up no answer, because they bring a message and not a
    // question.
    dialogs.file(archive).answer(Yes).answer(No);
    test::ModalScript modal;
    modal.on<TForm_packer>(Form_packer,
                           [](TForm_packer* w) { QTest::mouseClick(w->Button3, Qt::LeftButton); });
    modal.on<TForm_select_dir>(Form_select_dir, [&](TForm_select_dir* w) {
        for (const QString& p : workPaths) {
            w->setDirectory(p);
            QTest::mouseClick(w->Button_ok, Qt::LeftButton);
            // Still visible after the click means that OK did not accept the directory.
            QVERIFY(w->isVisible());
        }
        w->setDirectory(other);
        QTest::mouseClick(w->Button_ok, Qt::LeftButton);
        QVERIFY(w->isVisible());
        QTest::mouseClick(w->Button2, Qt::LeftButton);
    });
    Form_packer->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    // One message for each of the four spellings. A comparison of the bare text would catch just
    // the first; the others need the slash, the ".." and the link resolved. Each message names the
    // working directory in its usual form.
    QCOMPARE(dialogs.messages().size(), workPaths.size());
    for (const QString& m : dialogs.messages())
        QVERIFY2(m.startsWith(u"Выбрана рабочая директория программы:\n"_s + work_->path()
                              + u"\n"_s),
                 qPrintable(m));
    // Question 0 is the one about the restore itself, so the warning is at index 1. It has to name
    // both the directory and the table found there.
    QCOMPARE(dialogs.questions().size(), 2);
    const QString question = dialogs.questions()[1];
    QVERIFY2(question.contains(other) && question.contains(u"nomen.DB"_s)
                 && question.contains(u"ВНИМАНИЕ"_s),
             qPrintable(question));
    QCOMPARE(dialogs.last().icon, ui::dlg::Icon::Warning);
    QCOMPARE(snapshot(work_->path()), saved);
    QCOMPARE(readFile(QDir(other).filePath(u"nomen.DB"_s)), QByteArray("another directory's table"));
    QCOMPARE(started_.size(), 0);

    // "Yes" to the question: the archive replaces that directory's tables.
    test::DialogScript yes;
    // In order: restore into a new directory, replace the tables found there, don't start the
    // restored program, don't end this one.
    yes.file(archive).answer(Yes).answer(Yes).answer(No).answer(No);
    modal.on<TForm_packer>(Form_packer,
                           [](TForm_packer* w) { QTest::mouseClick(w->Button3, Qt::LeftButton); });
    modal.on<TForm_select_dir>(Form_select_dir, [&](TForm_select_dir* w) {
        w->setDirectory(other);
        QTest::mouseClick(w->Button_ok, Qt::LeftButton);
    });
    Form_packer->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(yes);
    // `saved` was taken after the backup, so its nomen.DB has the bytes the archive carries.
    QCOMPARE(readFile(QDir(other).filePath(u"nomen.DB"_s)), saved.value(u"nomen.DB"_s));
}

void TestBackup::lockFilesStayOutOfBackupsAndRestores()
{
    // The item and receipt tables in exclusive use, as their editors hold them.
    store::nomenTable().open();
    store::prihodTable().open();
    // The lock files appear beside the tables when these are opened. The check below makes sure
    // they are there, since the rest would prove nothing without them. cleanup() closes the tables
    // again.
    const QStringList locks{u"nomen.DB.lck"_s, u"prihod.DB.lck"_s};
    for (const QString& l : locks)
        QVERIFY2(QFileInfo::exists(work_->filePath(l)), qPrintable(l));

    const QString archive = backupThroughWindow(u"locks.7z"_s);
    // The expected names come from the directory itself, less the two locks, so other files that
    // were left out of the archive by mistake would show as well.
    QStringList kept = QDir(work_->path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& l : locks)
        kept.removeOne(l);
    kept.sort();
    QCOMPARE(archiveNames(archive, "kvob"), kept);

    // An archive that carries them, as older backups do: the restore leaves them out.
    const QString older = outside_->filePath(u"older.7z"_s);
    QProcess p;
    p.setWorkingDirectory(work_->path());
    // Made with 7zz directly, since the program's own backup leaves the lock files out. It runs
    // inside the working directory, so the entries get bare names.
    p.start(QStandardPaths::findExecutable(u"7zz"_s),
            QStringList{u"a"_s, u"-mhe=on"_s, u"-p"_s, older, u"nomen.DB"_s, u"prihod.DB"_s,
                        u"rashod.DB"_s}
                + locks);
    p.waitForStarted();
    p.write("kvob\n");
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished() && p.exitCode() == 0);
    // Three tables and two lock files. The count confirms that the locks are in the archive before
    // the restore is expected to drop them.
    QCOMPARE(archiveNames(older, "kvob").size(), 5);

    const QString target = outside_->filePath(u"restored"_s);
    QVERIFY(QDir().mkpath(target));
    test::DialogScript dialogs;
    dialogs.file(older).answer(Yes).answer(No).answer(No);
    restoreInto(target);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList{});
    QCOMPARE(
        QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        (QStringList{u"nomen.DB"_s, u"prihod.DB"_s, u"rashod.DB"_s}));
}

void TestBackup::restoreIntoNewDirectoryWithoutATable()
{
    const QString archive = partialArchive(work_->path(), outside_->filePath(u"partial.7z"_s));
    QVERIFY(!archive.isEmpty());
    const QMap<QString, QByteArray> saved = snapshot(work_->path());
    const QString target = outside_->filePath(u"copy"_s);
    QVERIFY(QDir().mkpath(target));
    test::DialogScript dialogs;
    dialogs.file(archive)
        .answer(Yes)
        .answer(No, u"запустим восстановленную программу? "_s)
        .answer(No, u"завершим работу текущей программы? "_s);
    restoreInto(target);
    VERIFY_DIALOGS(dialogs);
    // Into a new directory the incomplete archive is restored, with a warning that names the
    // table. The same archive is refused over the working directory, where its gaps would harm
    // live data; see the row "archive without a table".
    QCOMPARE(dialogs.messages(), QStringList{u"в архиве не было таблиц rashod.DB: программа в "_s
                                             + target + u" без них не запустится"_s});
    QCOMPARE(snapshot(target),
             (QMap<QString, QByteArray>{{u"nomen.DB"_s, saved[u"nomen.DB"_s]},
                                        {u"prihod.DB"_s, saved[u"prihod.DB"_s]},
                                        {u"strani.txt"_s, saved[u"strani.txt"_s]}}));
    QCOMPARE(snapshot(work_->path()), saved);
}

void TestBackup::restoreOverWorkingDirectory()
{
    const QDir work(work_->path());
    // One file on each side of the masks: "*.mb" is restored over the working directory, while
    // other.dat matches no mask and is in the archive all the same.
    writeFile(work.filePath(u"notes.mb"_s), "memo companion");
    writeFile(work.filePath(u"other.dat"_s), "archived, but not restored over");
    const QString archive = backupThroughWindow(u"1jan10.7z"_s);
    const QMap<QString, QByteArray> saved = snapshot(work_->path());

    // Work goes on after the backup.
    support::mustExec(work.filePath(u"prihod.DB"_s), {u"INSERT INTO prihod(Nomen_id, Kolvo) VALUES(1, 5)"_s});
    // The changes cover the cases a restore can meet: a table and a list that changed, a file that
    // was deleted, a changed file outside the masks, and a file the archive doesn't know.
    writeFile(work.filePath(u"strani.txt"_s), "changed");
    QFile::remove(work.filePath(u"nomen.ini"_s));
    writeFile(work.filePath(u"other.dat"_s), "changed after the backup");
    writeFile(work.filePath(u"new.txt"_s), "not in the archive");

    test::DialogScript dialogs;
    // "No" to the new directory leads to the question about the current one, which must name both
    // the archive and the directory and warn of the loss.
    dialogs.file(archive).answer(No).answer(
        Yes, u"Восстановить данные архива "_s + archive + u"\nв Текущую директорию?  "_s
                 + work_->path() + u"\n ВНИМАНИЕ текущие данные будут утеряны!"_s);
    test::ModalScript modal;
    modal.on<TForm_packer>(Form_packer,
                           [](TForm_packer* w) { QTest::mouseClick(w->Button3, Qt::LeftButton); });
    Form_packer->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    // Request 0 is the file dialog and request 1 the question about a new directory, so the
    // dangerous question is number 2.
    QCOMPARE(dialogs.requests()[2].icon, ui::dlg::Icon::Warning);
    QCOMPARE(dialogs.messages(), QStringList{u"требуется перезапуск программы \n нажмите OK"_s});

    const QMap<QString, QByteArray> now = snapshot(work_->path());
    for (const QString& name : {u"nomen.DB"_s, u"prihod.DB"_s, u"rashod.DB"_s, u"strani.txt"_s,
                                u"nomen.ini"_s, u"notes.mb"_s})
        QVERIFY2(now.value(name) == saved.value(name), qPrintable(name));
    // The row inserted after the backup is gone, so the table is the one from the archive and not
    // a mixture of both.
    QCOMPARE(rowCount(work.filePath(u"prihod.DB"_s), u"prihod"_s), 0);
    QCOMPARE(now.value(u"other.dat"_s), QByteArray("changed after the backup"));
    QCOMPARE(now.value(u"new.txt"_s), QByteArray("not in the archive"));
    // No folder may stay behind in the working directory once the restore is done.
    QCOMPARE(QDir(work_->path()).entryList(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{});

    // Unlike the restore into a new directory, nothing is asked here: after the message the
    // program is started again on the same directory and the running one ends.
    QCOMPARE(started_.size(), 1);
    QCOMPARE(started_[0].program, QCoreApplication::applicationFilePath());
    QCOMPARE(started_[0].workDir, work_->path());
    QCOMPARE(ended_, 1);
}

void TestBackup::restoreOverWorkingDirectoryFailureKeepsData_data()
{
    QTest::addColumn<QString>("kind");
    // The whole of what follows the first line, in Russian; a trailing "*": the
    // names of the damaged files follow.
    QTest::addColumn<QString>("expect");
    // A row gives the way the archive or the setup is spoiled and the reason the user must read.
    // The reasons differ so that the user can tell a wrong password from a broken file or a
    // missing program.
    QTest::newRow("wrong password") << u"password"_s << u"неверный пароль или архив повреждён"_s;
    QTest::newRow("truncated archive")
        << u"truncated"_s << u"архив повреждён или не является архивом 7z"_s;
    QTest::newRow("damaged archive") << u"damaged"_s << u"архив повреждён: не читаются файлы *"_s;
    QTest::newRow("no 7-Zip") << u"no7z"_s
                              << u"не найден 7-Zip (программа 7zz): установите пакет 7zip"_s;
    QTest::newRow("archive of other files")
        << u"foreign"_s << u"в архиве нет файлов по маскам *.ini *.txt *.db *.mb"_s;
    QTest::newRow("archive without a table")
        << u"partial"_s
        << u"архив отвергнут: в нём нет таблицы rashod.DB, а в *"_s;
}

void TestBackup::restoreOverWorkingDirectoryFailureKeepsData()
{
    QFETCH(QString, kind);
    QFETCH(QString, expect);
    // Each row begins with a backup that works, even those that replace the archive afterwards, so
    // 7-Zip and the password are known to be in order before something is spoiled.
    QString archive = backupThroughWindow(u"good.7z"_s);
    QByteArray bytes = readFile(archive);
    if (kind == u"truncated"_s) {
        // A 7z file keeps its index at the end, so cutting off the last third loses it, and the
        // file can no longer be opened as an archive.
        bytes.chop(bytes.size() / 3);
        writeFile(archive, bytes);
    } else if (kind == u"damaged"_s) {
        // Inverting a byte is sure to change it. The 200 bytes start a third of the way in, among
        // the packed data, so the index at the end stays readable and the error can name the files
        // that are damaged.
        for (int i = 0; i < 200; ++i)
            bytes[bytes.size() / 3 + i] = char(~bytes[bytes.size() / 3 + i]);
        writeFile(archive, bytes);
    } else if (kind == u"password"_s) {
        test::DialogScript quiet;
        // "kvob2" obeys the rule for passwords, so it passes the box and fails only at the
        // archive.
        Form_packer->Edit1->setText(u"kvob2"_s);
    } else if (kind == u"foreign"_s) {
        archive = outside_->filePath(u"foreign.7z"_s);
        QTemporaryDir other;
        writeFile(other.filePath(u"photo.jpg"_s), "no table here");
        QCOMPARE(
            sevenZip({u"a"_s, u"-p"_s, archive, other.filePath(u"photo.jpg"_s)}, "kvob\n").exitCode,
            0);
    } else if (kind == u"partial"_s) {
        archive = partialArchive(work_->path(), outside_->filePath(u"partial.7z"_s));
    }
    // Makes the working data differ from the archive. Without it, a restore that overwrote the
    // table and then reported a failure could leave the same bytes and go unnoticed.
    support::mustExec(work_->filePath(u"prihod.DB"_s),
            {u"INSERT INTO prihod(Nomen_id, Kolvo) VALUES(1, 5)"_s});
    const QMap<QString, QByteArray> before = snapshot(work_->path());

    const QByteArray savedPath = qgetenv("PATH");
    // Set after the backup above, which still needs 7-Zip. PATH is put back after the window
    // closes, for the other rows too, where it changes nothing.
    if (kind == u"no7z"_s)
        qputenv("PATH", outside_->path().toLocal8Bit());
    test::DialogScript dialogs;
    dialogs.file(archive).answer(No).answer(Yes);
    test::ModalScript modal;
    modal.on<TForm_packer>(Form_packer,
                           [](TForm_packer* w) { QTest::mouseClick(w->Button3, Qt::LeftButton); });
    Form_packer->showModal();
    qputenv("PATH", savedPath);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages().size(), 1);
    const QString shown = dialogs.messages().first();
    const QString first = u"восстановление не удалось, данные не изменены!\n"_s;
    // chopped(1) takes off the "*". One line break means the reason stays on a single line. The
    // length of `expect` still counts the "*", so at least two characters must follow the fixed
    // part: a message that names no file fails.
    if (expect.endsWith(u'*'))
        QVERIFY2(shown.startsWith(first + expect.chopped(1)) && shown.count(u'\n') == 1
                     && shown.size() > first.size() + expect.size(),
                 qPrintable(shown));
    else
        QCOMPARE(shown, first + expect);
    // The snapshot includes hidden files and folders, so leftovers of the failed attempt would
    // count as a change too.
    QCOMPARE(snapshot(work_->path()), before);
    QCOMPARE(started_.size(), 0);
    QCOMPARE(ended_, 0);
}

void TestBackup::passwordOnlyThroughPipesWhileResponsive()
{
    MERVANO_SKIP_ON_WINDOWS("other processes' arguments and environments are read from /proc");
    const QByteArray secret = "Zq7Secret";
    // 2 << 20 is 2097152 bytes. Random data doesn't compress, so packing and encrypting it takes
    // time. The name ends in ".bin", so the file is neither packed as a table nor matched by the
    // masks of the restore.
    writeFile(work_->filePath(u"bulk.db.bin"_s),
              randomBytes(2 << 20, 3)); // keeps 7-Zip busy for a while
    {
        test::DialogScript quiet;
        Form_packer->Edit1->setText(QString::fromLatin1(secret));
    }
    QSet<QString> seen;
    QStringList leaks;
    int busyTicks = 0, idleTicks = 0;
    bool closeTried = false, closeRefused = false;
    QTimer scan;
    // A timer with interval 0 fires whenever the event loop has nothing else to do, so processes
    // are looked at again and again while the archiver works. If the window blocked the loop,
    // there would be no ticks.
    scan.setInterval(0);
    connect(&scan, &QTimer::timeout, this, [&] {
        (Form_packer->isBusy() && !Form_packer->Button1->isEnabled() ? busyTicks : idleTicks)++;
        if (Form_packer->isBusy() && !closeTried) {
            // Set before the attempt, so the closing is tried once and not on each tick.
            closeTried = true;
            Form_packer->closeWindow();
            closeRefused = Form_packer->isVisible();
        }
        for (const ProcInfo& p : descendants()) {
            // The names are collected even when nothing leaks: an empty list of leaks means
            // something only if the archiver and 7-Zip were really observed, which is checked at
            // the end.
            seen << p.name;
            if (p.cmdline.contains(secret))
                leaks << p.name + u" arguments"_s;
            if (p.environment.contains(secret))
                leaks << p.name + u" environment"_s;
        }
    });
    const QString archive = outside_->filePath(u"secret.7z"_s);
    test::DialogScript dialogs;
    dialogs.file(archive);
    // The script serves two operations in turn. The first file is for the backup; this one is for
    // the restore, with "No" to a new directory and "Yes" to the current one.
    dialogs.file(archive).answer(No).answer(Yes);
    test::ModalScript modal;
    modal.on<TForm_packer>(Form_packer, [&](TForm_packer* w) {
        scan.start();
        // The click returns when the backup is finished, because the window runs the event loop
        // while it waits. That lets the timer fire inside the click, and the window must no longer
        // be busy on the next line.
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        QVERIFY(!w->isBusy());
        QTest::mouseClick(w->Button3, Qt::LeftButton);
        scan.stop();
    });
    Form_packer->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), (QStringList{u"архив записан:\n"_s + archive,
                                              u"требуется перезапуск программы \n нажмите OK"_s}));
    QVERIFY2(seen.contains(u"mervano-archiver"_s),
             qPrintable(QStringList(seen.values()).join(u' ')));
    QVERIFY2(seen.contains(u"7zz"_s), qPrintable(QStringList(seen.values()).join(u' ')));
    QCOMPARE(leaks, QStringList{});
    QVERIFY(busyTicks > 0); // the event loop ran while the archiver worked
    QVERIFY(closeTried);
    QVERIFY(closeRefused); // and the window could not be closed meanwhile
    // And the password really is the archive's.
    QVERIFY(archiveNames(archive, secret).contains(u"nomen.DB"_s));
    // The default password lists nothing, so the names are encrypted and the password came from
    // the box and not from the default.
    QCOMPARE(archiveNames(archive, "kvob"), QStringList{});
}

void TestBackup::directoryPicker()
{
    const QDir work(work_->path());
    QVERIFY(work.mkdir(u"beta"_s));
    QVERIFY(work.mkdir(u"Alpha"_s));
    // A picker of its own is needed, because the shared one keeps the directory last chosen and
    // could not show what a first opening looks like.
    TForm_select_dir picker;
    test::DialogScript dialogs;
    test::ModalScript modal;
    modal.on<TForm_select_dir>(&picker, [&](TForm_select_dir* w) {
        // First show: the working directory, its files and its folders.
        QCOMPARE(w->Label2->text(), work_->path());
        QStringList files;
        for (int i = 0; i < w->FileListBox1->count(); ++i)
            files << w->FileListBox1->item(i)->text();
        QCOMPARE(files, (QStringList{u"history.DB"_s, u"invent.DB"_s, u"nomen.DB"_s, u"nomen.ini"_s, u"prihod.DB"_s,
                                     u"rashod.DB"_s, u"strani.txt"_s}));
        // The folders are listed apart from the files, and the files above are complete: the two
        // new folders are not among them.
        QCOMPARE(w->subdirectories(), (QStringList{u"Alpha"_s, u"beta"_s}));
        QCOMPARE(w->Edit1->text(), u"Вост Прогр"_s);

        // Creating a directory moves into it: it is where the restore is meant to go.
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        QVERIFY(QFileInfo(work.filePath(u"Вост Прогр"_s)).isDir());
        QCOMPARE(w->Label2->text(), work.filePath(u"Вост Прогр"_s));
        w->setDirectory(work_->path());
        QCOMPARE(w->subdirectories(), (QStringList{u"Alpha"_s, u"beta"_s, u"Вост Прогр"_s}));
        QTest::mouseClick(w->Button1, Qt::LeftButton); // exists already
        // One request in all: creating the directory the first time succeeded without a dialog,
        // and the second click brought the error.
        QCOMPARE(dialogs.requests().size(), 1);
        QCOMPARE(dialogs.requests().first().icon, ui::dlg::Icon::Error);
        QCOMPARE(dialogs.messages(), QStringList{u"не могу создать директорию"_s});

        // Moving into a folder through the list (as a double click does).
        QListWidgetItem* beta =
            w->DirectoryListBox1->findItems(u"beta"_s, Qt::MatchEndsWith).value(0);
        // findItems() may find nothing, and value(0) is then null, so the item is checked before
        // the signal uses it. Items are matched by the end of their text, so something written
        // before the name doesn't matter.
        QVERIFY(beta);
        // The signal is sent directly, since it depends on the platform whether a single or a
        // double click activates an item.
        emit w->DirectoryListBox1->itemActivated(beta);
        QCOMPARE(w->Label2->text(), work.filePath(u"beta"_s));
        QCOMPARE(w->FileListBox1->count(), 0);
        // And up again through the path shown above it.
        QListWidgetItem* up =
            w->DirectoryListBox1->findItems(QFileInfo(work_->path()).fileName(), Qt::MatchEndsWith)
                .value(0);
        QVERIFY(up);
        emit w->DirectoryListBox1->itemActivated(up);
        QCOMPARE(w->Label2->text(), work_->path());
        // This choice is what the second opening below must start from.
        w->setDirectory(work.filePath(u"Alpha"_s));
        QTest::mouseClick(w->Button_ok, Qt::LeftButton);
    });
    QCOMPARE(picker.showModal(), int(QDialog::Accepted));
    // Second show: the directory last chosen.
    modal.on<TForm_select_dir>(&picker, [&](TForm_select_dir* w) {
        QCOMPARE(w->Label2->text(), work.filePath(u"Alpha"_s));
        QTest::mouseClick(w->Button2, Qt::LeftButton);
    });
    // Leaving by Button2 returns Rejected, which lets the caller tell a cancelled picker from a
    // chosen directory.
    QCOMPARE(picker.showModal(), int(QDialog::Rejected));
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
}

// Written out by hand because the environment has to be set before QApplication exists, which the
// usual QTEST_MAIN leaves no room for. The directory is declared first and so destroyed last,
// after the test object and the application that may still use it.
int main(int argc, char** argv)
{
    // The password setting is read from the user's configuration: use a private one.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    support::keepUserSettingsIn(config.path());
    QApplication app(argc, argv);
    TestBackup t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_backup.moc"

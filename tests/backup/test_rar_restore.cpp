// Old backups as RAR archives of a Paradox directory, through the real restore
// window: with no unrar that can open them it says what to install; with one (a
// stand-in program of this test on PATH) the archive is extracted into a staging
// folder with the password on unrar's standard input, converted by the real
// mervano-init into the chosen new directory, and the report is shown.
#include "backup/packerp.h"
#include "backup/paradox_transfer.h"
#include "backup/rar_restore.h"
#include "backup/select_dir.h"
#include "platform/db/database.h"
#include "platform/process/start.h"
#include "store/tables.h"
#include "support/datadir.h"
#include "support/dialog_script.h"
#include "support/modal_script.h"
#include "support/paradox_firm.h"
#include "support/host.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using ui::dlg::No;
using ui::dlg::Yes;

namespace {

// The fixture archive carries this text on its second line and init() types it into the window, so
// a test that leaves both alone restores with the right password. toLatin1() writes it into the
// archive, so keep it within Latin-1.
const QString kPassword = u"Zx9old"_s;

QString question(const QString& archive)
{
    return u"Архив "_s + archive
           + u"\n— старая резервная копия RAR с таблицами Paradox.\nПеренести её данные в новую "
             "(другую) директорию? Текущие данные не изменятся."_s;
}

} // namespace

class TestRarRestore : public QObject {
    Q_OBJECT

    QTemporaryDir scratch_;
    // Replaced for each test and data row; assigning the new folder deletes the previous one,
    // whose tables cleanup() has closed by then.
    std::unique_ptr<QTemporaryDir> work_;
    QString path_; // PATH as the test found it
    // Full path, found while PATH is still whole, so makeArchive() does not depend on what
    // onlyPrograms() does to PATH.
    QString tar_;
    // Counts calls of the end-program hook, which here replaces quitting.
    int ended_ = 0;
    // One entry per start request: program, working directory, then the arguments.
    QList<QStringList> started_;

    QString path(const QString& name) const { return QDir(scratch_.path()).filePath(name); }
    QString log() const { return path(u"standin.log"_s); }
    QString stagingRoot() const { return path(u"tmp"_s); }

    // An old backup: the firm's directory with its program, as WinRAR packed it.
    QString makeArchive(const QString& name, const pxfix::Firm& firm)
    {
        const QString dir = path(name + u".src"_s);
        firm.write(dir, false);
        QProcess tar;
        tar.start(tar_, {u"-c"_s, u"-C"_s, dir, u"."_s});
        tar.waitForFinished();
        const QString archive = path(name);
        // The length 9 is given because the header holds a zero byte: without it QByteArray would
        // stop after 7 bytes and lose the zero and the newline. The file is then this header line,
        // a line with the password, and the raw tar stream to its end.
        pxfix::writeFile(archive, QByteArray("Rar!\x1a\x07\x01\x00\n", 9) + kPassword.toLatin1()
                                      + '\n' + tar.readAllStandardOutput());
        return archive;
    }
    // A folder of programs that is all of PATH; `unrar` is put there as given.
    void onlyPrograms(const QString& name, const QString& standinAs = {},
                      const QString& linkAs = {})
    {
        const QString bin = path(name);
        QVERIFY(QDir().mkpath(bin));
        if (!standinAs.isEmpty()) {
            // QFile::copy refuses to overwrite, so a copy left under this name has to go first.
            QFile::remove(QDir(bin).filePath(standinAs));
            QVERIFY(QFile::copy(QStringLiteral(UNRAR_STANDIN), QDir(bin).filePath(standinAs)));
        }
        // The link points at the copied file, so resolving "unrar" leads to the name in standinAs,
        // for example unrar-free.
        if (!linkAs.isEmpty())
            QVERIFY(QFile::link(QDir(bin).filePath(standinAs), QDir(bin).filePath(linkAs)));
        // The stand-in itself needs the shell's tools.
        qputenv("PATH",
                QFile::encodeName(bin + (standinAs.isEmpty() ? QString() : u":/usr/bin:/bin"_s)));
    }
    // Presses "восстановить..." in the real window with the picker answered.
    void restore(const QString& target, const std::function<void(ui::Form*)>& report = {},
                 bool picker = true)
    {
        // Handlers have to be registered before showModal(), because the clicks happen while that
        // call is blocking. They may capture target by reference for the same reason: restore()
        // has not returned yet.
        test::ModalScript modal;
        modal.on<TForm_packer>(
            Form_packer, [](TForm_packer* w) { QTest::mouseClick(w->Button3, Qt::LeftButton); });
        // Pass picker as false when the restore should stop before it asks for a directory.
        if (picker)
            modal.on<TForm_select_dir>(Form_select_dir, [&](TForm_select_dir* w) {
                w->setDirectory(target);
                QTest::mouseClick(w->Button_ok, Qt::LeftButton);
            });
        if (report)
            modal.onAny(report);
        Form_packer->showModal();
        VERIFY_MODAL(modal);
    }
    QStringList staging() const
    {
        // TMPDIR points here, so other temporary folders such as work_ land here too; the name
        // pattern picks out the staging ones. An empty list means that nothing was left behind.
        return QDir(stagingRoot()).entryList({u"mervano-rar-*"_s}, QDir::AllEntries | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch_.isValid());
        // Saved before any test narrows PATH; cleanup() puts this value back.
        path_ = qEnvironmentVariable("PATH");
        MERVANO_SKIP_ON_WINDOWS("the unrar stand-ins are shell scripts and the fixtures are made with tar");
        tar_ = QStandardPaths::findExecutable(u"tar"_s);
        QVERIFY2(!tar_.isEmpty(), "tar is needed for the fixture archives");
        QVERIFY(QDir().mkpath(stagingRoot()));
        // Qt takes its temporary directory from TMPDIR on Unix, which brings the staging folders
        // to a place staging() can list. scratch_ was created earlier, with the test object, so it
        // is not inside.
        qputenv("TMPDIR", QFile::encodeName(stagingRoot()));
        qputenv("UNRAR_STANDIN_LOG", QFile::encodeName(log()));
        store::declareTables();
        // Both forms live through all the tests, so text typed in one test is still there in the
        // next unless init() resets it.
        Form_packer = new TForm_packer;
        Form_select_dir = new TForm_select_dir;
    }
    void init()
    {
        work_ = std::make_unique<QTemporaryDir>();
        // makeTables() returns an error text; empty means success.
        QCOMPARE(support::makeTables(work_->path()), QString());
        db::Database::instance().closeAll();
        db::Database::instance().setDirectory(work_->path());
        {
            // Scoped so that this script is gone before the test sets up its own.
            test::DialogScript quiet;
            Form_packer->Edit1->setText(kPassword);
        }
        QFile::remove(log());
        started_.clear();
        ended_ = 0;
        // Returning true reports a successful start although no process is launched.
        proc::setStartSeam([this](const QString& p, const QStringList& a, const QString& w) {
            started_.append(QStringList{p, w} + a);
            return true;
        });
        backup::setEndProgram([this] { ++ended_; });
    }
    void cleanup()
    {
        // cleanup() runs after a failed test as well, so a narrowed PATH or a hook that captures
        // this does not reach the next one.
        qputenv("PATH", QFile::encodeName(path_));
        proc::setStartSeam(nullptr);
        backup::setEndProgram(nullptr);
        db::Database::instance().closeAll();
    }

    void noUnrarSaysWhatToInstall_data();
    void noUnrarSaysWhatToInstall();
    void oldBackupIsConvertedIntoTheNewDirectory();
    void wrongPasswordAndTakenDirectoryLeaveNothing();
};

void TestRarRestore::noUnrarSaysWhatToInstall_data()
{
    QTest::addColumn<QString>("standinAs");
    QTest::addColumn<QString>("linkAs");
    QTest::addColumn<QString>("expected");
    // Empty names make onlyPrograms() create a folder with nothing in it.
    QTest::newRow("none installed") << QString() << QString() << u"на этом компьютере её нет"_s;
    // Debian's alternatives point "unrar" at unrar-free when only it is installed.
    QTest::newRow("unrar-free only")
        << u"unrar-free"_s << u"unrar"_s << u"Установлена только программа unrar-free"_s;
}

void TestRarRestore::noUnrarSaysWhatToInstall()
{
    QFETCH(QString, standinAs);
    QFETCH(QString, linkAs);
    QFETCH(QString, expected);
    const QString archive = makeArchive(u"5aug03.rar"_s, pxfix::Firm());
    onlyPrograms(u"bin-"_s + QTest::currentDataTag(), standinAs, linkAs);
    const QString target = path(u"never"_s);
    test::DialogScript dialogs;
    dialogs.file(archive);
    // No picker handler: the message must come before a directory is asked for.
    restore(target, {}, false);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.requests().first().filter,
             u"Архивы *.7z, *.rar (*.7z *.rar);;все файлы (*)"_s);
    QCOMPARE(dialogs.messages().size(), 1);
    const QString message = dialogs.messages().first();
    QVERIFY2(message.contains(expected), qPrintable(message));
    QVERIFY2(message.contains(u"«unrar» из раздела non-free Debian"_s), qPrintable(message));
    QVERIFY(!QFileInfo::exists(log())); // nothing was run
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(staging(), QStringList{});
}

void TestRarRestore::oldBackupIsConvertedIntoTheNewDirectory()
{
    const pxfix::Firm firm;
    // The space here, and the space and Cyrillic letters in the target, check that paths reach the
    // programs whole.
    const QString archive = makeArchive(u"old backup.rar"_s, firm);
    onlyPrograms(u"bin-standin"_s, u"unrar"_s);
    const QString target = path(u"Вост Прогр"_s);
    QVERIFY(QDir().mkpath(target));

    QString report;
    test::DialogScript dialogs;
    dialogs.file(archive)
        .answer(Yes, question(archive))
        .answer(Yes, u"запустим восстановленную программу? "_s)
        .answer(No, u"завершим работу текущей программы? "_s);
    // The text is copied out while the report window is open. A failed check in here leaves only
    // the lambda; report then stays empty and the startsWith check below fails too.
    restore(target, [&](ui::Form* f) {
        auto* w = qobject_cast<TForm_paradox_report*>(f);
        QVERIFY2(w, "the report window was expected");
        report = w->Memo_report->toPlainText();
    });
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList{});

    // The report names the archive, not the staging folder, and the stock check.
    QVERIFY2(report.startsWith(u"Перенесено из %1 в %2:"_s.arg(archive, target)),
             qPrintable(report));
    for (const QString& part :
         {u"nomen.DB: строк 2"_s, u"rashod.DB: строк 2"_s, u"id=2"_s, u"пересчитать остатки"_s})
        QVERIFY2(report.contains(part), qPrintable(report));
    const QString nomen = QDir(target).filePath(u"nomen.DB"_s);
    QCOMPARE(support::readFromFile(nomen, u"select Notes from nomen where Id=2"_s).toString(),
             firm.longMemo);
    QCOMPARE(support::readFromFile(QDir(target).filePath(u"prihod.DB"_s),
                                   u"select count(*) from prihod"_s)
                 .toInt(),
             2);
    // Compared byte for byte, so a change of encoding on the way would show.
    QCOMPARE(pxfix::readFile(QDir(target).filePath(u"strani.txt"_s)), firm.countries);
    // Only the tables and side files come over; the staging folder is gone.
    QVERIFY(!QFileInfo::exists(QDir(target).filePath(u"sklad.exe"_s)));
    QVERIFY(!QFileInfo::exists(QDir(target).filePath(u"nomen.PX"_s)));
    QCOMPARE(staging(), QStringList{});

    // unrar got the password on its standard input only.
    const QString seen = QString::fromUtf8(pxfix::readFile(log()));
    // The newline straight after -p shows that no password was attached to the switch.
    QVERIFY2(seen.contains(u"arg:x\narg:-p\n"_s), qPrintable(seen));
    QVERIFY2(seen.contains(u"arg:"_s + archive + u"\n"_s), qPrintable(seen));
    QVERIFY(!seen.contains(kPassword));

    // The restored copy is started in its directory; this program goes on.
    QCOMPARE(started_.size(), 1);
    // The same executable is started with the target as its working directory; mid(0, 2) leaves
    // any further arguments unchecked.
    QCOMPARE(started_[0].mid(0, 2), (QStringList{QCoreApplication::applicationFilePath(), target}));
    // Zero because the question about ending this program was answered No.
    QCOMPARE(ended_, 0);
    QCOMPARE(db::Database::instance().directory(), work_->path());
}

void TestRarRestore::wrongPasswordAndTakenDirectoryLeaveNothing()
{
    const QString archive = makeArchive(u"1jan10.rar"_s, pxfix::Firm());
    onlyPrograms(u"bin-standin2"_s, u"unrar"_s);
    const QString target = path(u"fresh"_s);
    QVERIFY(QDir().mkpath(target));
    {
        test::DialogScript quiet;
        // This stays in the field for the second half too. The refusal there speaks of tables and
        // not of the password, which shows that the directory is checked first.
        Form_packer->Edit1->setText(u"wrong"_s);
    }
    test::DialogScript dialogs;
    dialogs.file(archive).answer(Yes, question(archive));
    restore(target);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(),
             QStringList{u"восстановление не удалось!\nневерный пароль архива (The specified "
                         "password is incorrect.)"_s});
    // The chosen directory existed before and stays, but empty.
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    QCOMPARE(staging(), QStringList{});

    // A directory that holds tables already is refused before anything is extracted.
    QFile::remove(log());
    const QString taken = path(u"taken"_s);
    QVERIFY(QDir().mkpath(taken));
    QCOMPARE(support::makeTables(taken), QString());
    test::DialogScript again;
    // The picker warns of an overwrite; the conversion never writes over a table.
    again.file(archive).answer(Yes, question(archive)).answer(Yes);
    restore(taken);
    VERIFY_DIALOGS(again);
    QCOMPARE(again.messages().size(), 1);
    QVERIFY2(again.messages().first().startsWith(
                 u"В директории %1 уже есть таблицы (nomen.DB, prihod.DB, rashod.DB)"_s.arg(taken)),
             qPrintable(again.messages().first()));
    QVERIFY(!QFileInfo::exists(log()));
    // Covers both halves, as started_ is cleared only in init().
    QCOMPARE(started_.size(), 0);
}

int main(int argc, char** argv)
{
    // Set before QApplication exists so that settings are looked up in a throwaway folder and not
    // in the user's own; declared first, it is also removed last.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    TestRarRestore t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_rar_restore.moc"

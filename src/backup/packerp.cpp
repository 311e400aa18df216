#include "backup/packerp.h"

#include "backup/rar_restore.h"
#include "backup/select_dir.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/operations.h"
#include "platform/db/pg/backup.h"
#include "platform/process/cmdline.h"
#include "platform/process/dirlock.h"
#include "platform/process/diskerror.h"
#include "platform/process/filemask.h"
#include "platform/process/os.h"
#include "platform/process/settings.h"
#include "platform/process/switchover.h"
#include "platform/ui/dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cerrno>

TForm_packer* Form_packer = nullptr;

namespace {

const QString kBadPassword = QStringLiteral("плохой пароль!\nдопускаются Символы a..z; A..Z; 0..9");
const QString kNotStarted = QStringLiteral("Если Вы не видели серое окошко RAR с \n бегающими "
                                           "полосками \n Значит БАЗА НЕ УПАКОВАЛАСЬ !! \n"
                                           " 1. проверьте есть ли у Вас RAR \n 2. выберите "
                                           "директорию без знаков ~ \n    и английскими буквами  \n"
                                           " 3. не изменяйте имя файла  \n 4. проверьте есть ли "
                                           "место на диске и т.д. \n 5. позвоните разработчику. \n"
                                           "       \n");
const QString kTempMask = QStringLiteral("_qsq*.mb;del*.mb;*._df; *.~pas;_qsq*.db;");
const QString kArchiveFilter = QStringLiteral("Архивы *.7z (*.7z);;все файлы (*)");
// Old backups were RAR archives of a Paradox directory.
const QString kRestoreFilter =
    QStringLiteral("Архивы *.7z, *.rar (*.7z *.rar);;все файлы (*)");

QString sep()
{
    return QString(proc::pathSeparator());
}

QString workingDirectory()
{
    return db::Database::instance().directory();
}

// The command lines are split into arguments again: a double quote in a path would
// end the quoted argument early and let the rest become other arguments.
bool refuseQuote(const QString& path, const QString& what)
{
    if (!path.contains(QLatin1Char('"')))
        return false;
    ui::dlg::showMessage(
        QStringLiteral("%1 не может содержать двойную кавычку (\"):\n%2").arg(what, path));
    return true;
}

// The line must split into exactly the arguments it was built from (a path ending
// in a backslash, for one, would swallow the closing quote).
bool splitsAs(const QString& line, const QStringList& expected, const QStringList& paths)
{
    if (proc::splitCommandLine(line) == expected)
        return true;
    ui::dlg::showMessage(QStringLiteral("путь содержит недопустимые символы:\n%1")
                             .arg(paths.join(QLatin1Char('\n'))));
    return false;
}

QString archiverFailure(const proc::RunResult& r)
{
    QString text = QString::fromUtf8(r.standardError).trimmed();
    if (text.isEmpty())
        text =
            r.crashed ? r.error : QStringLiteral("архиватор завершился с кодом %1").arg(r.exitCode);
    return text;
}

// Asks where the archive goes and builds the archiver's line for it; false when the
// user cancelled or the path cannot be passed safely (already said).
bool askArchive(const QString& password, QString* path, QString* line)
{
    QString p = ui::dlg::saveFileName(QStringLiteral("Выберите место куда упаковать Базу"),
                                      QDir::homePath(), kArchiveFilter,
                                      backup::ArchiveFileNameForDate(QDate::currentDate()));
    if (p.isEmpty())
        return false;
    if (QFileInfo(p).suffix().isEmpty())
        p += QStringLiteral(".7z");
    if (refuseQuote(p, QStringLiteral("Имя архива")))
        return false;
    const QString l = backup::BackupCommandLine(p, password);
    if (!splitsAs(l,
                  {QLatin1String(backup::kArchiverProgram), QStringLiteral("a"), p,
                   QStringLiteral("*.*"), QStringLiteral("-hp") + password},
                  {p}))
        return false;
    *path = p;
    *line = l;
    return true;
}

void reportArchive(const proc::RunResult& r, const QString& path)
{
    if (!r.started)
        ui::dlg::showMessage(kNotStarted);
    else if (!r.ok())
        ui::dlg::showMessage(QStringLiteral("архив не записан!\n") + archiverFailure(r));
    else
        ui::dlg::showMessage(QStringLiteral("архив записан:\n") + path);
}

// A second line for a write that the disk refused, naming the file; empty otherwise.
QString diskReason(const QString& name, const QString& path, int error)
{
    if (!proc::refusesWrites(error))
        return {};
    return QStringLiteral("\n") + proc::writeFailure(name, proc::writeErrorOn(path, error));
}

// The files a restore over the working directory may replace, each with its mark:
// a file switched in by the restore has another one.
using Marks = QMap<QString, proc::FileMark>;
Marks restorableFiles(const QString& dir)
{
    Marks out;
    for (const QString& name : proc::listFiles(dir, QStringLiteral("*.ini;*.txt;*.db;*.mb")))
        out[name] = proc::markOf(QDir(dir).filePath(name));
    return out;
}

// An archive without all the tables may go into a new directory; the copy there
// does not start without them.
void warnOfMissingTables(const QString& dir)
{
    QStringList missing;
    for (const QString& table : db::Database::tableNames())
        if (!QFileInfo::exists(QDir(dir).filePath(db::Database::fileName(table))))
            missing << db::Database::fileName(table);
    if (!missing.isEmpty())
        ui::dlg::showMessage(QStringLiteral("в архиве не было таблиц %1: программа в %2 без них "
                                            "не запустится")
                                 .arg(missing.join(QStringLiteral(", ")), dir));
}

enum class RestoreOutcome { Restored, Unchanged, Broken };

// What a restore over the working directory did, told from the directory: the
// archiver may have been cut off after its switch, or have failed only after it.
// An interrupted switch is completed or undone first. Shows the outcome, except
// for a plain success.
RestoreOutcome tellRestoreOutcome(const QString& work, const Marks& before,
                                  const proc::RunResult& r)
{
    const QString failure = r.ok() ? QString() : r.started ? archiverFailure(r) : r.error;
    const proc::Recovery rec = proc::recoverInterruptedSwitch(work);
    if (rec.kind == proc::Recovery::Failed) {
        ui::dlg::showMessage(QStringLiteral("восстановление не удалось!\n")
                             + (failure.isEmpty() ? QString() : failure + QStringLiteral("\n"))
                             + rec.message
                             + QStringLiteral("\nПрограмма завершается, не открывая таблиц."));
        return RestoreOutcome::Broken;
    }
    const Marks after = restorableFiles(work);
    QStringList names = before.keys() + after.keys();
    names.removeDuplicates();
    names.sort();
    QStringList changed;
    for (const QString& name : std::as_const(names))
        if (!(before.value(name) == after.value(name)))
            changed << name;
    QStringList tablesKept;
    for (const QString& table : db::Database::tableNames())
        if (!changed.contains(db::Database::fileName(table)))
            tablesKept << db::Database::fileName(table);
    const QString sep = QStringLiteral(", ");
    if (changed.isEmpty()) {
        ui::dlg::showMessage(
            QStringLiteral("восстановление не удалось, данные не изменены!\n")
            + (r.ok() ? QStringLiteral("архиватор не заменил ни одного файла") : failure));
        return RestoreOutcome::Unchanged;
    }
    if (!tablesKept.isEmpty()) {
        ui::dlg::showMessage(
            QStringLiteral("восстановление не удалось: в %1 из архива взяты только файлы %2, "
                           "а таблицы %3 остались прежними.\n")
                .arg(work, changed.join(sep), tablesKept.join(sep))
            + (failure.isEmpty() ? QString() : failure + QStringLiteral("\n"))
            + QStringLiteral("Программа завершается, не открывая таблиц: восстановите архив "
                             "заново."));
        return RestoreOutcome::Broken;
    }
    if (!r.ok() || rec.kind == proc::Recovery::Finished)
        ui::dlg::showMessage(
            QStringLiteral("восстановление выполнено: в %1 теперь данные архива (файлы %2)")
                .arg(work, changed.join(sep))
            + (failure.isEmpty() ? QString()
                                 : QStringLiteral(".\nАрхиватор при этом сообщил: ") + failure));
    return RestoreOutcome::Restored;
}

std::function<void()>& endProgramFn()
{
    static std::function<void()> fn;
    return fn;
}

} // namespace

namespace backup {

bool IsValidArchivePassword(const QString& text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
        if (!ok)
            return false;
    }
    return true;
}

QString ArchiveNameForDate(const QDate& date)
{
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString year = QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
    return QString::number(date.day()) + QLatin1String(months[date.month() - 1]) + year.mid(2, 2);
}

QString ArchiveFileNameForDate(const QDate& date)
{
    return ArchiveNameForDate(date) + QStringLiteral(".7z");
}

QString BackupCommandLine(const QString& archivePath, const QString& password)
{
    return QLatin1String(kArchiverProgram) + QStringLiteral("  a \"") + archivePath
           + QStringLiteral("\" *.*   -hp") + password;
}

QString RestoreNewDirCommandLine(const QString& archivePath, const QString& dir,
                                 const QString& password)
{
    return QLatin1String(kArchiverProgram) + QStringLiteral("  x \"") + archivePath
           + QStringLiteral("\" *.*  \"") + dir + sep() + QStringLiteral("\"  -hp") + password;
}

QString StartRestoredCommandLine(const QString& dir)
{
    return QStringLiteral("\"") + dir + sep() + QLatin1String(kProgram) + QStringLiteral("\"");
}

QString RestoreWorkDirCommandLine(const QString& archivePath, const QString& workDir,
                                  const QString& password)
{
    return QLatin1String(kArchiverProgram) + QStringLiteral("  x \"") + archivePath
           + QStringLiteral("\" *.ini *.txt *.db *.mb   \"") + workDir + sep()
           + QStringLiteral("\" -o+ -hp") + password;
}

QString RestartCommandLine(const QString& workDir)
{
    const QString program = workDir + sep() + QLatin1String(kProgram);
    // Unquoted, a blank in the directory would split the program's path.
    if (program.contains(QLatin1Char(' ')) || program.contains(QLatin1Char('\t')))
        return QStringLiteral("\"") + program + QStringLiteral("\"");
    return program;
}

QString RestoreForServerCommandLine(const QString& archivePath, const QString& dir,
                                   const QString& password)
{
    return QLatin1String(kArchiverProgram) + QStringLiteral("  x \"") + archivePath
           + QStringLiteral("\" *.*  \"") + dir + sep() + QStringLiteral("\" -pgdump -hp") + password;
}

const char* const kConnectionSetting = "database/connection";

void PackTable(const QString& tableFile)
{
    db::ops().pack(tableFile);
}

const char* const kArchiverProgram = "mervano-archiver";
const char* const kProgram = "mervano";

proc::RunResult RunArchiverCommandLine(const QString& line, const QString& workDir)
{
    QStringList args = proc::splitCommandLine(line);
    proc::RunResult r;
    if (args.isEmpty()) {
        r.error = QStringLiteral("пустая командная строка");
        return r;
    }
    // The password leaves the argument list: it goes through the pipe only.
    QByteArray secret;
    if (args.size() > 1 && args.last().startsWith(QLatin1String("-hp"), Qt::CaseInsensitive)) {
        secret = args.last().mid(3).toUtf8();
        args.last() = QStringLiteral("-hp");
    }
    const QString program = proc::findProgram(args.takeFirst());
    if (program.isEmpty()) {
        r.error = QStringLiteral("программа %1 не найдена").arg(QLatin1String(kArchiverProgram));
        return r;
    }
    return proc::runAndWait(program, args, workDir, secret + '\n');
}

bool StartProgramCommandLine(const QString& line, const QString& dir, QString* error)
{
    const QStringList args = proc::splitCommandLine(line);
    if (args.isEmpty()) {
        *error = QStringLiteral("пустая командная строка");
        return false;
    }
    QString program = args.first();
    const QFileInfo fi(program);
    if (!fi.isFile() || !fi.isExecutable())
        program = QCoreApplication::applicationFilePath();
    return proc::startDetached(program, args.mid(1), dir, error);
}

QString ArchivePasswordSetting()
{
    return proc::userSettings()
        .value(QStringLiteral("backup/archivePassword"), QStringLiteral("kvob"))
        .toString();
}

void setEndProgram(std::function<void()> fn)
{
    endProgramFn() = std::move(fn);
}

void endProgram()
{
    if (endProgramFn())
        endProgramFn()();
    else
        QCoreApplication::quit();
}

} // namespace backup

void TForm_packer::FileList::Update()
{
    Items = proc::listFiles(workingDirectory(), Mask);
}

TForm_packer::TForm_packer(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_packer"));
    setWindowTitle(QStringLiteral("упаковщик"));
    // A dialog frame without a close box: "закрыить" closes it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    Button1 = ui::named(new QPushButton(QStringLiteral("создать резервную копию"), this), "Button1",
                        QStringLiteral("создать резервную копию"));
    Button3 = ui::named(new QPushButton(QStringLiteral("восстановить..."), this), "Button3",
                        QStringLiteral("восстановить..."));
    Button2 = ui::named(new QPushButton(QStringLiteral("закрыить"), this), "Button2",
                        QStringLiteral("закрыить"));
    // Enter in the password box must not start a backup or restore by itself.
    for (QPushButton* b : {Button1, Button3, Button2})
        b->setAutoDefault(false);
    Label1 = ui::named(new QLabel(QStringLiteral("пароль архива (латинскими буквами)"), this),
                       "Label1", QStringLiteral("пароль архива (латинскими буквами)"));
    Label2 = ui::named(
        new QLabel(QStringLiteral("без пробелов и состоящий из знаков  a-z A-Z 0-9"), this),
        "Label2", QStringLiteral("без пробелов и состоящий из знаков  a-z A-Z 0-9"));
    Edit1 = ui::named(new QLineEdit(this), "Edit1",
                      QStringLiteral("пароль архива (латинскими буквами)"));
    Edit1->setEchoMode(QLineEdit::Password);
    Label1->setBuddy(Edit1);
    Label1->setCursor(Qt::PointingHandCursor);
    Label1->installEventFilter(this);
    FileListBox1.Mask = kTempMask;
    FileListBox2.Mask = QStringLiteral("*.db");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Button1);
    layout->addWidget(Button3);
    layout->addSpacing(8);
    layout->addWidget(Label1);
    layout->addWidget(Edit1);
    layout->addWidget(Label2);
    layout->addSpacing(8);
    layout->addWidget(Button2, 0, Qt::AlignRight);
    resize(360, 220);

    // The setting is read at every start; nothing writes the box back to it.
    Edit1->setText(backup::ArchivePasswordSetting());
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

bool TForm_packer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label1 && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Label1Click();
        return true;
    }
    return ui::Form::eventFilter(watched, event);
}

void TForm_packer::Edit1Change()
{
    if (!backup::IsValidArchivePassword(Edit1->text()))
        ui::dlg::showMessage(kBadPassword);
}

void TForm_packer::Label1Click()
{
    ui::dlg::showMessage(backup::IsValidArchivePassword(Edit1->text()) ? QStringLiteral("ok")
                                                                       : QStringLiteral("Error"));
}

void TForm_packer::Button2Click()
{
    closeWindow();
}

void TForm_packer::setBusy(bool busy)
{
    // The window stays responsive while the archiver works, but nothing in it can
    // start a second command or close it.
    busy_ = busy;
    for (QWidget* w : {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2),
                       static_cast<QWidget*>(Button3), static_cast<QWidget*>(Edit1)})
        w->setEnabled(!busy);
}

proc::RunResult TForm_packer::runArchiver(const QString& line, const QString& dir)
{
    setBusy(true);
    proc::RunResult r;
    if (dir.isEmpty()) {
        // No table file may be open while it is archived or replaced.
        db::Database::instance().closeAll();
        // The archiver works under this program's lock of the directory.
        const proc::LockHandOff handOff(workingDirectory());
        r = backup::RunArchiverCommandLine(line, workingDirectory());
    } else {
        r = backup::RunArchiverCommandLine(line, dir);
    }
    setBusy(false);
    return r;
}

void TForm_packer::Button1Click()
{
    const QString password = Edit1->text();
    if (!backup::IsValidArchivePassword(password)) {
        ui::dlg::showMessage(kBadPassword);
        return;
    }
    if (db::ops().backsUpByDump()) {
        backupServer(password);
        return;
    }
    const QDir work(workingDirectory());

    FileListBox1.Update();
    for (const QString& name : std::as_const(FileListBox1.Items)) {
        const QString path = work.filePath(name);
        if (!proc::os::removeFile(path))
            ui::dlg::showMessage(QStringLiteral("не удалось стереть временный файл ") + name
                                 + diskReason(name, path, errno));
    }

    FileListBox2.Update();
    for (const QString& name : std::as_const(FileListBox2.Items)) {
        setWindowTitle(QStringLiteral(" упаковка ") + name);
        try {
            backup::PackTable(name);
        } catch (const db::Error& e) {
            ui::dlg::showMessage(
                QStringLiteral("не удалось упаковать ") + name
                + diskReason(name, work.filePath(name), proc::errorInText(e.message())));
        } catch (const std::exception&) {
            ui::dlg::showMessage(QStringLiteral("не удалось упаковать ") + name);
        }
    }
    setWindowTitle(QStringLiteral(" упаковка завершена"));

    // An archive already there is replaced only once the new one is complete: the
    // archiver writes a fresh archive beside it and puts it in its place, so the
    // two never mix and a failed backup keeps the old one.
    QString path, line;
    if (!askArchive(password, &path, &line))
        return;
    const proc::RunResult r = runArchiver(line);
    reportArchive(r, path);
}

void TForm_packer::Button3Click()
{
    const QString password = Edit1->text();
    if (!backup::IsValidArchivePassword(password)) {
        ui::dlg::showMessage(kBadPassword);
        return;
    }
    const QString archive = ui::dlg::openFileName(
        QStringLiteral("выберите Архив для восстановления"), QDir::homePath(), kRestoreFilter);
    if (archive.isEmpty())
        return;
    if (refuseQuote(archive, QStringLiteral("Имя архива")))
        return;
    if (backup::isRarArchive(archive)) {
        backup::restoreRarArchive(this, archive, password);
        return;
    }
    if (db::ops().backsUpByDump()) {
        restoreIntoNewServerDatabase(archive, password);
        return;
    }
    const int where =
        ui::dlg::ask(QStringLiteral("Восстановить данные архива ") + archive + QStringLiteral("\n")
                         + QStringLiteral("в новую (другую) директорию?  ") + QStringLiteral("\n"),
                     ui::dlg::Icon::Question, ui::dlg::Yes | ui::dlg::No);
    if (where == ui::dlg::Yes)
        restoreIntoNewDirectory(archive, password);
    else
        restoreOverWorkingDirectory(archive, password);
}

void TForm_packer::restoreIntoNewDirectory(const QString& archive, const QString& password)
{
    if (Form_select_dir->showModal() != QDialog::Accepted)
        return;
    const QString dir = Form_select_dir->Label2->text();
    if (refuseQuote(dir, QStringLiteral("Директория")))
        return;
    const QString line = backup::RestoreNewDirCommandLine(archive, dir, password);
    if (!splitsAs(line,
                  {QLatin1String(backup::kArchiverProgram), QStringLiteral("x"), archive,
                   QStringLiteral("*.*"), dir + sep(), QStringLiteral("-hp") + password},
                  {archive, dir}))
        return;
    const proc::RunResult r = runArchiver(line);
    if (!r.ok()) {
        ui::dlg::showMessage(QStringLiteral("восстановление не удалось!\n")
                             + (r.started ? archiverFailure(r) : r.error));
        return;
    }
    warnOfMissingTables(dir);
    if (ui::dlg::ask(QStringLiteral("запустим восстановленную программу? "),
                     ui::dlg::Icon::Question, ui::dlg::Yes | ui::dlg::No)
        == ui::dlg::Yes) {
        QString error;
        if (!backup::StartProgramCommandLine(backup::StartRestoredCommandLine(dir), dir, &error))
            ui::dlg::showMessage(QStringLiteral("не удалось запустить программу:\n") + error);
    }
    if (ui::dlg::ask(QStringLiteral("завершим работу текущей программы? "), ui::dlg::Icon::Question,
                     ui::dlg::Yes | ui::dlg::No)
        == ui::dlg::Yes) {
        closeWindow();
        backup::endProgram();
    }
}

void TForm_packer::restoreOverWorkingDirectory(const QString& archive, const QString& password)
{
    const QString work = workingDirectory();
    if (ui::dlg::ask(QStringLiteral("Восстановить данные архива ") + archive + QStringLiteral("\n")
                         + QStringLiteral("в Текущую директорию?  ") + work + QStringLiteral("\n")
                         + QStringLiteral(" ВНИМАНИЕ текущие данные будут утеряны!"),
                     ui::dlg::Icon::Warning, ui::dlg::Yes | ui::dlg::No)
        != ui::dlg::Yes)
        return;
    if (refuseQuote(work, QStringLiteral("Рабочая директория")))
        return;
    const QString line = backup::RestoreWorkDirCommandLine(archive, work, password);
    if (!splitsAs(line,
                  {QLatin1String(backup::kArchiverProgram), QStringLiteral("x"), archive,
                   QStringLiteral("*.ini"), QStringLiteral("*.txt"), QStringLiteral("*.db"),
                   QStringLiteral("*.mb"), work + sep(), QStringLiteral("-o+"),
                   QStringLiteral("-hp") + password},
                  {archive, work}))
        return;
    // The archiver extracts into a staging folder and moves the files into place
    // only when everything came out, so a failure leaves the data as they were;
    // which of the two happened is read from the files.
    db::Database::instance().closeAll();
    const Marks before = restorableFiles(work);
    const proc::RunResult r = runArchiver(line);
    const RestoreOutcome outcome = tellRestoreOutcome(work, before, r);
    if (outcome == RestoreOutcome::Unchanged)
        return;
    if (outcome == RestoreOutcome::Broken) {
        closeWindow();
        backup::endProgram();
        return;
    }
    ui::dlg::showMessage(QStringLiteral("требуется перезапуск программы \n нажмите OK"));
    QString error;
    if (!backup::StartProgramCommandLine(backup::RestartCommandLine(work), work, &error)) {
        // The data are restored and the tables reopen at their next use: better to
        // go on than to end with nothing running.
        ui::dlg::showMessage(QStringLiteral("не удалось перезапустить программу:\n") + error);
        return;
    }
    closeWindow();
    backup::endProgram();
}

void TForm_packer::backupServer(const QString& password)
{
    QString path, line;
    if (!askArchive(password, &path, &line))
        return;
    // The dump lies in a folder of its own, readable by the user only, for as long
    // as the archiver needs it.
    QTemporaryDir stage(db::pgbackup::privateTemplate(QStringLiteral("dump")));
    if (!stage.isValid()) {
        ui::dlg::showMessage(QStringLiteral("архив не записан!\n") + stage.errorString());
        return;
    }
    setWindowTitle(QStringLiteral(" выгрузка базы с сервера"));
    setBusy(true);
    const QString failed = db::ops().dumpInto(stage.filePath(QLatin1String(db::pgbackup::kDumpFile)));
    setBusy(false);
    setWindowTitle(QStringLiteral(" упаковка завершена"));
    if (!failed.isEmpty()) {
        ui::dlg::showMessage(QStringLiteral("архив не записан!\n") + failed);
        return;
    }
    const proc::RunResult r = runArchiver(line, stage.path());
    reportArchive(r, path);
}

void TForm_packer::restoreIntoNewServerDatabase(const QString& archive, const QString& password)
{
    // The main window lets go of the connection before opening this window, and only
    // a connection knows the server's place; without one the restore below says why.
    const QString place = db::ops().dataPlace(true).server;
    if (ui::dlg::ask(QStringLiteral("Восстановить данные архива ") + archive + QStringLiteral("\n")
                         + QStringLiteral("в новую базу данных на сервере?  ") + QStringLiteral("\n")
                         + QStringLiteral("(база, с которой работает программа, не изменится: ")
                         + place + QStringLiteral(")"),
                     ui::dlg::Icon::Question, ui::dlg::Yes | ui::dlg::No)
        != ui::dlg::Yes)
        return;
    QTemporaryDir stage(db::pgbackup::privateTemplate(QStringLiteral("restore")));
    if (!stage.isValid()) {
        ui::dlg::showMessage(QStringLiteral("восстановление не удалось!\n") + stage.errorString());
        return;
    }
    const QString line = backup::RestoreForServerCommandLine(archive, stage.path(), password);
    if (!splitsAs(line,
                  {QLatin1String(backup::kArchiverProgram), QStringLiteral("x"), archive,
                   QStringLiteral("*.*"), stage.path() + sep(), QStringLiteral("-pgdump"),
                   QStringLiteral("-hp") + password},
                  {archive, stage.path()}))
        return;
    const proc::RunResult r = runArchiver(line, stage.path());
    if (!r.ok()) {
        ui::dlg::showMessage(QStringLiteral("восстановление не удалось!\n")
                             + (r.started ? archiverFailure(r) : r.error));
        return;
    }
    db::pgbackup::Restored made;
    setBusy(true);
    const QString failed = db::ops().restoreIntoNewDatabase(stage.path(), &made);
    setBusy(false);
    if (!failed.isEmpty()) {
        ui::dlg::showMessage(QStringLiteral("восстановление не удалось!\n") + failed);
        return;
    }
    if (ui::dlg::ask(QStringLiteral("архив восстановлен в новую базу данных: ") + made.where
                         + QStringLiteral("\nпереключить программу на новую базу? "),
                     ui::dlg::Icon::Question, ui::dlg::Yes | ui::dlg::No)
        != ui::dlg::Yes)
        return;
    QSettings settings = proc::settingsForWriting();
    settings.setValue(QLatin1String(backup::kConnectionSetting), made.conninfo);
    settings.sync();
    try {
        db::ops().switchTo(made);
    } catch (const db::Error& e) {
        ui::dlg::showMessage(e.message());
        return;
    }
    ui::dlg::showMessage(QStringLiteral("программа работает с новой базой данных: ")
                         + db::ops().dataPlace(false).server);
}

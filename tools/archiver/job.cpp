#include "job.h"

#include "platform/db/error.h"
#include "platform/db/pg/backup.h"
#include "platform/db/tablefile.h"
#include "store/tables.h"
#include "platform/process/dirlock.h"
#include "platform/process/diskerror.h"
#include "platform/process/filemask.h"
#include "platform/process/os.h"
#include "platform/process/start.h"
#include "platform/process/switchover.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>

namespace archiver {

namespace {

bool isPlainFile(const QString& path)
{
    return proc::os::plainFileSize(path) >= 0;
}

bool exists(const QString& path)
{
    return proc::os::exists(path);
}

// Reads the global errno, so it belongs directly after the call that failed, before another
// library call can overwrite the value.
QString errnoText()
{
    return proc::writeErrorText(errno);
}

// A system error on a write (full, read-only, no rights), or 0.
int diskError(int error)
{
    return proc::refusesWrites(error) ? error : 0;
}

bool renameOver(const QString& from, const QString& to, QString* why)
{
    if (proc::os::replaceFile(from, to))
        return true;
    *why = errnoText();
    return false;
}

// Gives the mask functions one string: the masks "*.a" and "*.b" become "*.a;*.b".
QString joinedMask(const QStringList& masks)
{
    return masks.join(QLatin1Char(';'));
}

// Used both to name the temporary folder of a backup and to find stale ones, so the two uses must
// keep the same prefix.
const char* const kArchivePrefix = ".mervano-archive-";

// The tables by their own file names; a name differing only in letter case is
// restored under the table's own name, or the program would keep the old file.
QString tableFileFor(const QString& name)
{
    const db::TableDef* t = store::schema().tableOfFile(name);
    return t ? t->fileName : QString();
}

bool syncFile(const QString& path)
{
    return proc::os::syncPath(path);
}

// The write error that 7-Zip reports, or 0. A full or read-only disk can only
// refuse a write; a refused access counts only where 7-Zip opened its output
// (it may as well be a table that it could not read).
int writeError(const QString& sevenZipErrors)
{
    // The first line that counts decides. With EACCES on a line about an input and ENOSPC on a
    // later line, the first is passed over and ENOSPC is returned.
    for (const QString& line : sevenZipErrors.split(QLatin1Char('\n'))) {
        const int e = diskError(proc::errorInText(line));
        if (e == 0)
            continue;
        if ((e != EACCES && e != EPERM) || line.contains(QLatin1String("output file")))
            return e;
    }
    return 0;
}

} // namespace

// Names from an archive are joined to the staging and data directories, so one with a separator
// could lead out of them. "a/b", "a\b", ".." and names with control characters are refused; "..a"
// passes, since only the exact names "." and ".." are special.
bool isSafeBareName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20
            || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// Reads the "key = value" lines of a technical listing. Each "Path = " line opens an entry and the
// lines after it describe that entry; anything before the first path is ignored.
Listing parseListing(const QByteArray& sltOutput)
{
    struct Entry {
        QString path;
        QString attributes;
        bool folder = false;
    };
    QList<Entry> entries;
    for (const QByteArray& raw : sltOutput.split('\n')) {
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("Path = ")) {
            // 7 is the length of "Path = ", as 13 below is that of "Attributes = ". The path is
            // not trimmed, so spaces at the end of a name survive.
            entries.append({QString::fromUtf8(line.mid(7)), {}, false});
        } else if (!entries.isEmpty()) {
            if (line.startsWith("Attributes = "))
                entries.last().attributes = QString::fromUtf8(line.mid(13)).trimmed();
            else if (line.startsWith("Folder = +"))
                entries.last().folder = true;
        }
    }
    Listing out;
    for (const Entry& e : std::as_const(entries)) {
        // For example "A -rw-r--r--" splits into two words: the first has no D and the second
        // starts with "-", so the entry stays plain. "A lrwxrwxrwx" is refused by its second word,
        // being ten characters that start with "l". An entry with no attributes is judged by its
        // Folder line alone.
        const QStringList attr = e.attributes.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool plain = !e.folder;
        if (!attr.isEmpty() && attr.first().contains(QLatin1Char('D')))
            plain = false;
        // The unix mode, when stored: anything but a regular file (links, devices).
        for (const QString& a : attr) {
            if (a.size() == 10 && !a.startsWith(QLatin1Char('-')))
                plain = false;
        }
        if (!plain || !isSafeBareName(e.path)) {
            // Only the first offending entry is kept, for the message. One is enough for
            // extractListed to refuse the whole archive.
            if (!out.rejected) {
                out.rejected = true;
                out.bad = e.path;
            }
            continue;
        }
        // A path listed twice is kept once, so it is neither requested twice from 7-Zip nor
        // counted twice. The comparison is by exact letters; names differing in case remain
        // separate here.
        if (!out.files.contains(e.path))
            out.files << e.path;
    }
    return out;
}

Job::Job(Request request, QByteArray password, QObject* parent)
    : QObject(parent), req_(std::move(request)), password_(std::move(password))
{}

Job::~Job()
{
    // Waits without a time limit after the kill, so the child has exited before the members, and
    // with them the temporary folder it may be writing to, are destroyed.
    if (proc_ && proc_->state() != QProcess::NotRunning) {
        proc_->kill();
        proc_->waitForFinished(-1);
    }
}

QString Job::description() const
{
    if (req_.command == Request::Command::Add)
        return QStringLiteral("Упаковка в архив %1").arg(QDir::toNativeSeparators(req_.archive));
    return QStringLiteral("Распаковка архива %1").arg(QDir::toNativeSeparators(req_.archive));
}

void Job::start()
{
    running_ = true;
    // Beside the archiver first: the Windows installer puts 7-Zip's console there.
    sevenZip_ = proc::findProgram(QStringLiteral("7zz"));
    if (sevenZip_.isEmpty()) {
        fail(QStringLiteral("не найден 7-Zip (программа 7zz): установите пакет 7zip"));
        return;
    }
    if (req_.command == Request::Command::Add)
        startAdd();
    else
        startExtract();
}

// Only asks for the stop. The finished handler in runSevenZip sees cancelled_ and reports the
// result through fail, so the caller still gets one finished signal for it.
void Job::cancel()
{
    if (!running_)
        return;
    cancelled_ = true;
    if (proc_)
        proc_->kill();
}

// Does not stop the calling step, so the caller must return at once. The hold is dropped before
// the folder it refers to, and the folder is gone by the time a receiver hears finished. After
// extractDone has turned auto-removal off, the folder stays on disk.
void Job::fail(const QString& message)
{
    running_ = false;
    hold_.reset();
    work_.reset(); // removes what was half written
    emit finished(false, message);
}

void Job::succeed(const QString& message)
{
    running_ = false;
    hold_.reset();
    work_.reset();
    emit progress(100);
    emit finished(true, message);
}

void Job::runSevenZip(const QStringList& args, const QString& workDir,
                      std::function<void()> onSuccess)
{
    out_.clear();
    err_.clear();
    if (proc_)
        proc_->deleteLater(); // may be the process whose finished signal got us here
    proc_ = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // File names as UTF-8 whatever the user's locale.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    proc_->setProcessEnvironment(env);
    proc_->setProgram(sevenZip_);
    proc_->setArguments(args);
    proc_->setWorkingDirectory(workDir);
    static const QRegularExpression percent(QStringLiteral("(\\d{1,3})%"));
    connect(proc_, &QProcess::readyReadStandardOutput, this, [this] {
        const QByteArray chunk = proc_->readAllStandardOutput();
        out_ += chunk;
        int last = -1;
        for (auto it = percent.globalMatch(QString::fromLatin1(chunk)); it.hasNext();)
            last = it.next().captured(1).toInt();
        if (last >= 0 && last <= 100)
            emit progress(last);
    });
    connect(proc_, &QProcess::readyReadStandardError, this,
            [this] { err_ += proc_->readAllStandardError(); });
    connect(proc_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            fail(QStringLiteral("не удалось запустить 7-Zip (%1)").arg(sevenZip_));
    });
    connect(proc_, &QProcess::finished, this,
            [this, onSuccess](int code, QProcess::ExitStatus status) {
                out_ += proc_->readAllStandardOutput();
                err_ += proc_->readAllStandardError();
                if (cancelled_)
                    fail(QStringLiteral("прервано пользователем"));
                else if (status != QProcess::NormalExit || code != 0)
                    fail(sevenZipFailure());
                else
                    onSuccess();
            });
    proc_->start();
    // The password is one line on 7-Zip's standard input, never an argument.
    proc_->write(password_ + '\n');
    proc_->closeWriteChannel();
}

QString Job::sevenZipFailure() const
{
    // The user reads one sentence in Russian; 7-Zip's English is not shown.
    const QString err = QString::fromUtf8(err_);
    const auto says = [&](const char* words) {
        return err.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if (const int disk = writeError(err); disk != 0)
        return diskFailure(disk);
    // Once the password opened the encrypted names it is the right one: data that
    // do not decrypt are damaged, whatever 7-Zip guesses.
    if (namesOpened_
        && (says("Data Error") || says("CRC Failed") || says("Wrong password")
            || says("Unexpected end of archive"))) {
        QStringList damaged;
        for (const QString& line : err.split(QLatin1Char('\n'))) {
            const qsizetype at = line.lastIndexOf(QLatin1String(" : "));
            const QString name = at < 0 ? QString() : line.mid(at + 3).trimmed();
            if (listed_.contains(name) && !damaged.contains(name))
                damaged << name;
        }
        return damaged.isEmpty() ? QStringLiteral("архив повреждён")
                                 : QStringLiteral("архив повреждён: не читаются файлы %1")
                                       .arg(damaged.join(QStringLiteral(", ")));
    }
    if (says("Wrong password"))
        return QStringLiteral("неверный пароль или архив повреждён");
    if (const int e = proc::errorInText(err); e == EACCES || e == EPERM)
        return QStringLiteral("нет доступа к файлу");
    if (says("Unexpected end of archive") || says("Cannot open the file as")
        || says("Headers Error") || says("Data Error") || says("CRC Failed")
        || says("Is not archive"))
        return QStringLiteral("архив повреждён или не является архивом 7z");
    if (err.contains(QLatin1String("Break signaled")))
        return QStringLiteral("нужен пароль архива");
    return QStringLiteral("7-Zip завершился с ошибкой (код %1)")
        .arg(proc_ ? proc_->exitCode() : -1);
}

// For a restore it relies on destination_, which startExtract sets before the first run. The
// ending that says the data is unchanged holds because this is reached only from 7-Zip runs and
// the creation of the staging folder, all before switchFiles.
QString Job::diskFailure(int error) const
{
    // What the user chose: the archive for a backup, the data directory for a restore
    // (the staging folder inside it is the program's business).
    if (req_.command == Request::Command::Add) {
        const QString archive = QFileInfo(req_.archive).absoluteFilePath();
        return proc::writeFailure(archive, proc::writeErrorOn(archive, error));
    }
    return proc::writeFailure(destination_, proc::writeErrorOn(destination_, error))
           + QStringLiteral("; данные не изменены");
}

void Job::startAdd()
{
    const QString source = QDir::currentPath();
    const QFileInfo archive(req_.archive);
    const QString dir = archive.absolutePath();
    if (!QFileInfo(dir).isDir()) {
        fail(QStringLiteral("директория для архива не найдена: %1").arg(dir));
        return;
    }
    if (archive.isDir()) {
        fail(
            QStringLiteral("на месте архива стоит директория: %1").arg(archive.absoluteFilePath()));
        return;
    }
    const bool sameDir =
        QFileInfo(dir).canonicalFilePath() == QFileInfo(source).canonicalFilePath();
    QStringList names;
    for (const QString& name : proc::listFiles(source, joinedMask(req_.masks))) {
        if (sameDir && name == archive.fileName())
            continue;
        // A running program's lock would come back with the data and mean nothing there.
        if (db::isLockFile(name, store::schema()) || proc::isDirectoryLockFile(name))
            continue;
        if (isPlainFile(QDir(source).filePath(name)))
            names << name;
    }
    if (names.isEmpty()) {
        fail(QStringLiteral("нет файлов для архивации в %1").arg(source));
        return;
    }
    // What a killed backup left here goes; a running one holds its folder.
    proc::removeStaleFolders(dir, QLatin1String(kArchivePrefix));
    // Written beside the archive first, so a failure leaves no half archive under its name.
    work_ = std::make_unique<QTemporaryDir>(
        QDir(dir).filePath(QLatin1String(kArchivePrefix) + QStringLiteral("XXXXXX")));
    if (!work_->isValid()) {
        const QString why = work_->errorString();
        if (const int disk = diskError(proc::errorInText(why)); disk != 0)
            fail(diskFailure(disk));
        else
            fail(QStringLiteral("не удаётся писать в директорию %1: %2").arg(dir, why));
        return;
    }
    hold_ = std::make_unique<proc::FolderHold>(work_->path());
    target_ = work_->filePath(archive.fileName());
    // -sccUTF-8: the password on standard input is read as UTF-8 on every system,
    // so an archive made on one opens on the other (Windows would take it in the
    // console's code page). -ssw: on Windows the running program has its tables
    // open for writing, which 7-Zip otherwise refuses to share.
    QStringList args{QStringLiteral("a"),    QStringLiteral("-t7z"),  QStringLiteral("-spd"),
                     QStringLiteral("-y"),   QStringLiteral("-bso0"), QStringLiteral("-bsp1"),
                     QStringLiteral("-bse2"), QStringLiteral("-sccUTF-8"), QStringLiteral("-ssw")};
    if (req_.encrypted)
        args << QStringLiteral("-mhe=on") << QStringLiteral("-p");
    args << target_ << QStringLiteral("--") << names;
    const QString final = archive.absoluteFilePath();
    const int count = int(names.size());
    runSevenZip(args, QDir::currentPath(), [this, final, count] {
        QString why;
        if (!renameOver(target_, final, &why)) {
            fail(QStringLiteral("не удалось записать архив %1: %2").arg(final, why));
            return;
        }
        succeed(QStringLiteral("архив записан: %1 (файлов: %2)").arg(final).arg(count));
    });
}

void Job::startExtract()
{
    const QFileInfo archive(req_.archive);
    if (!archive.exists() || archive.isDir()) {
        fail(QStringLiteral("архив не найден: %1").arg(archive.absoluteFilePath()));
        return;
    }
    // Made absolute now, so later steps do not depend on the current directory. An empty
    // destination means the current one.
    destination_ =
        QDir(req_.destination.isEmpty() ? QDir::currentPath() : req_.destination).absolutePath();
    // -spd: the archive's name is taken literally, never as a wildcard for several.
    QStringList args{QStringLiteral("l"),         QStringLiteral("-slt"),
                     QStringLiteral("-ba"),       QStringLiteral("-spd"),
                     QStringLiteral("-sccUTF-8"), archive.absoluteFilePath()};
    // Lists first and extracts in a second run, so names and entry types are judged before
    // anything is written.
    runSevenZip(args, QDir::currentPath(), [this] { extractListed(out_); });
}

void Job::extractListed(const QByteArray& listing)
{
    // 7-Zip asks for the password only to read encrypted names.
    namesOpened_ = listing.contains("Enter password");
    const Listing l = parseListing(listing);
    if (l.rejected) {
        fail(QStringLiteral("архив отвергнут: в нём есть \"%1\" - не простой файл, или имя с "
                            "путём; восстанавливаются только файлы без путей")
                 .arg(l.bad));
        return;
    }
    listed_ = l.files;
    if (!QDir().mkpath(destination_)) {
        const int disk = diskError(proc::writeErrorOn(destination_, errno));
        fail(disk != 0 ? QStringLiteral("не удалось создать директорию %1: %2")
                             .arg(destination_, proc::writeErrorText(disk))
                       : QStringLiteral("не удалось создать директорию %1").arg(destination_));
        return;
    }
    // Nothing there is touched while another copy of the program works on it:
    // its later saves would vanish, its journal would land on the new files.
    bool elsewhere = false;
    if (const QString why = proc::lockDataDirectory(destination_, false, &elsewhere);
        !why.isEmpty()) {
        // Not the advice of a start: here the restore is what to do again.
        fail(elsewhere
                 ? QStringLiteral("директория «%1» открыта другой копией программы: закройте её "
                                  "и повторите восстановление; данные не изменены")
                       .arg(QDir::toNativeSeparators(destination_))
                 : QStringLiteral("восстановление отменено, данные не изменены: ") + why);
        return;
    }
    // An earlier restore that was cut off is completed (or undone) first.
    const proc::Recovery earlier = proc::recoverInterruptedSwitch(destination_);
    if (earlier.kind == proc::Recovery::Failed) {
        fail(earlier.message);
        return;
    }
    earlier_ = earlier.kind == proc::Recovery::Nothing ? QString() : earlier.message;
    work_ = std::make_unique<QTemporaryDir>(
        QDir(destination_)
            .filePath(QLatin1String(proc::kStagingPrefix) + QStringLiteral("XXXXXX")));
    if (!work_->isValid()) {
        const QString why = work_->errorString();
        if (const int disk = diskError(proc::errorInText(why)); disk != 0)
            fail(diskFailure(disk));
        else
            fail(QStringLiteral("не удаётся писать в директорию %1: %2").arg(destination_, why));
        return;
    }
    hold_ = std::make_unique<proc::FolderHold>(work_->path());
    // The whole archive comes out into the staging folder, named relative to 7-Zip's
    // current directory, the destination (a full -o path would have any "*" in it
    // replaced by the archive's name; and Windows cannot remove a folder that was a
    // process's current directory while that process is being torn down), and
    // what came out is what the archive holds; the masks choose from that. Named
    // entries would be only those of the listing, which a lost line of 7-Zip's
    // output shortens.
    QStringList args{QStringLiteral("x"),     QStringLiteral("-aoa"),
                     QStringLiteral("-spd"),  QStringLiteral("-y"),
                     QStringLiteral("-bso0"), QStringLiteral("-bsp1"),
                     QStringLiteral("-bse2"), QStringLiteral("-sccUTF-8"),
                     QStringLiteral("-o") + QFileInfo(work_->path()).fileName(),
                     QFileInfo(req_.archive).absoluteFilePath()};
    runSevenZip(args, destination_, [this] { extractDone(); });
}

bool Job::chooseExtracted()
{
    const QDir stage(work_->path());
    const QStringList found =
        stage.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : found) {
        if (!listed_.contains(name)) {
            fail(QStringLiteral("7-Zip перечислил не все файлы архива (\"%1\" не был назван); "
                                "восстановление отменено, данные не изменены")
                     .arg(name));
            return false;
        }
        if (!isPlainFile(stage.filePath(name))) {
            fail(QStringLiteral("архив отвергнут: в нём есть \"%1\" - не простой файл").arg(name));
            return false;
        }
    }
    for (const QString& name : std::as_const(listed_)) {
        if (!found.contains(name)) {
            fail(QStringLiteral("файл \"%1\" не распакован").arg(name));
            return false;
        }
    }
    names_.clear();
    targets_.clear();
    fromDump_ = false;
    const QString masks = joinedMask(req_.masks);
    const QString dump = QLatin1String(db::pgbackup::kDumpFile);
    if (found.contains(dump) && !req_.keepDump) {
        // A server archive: its dump becomes the tables and list files, which the
        // masks choose from as from a directory archive.
        fromDump_ = true;
        names_ << dump;
        QStringList made;
        for (const db::TableDef& t : store::schema().tables)
            made << t.fileName;
        made << db::pgbackup::listFileNames();
        for (const QString& name : std::as_const(made))
            if (proc::matchesMask(name, masks))
                targets_ << name;
        if (targets_.isEmpty()) {
            fail(QStringLiteral("в архиве нет файлов по маскам %1").arg(req_.masks.join(QLatin1Char(' '))));
            return false;
        }
        return true;
    }
    for (const QString& name : std::as_const(listed_)) {
        // An older backup may carry one; restored, it would stand beside the tables
        // of a program that does not hold it.
        if (!proc::matchesMask(name, masks) || db::isLockFile(name, store::schema())
            || proc::isDirectoryLockFile(name))
            continue;
        const QString table = tableFileFor(name);
        const QString target = table.isEmpty() ? name : table;
        if (!table.isEmpty() && targets_.contains(target)) {
            fail(QStringLiteral("архив отвергнут: в нём два файла с именем \"%1\" (без учёта "
                                "регистра букв); данные не изменены")
                     .arg(target));
            return false;
        }
        names_ << name;
        targets_ << target;
    }
    if (names_.isEmpty()) {
        fail(listed_.isEmpty() ? QStringLiteral("архив пуст")
                               : QStringLiteral("в архиве нет файлов по маскам %1")
                                     .arg(req_.masks.join(QLatin1Char(' '))));
        return false;
    }
    return true;
}

// The tables that the restored directory lacks. A directory that holds tables
// takes all of them from the archive or none: a table of one generation beside
// another's breaks the balances that one keeps of the other.
bool Job::checkTablesWhole()
{
    missingTables_.clear();
    if (req_.keepDump)
        return true; // a server archive for a new database, never a directory's tables
    bool hasTables = false;
    for (const db::TableDef& t : store::schema().tables) {
        hasTables = hasTables || exists(QDir(destination_).filePath(t.fileName));
        // An archive of an earlier version has no counts and no history; the program begins them.
        if (!targets_.contains(t.fileName) && !t.madeWhenMissing && !t.journal)
            missingTables_ << t.fileName;
    }
    if (missingTables_.isEmpty() || !hasTables)
        return true;
    fail(QStringLiteral("архив отвергнут: в нём нет %1 %2, а в %3 таблицы есть - они "
                        "восстанавливаются только все вместе; данные не изменены")
             .arg(missingTables_.size() == 1 ? QStringLiteral("таблицы") : QStringLiteral("таблиц"),
                  missingTables_.join(QStringLiteral(", ")), destination_));
    return false;
}

void Job::extractDone()
{
    if (!chooseExtracted())
        return;
    const QDir stage(work_->path());
    for (const QString& name : std::as_const(targets_)) {
        const QString there = QDir(destination_).filePath(name);
        if (exists(there) && !isPlainFile(there)) {
            fail(QStringLiteral("в %1 уже есть \"%2\", и это не файл").arg(destination_, name));
            return;
        }
    }
    if (fromDump_) {
        const QString dump = stage.filePath(names_.first());
        try {
            db::pgbackup::dumpToDirectory(dump, store::schema(), stage.path());
        } catch (const db::Error& e) {
            fail(QStringLiteral("архив отвергнут: %1; данные не изменены").arg(e.message()));
            return;
        }
        QFile::remove(dump);
        QStringList made;
        for (const QString& name : std::as_const(targets_))
            if (isPlainFile(stage.filePath(name)))
                made << name;
        targets_ = made;
        names_ = made;
    }
    for (int i = 0; i < names_.size() && !fromDump_; ++i) {
        const QString& name = names_[i];
        QString why;
        if (targets_[i] != name && !renameOver(stage.filePath(name), stage.filePath(targets_[i]), &why)) {
            fail(QStringLiteral("файл \"%1\" не распакован: %2").arg(name, why));
            return;
        }
    }
    if (!checkTablesWhole())
        return;
    // Every table is checked before anything is replaced: one bad table refuses the whole archive.
    for (const QString& name : std::as_const(targets_)) {
        const QString table = tableFileFor(name);
        if (table.isEmpty())
            continue;
        const QString problem = db::tableFileProblem(stage.filePath(name),
                                                     *store::schema().tableOfFile(table),
                                                     store::schema().formatVersion);
        if (!problem.isEmpty()) {
            fail(QStringLiteral("архив отвергнут: %1; данные не изменены").arg(problem));
            return;
        }
    }
    // On disk before the switch begins, so that a power cut cannot leave a new file
    // with holes in place of an old one.
    for (const QString& name : std::as_const(targets_)) {
        if (!syncFile(stage.filePath(name))) {
            fail(QStringLiteral("не удалось записать \"%1\" на диск: %2; данные не изменены")
                     .arg(name, errnoText()));
            return;
        }
    }
    // From here the switch owns the staging folder: it may come to hold the old files.
    work_->setAutoRemove(false);
    const proc::SwitchResult sw =
        proc::switchFiles(destination_, QFileInfo(work_->path()).fileName(), targets_);
    if (sw.state == proc::SwitchResult::Kept) {
        fail(QStringLiteral("не удалось поставить файлы на место в %1: %2; данные не изменены")
                 .arg(destination_, sw.why));
        return;
    }
    if (sw.state == proc::SwitchResult::Pending) {
        fail(QStringLiteral("замена файлов в %1 прервалась: %2; её завершит или отменит следующий "
                            "запуск программы")
                 .arg(destination_, sw.why));
        return;
    }
    hold_.reset();
    QString message =
        QStringLiteral("восстановлено файлов: %1 в %2").arg(targets_.size()).arg(destination_);
    if (!sw.why.isEmpty())
        message +=
            QStringLiteral(" (файлы на месте, но уборка после замены не удалась: %1)").arg(sw.why);
    if (!missingTables_.isEmpty())
        message += QStringLiteral("; в архиве нет таблиц %1 - программа в этой директории без "
                                  "них не запустится")
                       .arg(missingTables_.join(QStringLiteral(", ")));
    if (!earlier_.isEmpty())
        message = earlier_ + QLatin1Char('\n') + message;
    succeed(message);
}

} // namespace archiver

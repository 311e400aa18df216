#include "platform/process/switchover.h"

#include "platform/process/diskerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace proc {

const char* const kStagingPrefix = ".mervano-restore-";
const char* const kSwitchRecord = ".mervano-switch";

namespace {

const char* const kAside = ".old";

struct Entry {
    bool isNew = true;   // false: an old companion file (journal) that only steps aside
    bool existed = true; // the old file was there when the switch began
    QString name;
};

struct Plan {
    QString staging;
    QList<Entry> entries;
};

QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(enc(path).constData(), &st) == 0;
}

QString errnoText()
{
    return writeErrorText(errno);
}

bool safeName(const QString& n)
{
    return !n.isEmpty() && n != QLatin1String(".") && n != QLatin1String("..")
           && !n.contains(QLatin1Char('/')) && !n.contains(QLatin1Char('\n'))
           && !n.contains(QLatin1Char('\t'));
}

bool moveFile(const QString& from, const QString& to, QString* why)
{
    if (::rename(enc(from).constData(), enc(to).constData()) == 0)
        return true;
    *why = QStringLiteral("%1 -> %2: %3")
               .arg(QFileInfo(from).fileName(), QFileInfo(to).fileName(), errnoText());
    return false;
}

QString recordPath(const QString& dir)
{
    return QDir(dir).filePath(QLatin1String(kSwitchRecord));
}

QString tempRecordPath(const QString& dir)
{
    return recordPath(dir) + QStringLiteral(".tmp");
}

// Written beside its place, synced, renamed over it and the directory synced:
// the record is there whole or not at all.
QString writeRecord(const QString& dir, const Plan& plan)
{
    QByteArray text = "mervano-switch 1\nstaging\t" + plan.staging.toUtf8() + '\n';
    for (const Entry& e : plan.entries) {
        if (e.isNew)
            text += QByteArray("new\t") + (e.existed ? "1" : "0") + '\t' + e.name.toUtf8() + '\n';
        else
            text += "drop\t" + e.name.toUtf8() + '\n';
    }
    text += "end\n";
    const QString tmp = tempRecordPath(dir);
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size()
        || !f.flush() || ::fsync(f.handle()) != 0)
        return QStringLiteral("не удаётся записать %1: %2").arg(tmp, f.errorString());
    f.close();
    QString why;
    if (!moveFile(tmp, recordPath(dir), &why) || !syncPath(dir))
        return QStringLiteral("не удаётся записать %1: %2").arg(recordPath(dir), why);
    return {};
}

bool readRecord(const QString& dir, Plan* plan)
{
    QFile f(recordPath(dir));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    if (lines.size() < 3 || lines.first() != "mervano-switch 1")
        return false;
    bool ended = false;
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> p = lines[i].split('\t');
        if (lines[i] == "end") {
            ended = true;
            break;
        }
        if (p.size() == 2 && p[0] == "staging")
            plan->staging = QString::fromUtf8(p[1]);
        else if (p.size() == 3 && p[0] == "new" && (p[1] == "0" || p[1] == "1"))
            plan->entries.append({true, p[1] == "1", QString::fromUtf8(p[2])});
        else if (p.size() == 2 && p[0] == "drop")
            plan->entries.append({false, true, QString::fromUtf8(p[1])});
        else
            return false;
    }
    if (!ended || !plan->staging.startsWith(QLatin1String(kStagingPrefix))
        || !safeName(plan->staging))
        return false;
    for (const Entry& e : std::as_const(plan->entries))
        if (!safeName(e.name))
            return false;
    return true;
}

struct Paths {
    QString placed, staged, aside;
};

Paths pathsOf(const QString& dir, const Plan& plan, const QString& name)
{
    const QDir d(dir);
    const QDir s(d.filePath(plan.staging));
    return {d.filePath(name), s.filePath(name),
            QDir(s.filePath(QLatin1String(kAside))).filePath(name)};
}

// Every new file is still staged or already placed.
bool canFinish(const QString& dir, const Plan& plan)
{
    for (const Entry& e : plan.entries) {
        const Paths p = pathsOf(dir, plan, e.name);
        if (e.isNew && !exists(p.staged) && !exists(p.placed))
            return false;
    }
    return true;
}

// Each step looks at where the files are, so it can be run again after a kill
// at any point of an earlier run.
QString forward(const QString& dir, const Plan& plan)
{
    QString why;
    for (const Entry& e : plan.entries) {
        const Paths p = pathsOf(dir, plan, e.name);
        if (e.isNew && !exists(p.staged))
            continue; // placed
        if (e.existed && exists(p.placed) && !exists(p.aside) && !moveFile(p.placed, p.aside, &why))
            return why;
        if (e.isNew && !moveFile(p.staged, p.placed, &why))
            return why;
    }
    return {};
}

QString backward(const QString& dir, const Plan& plan)
{
    QString why;
    for (auto it = plan.entries.crbegin(); it != plan.entries.crend(); ++it) {
        const Entry& e = *it;
        const Paths p = pathsOf(dir, plan, e.name);
        const bool placed = e.isNew && !exists(p.staged);
        if (exists(p.aside)) {
            if (!moveFile(p.aside, p.placed, &why))
                return why;
        } else if (placed && !e.existed) {
            if (::unlink(enc(p.placed).constData()) != 0 && errno != ENOENT)
                return QStringLiteral("%1: %2").arg(e.name, errnoText());
        } else if (placed) {
            return QStringLiteral("прежний файл %1 не найден").arg(e.name);
        }
    }
    return {};
}

// The staging folder (with the old files) goes only once the directory holds
// one whole generation on disk; the record goes last.
QString closeSwitch(const QString& dir, const Plan& plan)
{
    if (!syncPath(dir))
        return QStringLiteral("%1: %2").arg(dir, errnoText());
    const QString staging = QDir(dir).filePath(plan.staging);
    if (exists(staging) && !QDir(staging).removeRecursively())
        return QStringLiteral("не удалось удалить %1").arg(staging);
    if (!syncPath(dir) || ::unlink(enc(recordPath(dir)).constData()) != 0 || !syncPath(dir))
        return QStringLiteral("%1: %2").arg(recordPath(dir), errnoText());
    return {};
}

int removeUnheld(const QString& dir, const QString& prefix)
{
    int removed = 0;
    const QStringList names =
        QDir(dir).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!name.startsWith(prefix))
            continue;
        const QString path = QDir(dir).filePath(name);
        const int fd =
            ::open(enc(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && QDir(path).removeRecursively())
            ++removed;
        ::close(fd);
    }
    if (removed)
        syncPath(dir);
    return removed;
}

QStringList newNames(const Plan& plan)
{
    QStringList out;
    for (const Entry& e : plan.entries)
        if (e.isNew)
            out << e.name;
    return out;
}

} // namespace

bool syncPath(const QString& path)
{
    const int fd = ::open(enc(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int rc = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    // Some file systems cannot sync a directory; their renames are as durable as they get.
    if (rc != 0 && (e == EINVAL || e == EROFS))
        return true;
    errno = e;
    return rc == 0;
}

QString switchFiles(const QString& dir, const QString& stagingName, const QStringList& names)
{
    Plan plan;
    plan.staging = stagingName;
    const QDir d(dir);
    for (const QString& n : names)
        plan.entries.append({true, exists(d.filePath(n)), n});
    // An old table's journal belongs to the old table: applied to the new one it
    // would damage it.
    for (const QString& n : names) {
        if (!n.endsWith(QLatin1String(".db"), Qt::CaseInsensitive))
            continue;
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            const QString side = n + QLatin1String(suffix);
            if (exists(d.filePath(side)) && !names.contains(side))
                plan.entries.append({false, true, side});
        }
    }
    const QString staging = d.filePath(stagingName);
    const QString aside = QDir(staging).filePath(QLatin1String(kAside));
    if ((::mkdir(enc(aside).constData(), 0700) != 0 && errno != EEXIST) || !syncPath(staging))
        return QStringLiteral("%1: %2").arg(staging, errnoText());
    if (const QString why = writeRecord(dir, plan); !why.isEmpty()) {
        ::unlink(enc(tempRecordPath(dir)).constData());
        return why;
    }
    QString why = forward(dir, plan);
    if (!why.isEmpty()) {
        const QString back = backward(dir, plan);
        if (!back.isEmpty())
            return QStringLiteral("%1; вернуть прежние файлы не удалось (%2), они в %3")
                .arg(why, back, aside);
        if (const QString c = closeSwitch(dir, plan); !c.isEmpty())
            return why + QStringLiteral("; ") + c;
        return why + QStringLiteral("; прежние файлы оставлены");
    }
    return closeSwitch(dir, plan);
}

Recovery recoverInterruptedSwitch(const QString& dir)
{
    Recovery r;
    const QString prefix = QLatin1String(kStagingPrefix);
    if (exists(recordPath(dir))) {
        Plan plan;
        if (!readRecord(dir, &plan)) {
            r.kind = Recovery::Failed;
            r.message = QStringLiteral("Найдена запись прерванного восстановления данных из архива "
                                       "«%1», но она повреждена.\nФайлы оставлены как есть.")
                            .arg(QDir::toNativeSeparators(recordPath(dir)));
            return r;
        }
        r.files = newNames(plan);
        QString why;
        if (canFinish(dir, plan)) {
            why = forward(dir, plan);
            r.kind = Recovery::Finished;
        } else {
            why = backward(dir, plan);
            r.kind = Recovery::Undone;
        }
        if (why.isEmpty())
            why = closeSwitch(dir, plan);
        if (!why.isEmpty()) {
            r.kind = Recovery::Failed;
            r.message =
                QStringLiteral("Прерванное восстановление данных из архива не удалось ни "
                               "завершить, ни отменить: %1.\nФайлы оставлены как есть; прежние "
                               "лежат в «%2».")
                    .arg(why, QDir::toNativeSeparators(QDir(QDir(dir).filePath(plan.staging))
                                                           .filePath(QLatin1String(kAside))));
            return r;
        }
        r.message = r.kind == Recovery::Finished
                        ? QStringLiteral("Восстановление данных из архива было прервано; теперь "
                                         "оно завершено: из архива взяты файлы %1.")
                              .arg(r.files.join(QStringLiteral(", ")))
                        : QStringLiteral("Восстановление данных из архива было прервано и "
                                         "отменено: данные остались прежними.");
    }
    ::unlink(enc(tempRecordPath(dir)).constData());
    if (removeUnheld(dir, prefix) > 0 && r.kind == Recovery::Nothing) {
        r.kind = Recovery::Discarded;
        r.message = QStringLiteral("Восстановление данных из архива было прервано до замены "
                                   "файлов: данные остались прежними.");
    }
    return r;
}

void removeStaleFolders(const QString& dir, const QString& prefix)
{
    removeUnheld(dir, prefix);
}

FolderHold::FolderHold(const QString& path)
{
    fd_ = ::open(enc(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0)
        ::flock(fd_, LOCK_EX | LOCK_NB);
}

FolderHold::~FolderHold()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace proc

#include "platform/process/switchover.h"

#include "platform/process/diskerror.h"
#include "platform/process/os.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace proc {

const char* const kStagingPrefix = ".mervano-restore-";
const char* const kSwitchRecord = ".mervano-switch";

namespace {

const char* const kAside = ".old";

// What a file holds: its size and a hash of its first and last 64 KiB (a table's
// header changes with every commit). It tells the new file at a name from the old
// one also where the file system renumbers files that moved (FAT, some network
// shares), and two files with the same bytes are as good as each other.
struct Content {
    qint64 size = -1; // -1: no file; -2: not a plain file
    QByteArray hash;
    bool isNull() const { return size == -1; }
    bool operator==(const Content&) const = default;
};

struct Entry {
    bool isNew = true; // false: an old companion file (journal) that only steps aside
    Content newMark;   // the staged new file
    Content oldMark;   // the file in place when the switch began; null: there was none
    QString name;
    bool existed() const { return !oldMark.isNull(); }
};

struct Plan {
    QString staging;
    QList<Entry> entries;
};

bool exists(const QString& path)
{
    return os::exists(path);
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
    if (os::replaceFile(from, to))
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

Content contentOf(const QString& path)
{
    const qint64 size = os::plainFileSize(path);
    if (size == -1)
        return {};
    if (size < 0)
        return {-2, {}};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {-2, {}};
    constexpr qint64 kPart = 64 * 1024;
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(f.read(kPart));
    if (f.size() > kPart && f.seek(qMax(kPart, f.size() - kPart)))
        h.addData(f.read(kPart));
    return {size, h.result().toHex()};
}

QByteArray markText(const Content& m)
{
    return m.isNull() ? QByteArray("-") : QByteArray::number(m.size) + ':' + m.hash;
}

bool parseMark(const QByteArray& text, Content* m)
{
    *m = {};
    if (text == "-")
        return true;
    const QList<QByteArray> p = text.split(':');
    bool ok = false;
    if (p.size() == 2) {
        m->size = p[0].toLongLong(&ok);
        m->hash = p[1];
    }
    return ok && m->size >= 0 && m->hash.size() == 40;
}

// Written beside its place, synced, renamed over it and the directory synced:
// the record is there whole or not at all.
QString writeRecord(const QString& dir, const Plan& plan)
{
    QByteArray text = "mervano-switch 2\nstaging\t" + plan.staging.toUtf8() + '\n';
    for (const Entry& e : plan.entries) {
        if (e.isNew)
            text += "new\t" + markText(e.newMark) + '\t' + markText(e.oldMark) + '\t'
                    + e.name.toUtf8() + '\n';
        else
            text += "drop\t" + markText(e.oldMark) + '\t' + e.name.toUtf8() + '\n';
    }
    text += "end\n";
    const QString tmp = tempRecordPath(dir);
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size()
        || !f.flush() || !os::syncDescriptor(f.handle()))
        return QStringLiteral("не удаётся записать %1: %2").arg(tmp, f.errorString());
    f.close();
    QString why;
    if (!moveFile(tmp, recordPath(dir), &why) || !syncPath(dir)) {
        if (why.isEmpty())
            why = errnoText();
        return QStringLiteral("не удаётся записать %1: %2").arg(recordPath(dir), why);
    }
    return {};
}

bool readRecord(const QString& dir, Plan* plan)
{
    QFile f(recordPath(dir));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    if (lines.size() < 3 || lines.first() != "mervano-switch 2")
        return false;
    bool ended = false;
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> p = lines[i].split('\t');
        if (lines[i] == "end") {
            ended = true;
            break;
        }
        Entry e;
        if (p.size() == 2 && p[0] == "staging") {
            plan->staging = QString::fromUtf8(p[1]);
            continue;
        }
        if (p.size() == 4 && p[0] == "new" && parseMark(p[1], &e.newMark)
            && parseMark(p[2], &e.oldMark) && !e.newMark.isNull())
            e.name = QString::fromUtf8(p[3]);
        else if (p.size() == 3 && p[0] == "drop" && parseMark(p[1], &e.oldMark)
                 && !e.oldMark.isNull()) {
            e.isNew = false;
            e.name = QString::fromUtf8(p[2]);
        } else
            return false;
        plan->entries.append(e);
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

// Where the new and the old file of an entry are, told by their marks.
struct State {
    bool newPlaced = false, newStaged = false;
    bool oldPlaced = false, oldAside = false;
    bool foreign = false; // a file in place that is neither
    bool canFinish(const Entry& e) const
    {
        return !foreign && (!e.isNew || newPlaced || newStaged);
    }
    bool canUndo(const Entry& e) const
    {
        return !foreign && (!e.existed() || oldPlaced || oldAside);
    }
};

State stateOf(const QString& dir, const Plan& plan, const Entry& e)
{
    const Paths p = pathsOf(dir, plan, e.name);
    const Content placed = contentOf(p.placed);
    State s;
    s.newPlaced = e.isNew && placed == e.newMark;
    s.newStaged = e.isNew && contentOf(p.staged) == e.newMark;
    s.oldPlaced = e.existed() && placed == e.oldMark;
    s.oldAside = e.existed() && contentOf(p.aside) == e.oldMark;
    s.foreign = !placed.isNull() && !s.newPlaced && !s.oldPlaced;
    return s;
}

bool canFinish(const QString& dir, const Plan& plan)
{
    for (const Entry& e : plan.entries)
        if (!stateOf(dir, plan, e).canFinish(e))
            return false;
    return true;
}

bool canUndo(const QString& dir, const Plan& plan)
{
    for (const Entry& e : plan.entries)
        if (!stateOf(dir, plan, e).canUndo(e))
            return false;
    return true;
}

// Each step looks at which file is where, so it can be run again after a kill at
// any point of an earlier run. Only run when canFinish(). A staged new file is
// always moved in, even over an old one with the same bytes: the switch leaves
// only files it placed.
QString forward(const QString& dir, const Plan& plan)
{
    QString why;
    for (const Entry& e : plan.entries) {
        const Paths p = pathsOf(dir, plan, e.name);
        const State s = stateOf(dir, plan, e);
        if (e.isNew && !s.newStaged)
            continue; // placed
        if (s.oldPlaced || s.newPlaced) {
            // The folder for the old files may have been cleared away since.
            const QString aside = QFileInfo(p.aside).path();
            if (!os::makePrivateFolder(aside) && errno != EEXIST)
                return QStringLiteral("%1: %2").arg(aside, errnoText());
            if (!moveFile(p.placed, p.aside, &why))
                return why;
        }
        if (e.isNew && !moveFile(p.staged, p.placed, &why))
            return why;
    }
    return {};
}

// Only run when canUndo().
QString backward(const QString& dir, const Plan& plan)
{
    QString why;
    for (auto it = plan.entries.crbegin(); it != plan.entries.crend(); ++it) {
        const Entry& e = *it;
        const Paths p = pathsOf(dir, plan, e.name);
        const State s = stateOf(dir, plan, e);
        if (s.oldAside) {
            if (!moveFile(p.aside, p.placed, &why))
                return why;
        } else if (s.newPlaced && !e.existed()) {
            if (!os::removeFile(p.placed) && errno != ENOENT)
                return QStringLiteral("%1: %2").arg(e.name, errnoText());
        }
    }
    return {};
}

// What keeps a switch from being either finished or undone, file by file.
QString whyNeither(const QString& dir, const Plan& plan)
{
    QStringList newGone, oldGone, foreign, newIn, oldIn;
    for (const Entry& e : plan.entries) {
        const State s = stateOf(dir, plan, e);
        if (s.foreign)
            foreign << e.name;
        if (e.isNew && !s.newPlaced && !s.newStaged)
            newGone << e.name;
        if (e.existed() && !s.oldPlaced && !s.oldAside)
            oldGone << e.name;
        if (s.newPlaced)
            newIn << e.name;
        else if (e.isNew && (s.oldPlaced || (!e.existed() && !s.foreign)))
            oldIn << e.name;
    }
    const QString sep = QStringLiteral(", ");
    QStringList parts;
    if (!newGone.isEmpty())
        parts << QStringLiteral("пропали файлы из архива %1").arg(newGone.join(sep));
    if (!oldGone.isEmpty())
        parts << QStringLiteral("пропали прежние файлы %1").arg(oldGone.join(sep));
    if (!foreign.isEmpty())
        parts << QStringLiteral("на месте %1 лежат неизвестные файлы").arg(foreign.join(sep));
    QString text = parts.join(QStringLiteral("; "));
    QStringList now;
    if (!newIn.isEmpty())
        now << QStringLiteral("из архива - %1").arg(newIn.join(sep));
    if (!oldIn.isEmpty())
        now << QStringLiteral("прежние - %1").arg(oldIn.join(sep));
    if (!now.isEmpty())
        text += QStringLiteral(".\nСейчас на месте файлы ") + now.join(QStringLiteral(", "));
    return text;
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
    if (!syncPath(dir) || !os::removeFile(recordPath(dir)) || !syncPath(dir))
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
        const os::Handle claim = os::claimFolder(path);
        if (claim == os::kNoHandle)
            continue;
        if (QDir(path).removeRecursively())
            ++removed;
        os::closeHandle(claim);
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
    return os::syncPath(path);
}

FileMark markOf(const QString& path)
{
    FileMark m;
    if (!os::fileStamp(path, &m.inode, &m.size, &m.mtimeNs))
        return {};
    return m;
}

SwitchResult switchFiles(const QString& dir, const QString& stagingName, const QStringList& names)
{
    Plan plan;
    plan.staging = stagingName;
    const QDir d(dir);
    const QDir s(d.filePath(stagingName));
    for (const QString& n : names)
        plan.entries.append({true, contentOf(s.filePath(n)), contentOf(d.filePath(n)), n});
    // An old table's journal belongs to the old table: applied to the new one it
    // would damage it.
    for (const QString& n : names) {
        if (!n.endsWith(QLatin1String(".db"), Qt::CaseInsensitive))
            continue;
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            const QString side = n + QLatin1String(suffix);
            const Content old = contentOf(d.filePath(side));
            if (!old.isNull() && !names.contains(side))
                plan.entries.append({false, {}, old, side});
        }
    }
    const QString aside = s.filePath(QLatin1String(kAside));
    if ((!os::makePrivateFolder(aside) && errno != EEXIST) || !syncPath(s.path()))
        return {SwitchResult::Kept, QStringLiteral("%1: %2").arg(s.path(), errnoText())};
    if (const QString why = writeRecord(dir, plan); !why.isEmpty()) {
        // Nothing has moved: a record that did land is not needed.
        os::removeFile(tempRecordPath(dir));
        if (!os::removeFile(recordPath(dir)) && errno != ENOENT)
            return {SwitchResult::Pending, why};
        syncPath(dir);
        return {SwitchResult::Kept, why};
    }
    const QString why = forward(dir, plan);
    if (why.isEmpty())
        return {SwitchResult::Placed, closeSwitch(dir, plan)};
    if (const QString back =
            canUndo(dir, plan) ? backward(dir, plan) : QStringLiteral("прежние файлы не найдены");
        !back.isEmpty())
        return {SwitchResult::Pending,
                QStringLiteral("%1; вернуть прежние файлы не удалось (%2), они в %3")
                    .arg(why, back, aside)};
    if (const QString c = closeSwitch(dir, plan); !c.isEmpty())
        return {SwitchResult::Kept, why + QStringLiteral("; ") + c};
    return {SwitchResult::Kept, why};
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
        const QString aside = QDir::toNativeSeparators(
            QDir(QDir(dir).filePath(plan.staging)).filePath(QLatin1String(kAside)));
        QString why;
        if (canFinish(dir, plan)) {
            why = forward(dir, plan);
            r.kind = Recovery::Finished;
        } else if (canUndo(dir, plan)) {
            why = backward(dir, plan);
            r.kind = Recovery::Undone;
        } else {
            // Either way would leave files of both generations: nothing is touched.
            r.kind = Recovery::Failed;
            r.message =
                QStringLiteral("Прерванное восстановление данных из архива нельзя ни "
                               "завершить, ни отменить: %1.\nФайлы оставлены как есть; "
                               "прежние, какие остались, лежат в «%2». Восстановите "
                               "данные из архива заново или верните прежние файлы "
                               "вручную, затем удалите «%3».")
                    .arg(whyNeither(dir, plan), aside, QDir::toNativeSeparators(recordPath(dir)));
            return r;
        }
        if (why.isEmpty())
            why = closeSwitch(dir, plan);
        if (!why.isEmpty()) {
            r.kind = Recovery::Failed;
            r.message = QStringLiteral("Прерванное восстановление данных из архива не удалось ни "
                                       "завершить, ни отменить: %1.\nФайлы оставлены как есть; "
                                       "прежние лежат в «%2».")
                            .arg(why, aside);
            return r;
        }
        r.message = r.kind == Recovery::Finished
                        ? QStringLiteral("Восстановление данных из архива было прервано; теперь "
                                         "оно завершено: из архива взяты файлы %1.")
                              .arg(r.files.join(QStringLiteral(", ")))
                        : QStringLiteral("Восстановление данных из архива было прервано и "
                                         "отменено: данные остались прежними.");
    }
    os::removeFile(tempRecordPath(dir));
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
    fd_ = os::holdFolder(path);
}

FolderHold::~FolderHold()
{
    os::closeHandle(fd_);
}

} // namespace proc

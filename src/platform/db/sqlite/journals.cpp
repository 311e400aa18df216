// Hot journals of a folder that was moved or copied since they were written.
#include "platform/db/sqlite/handles.h"
#include "platform/process/os.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace db::sqlite {

namespace {

bool sameDirectory(const QString& a, const QString& b)
{
    return proc::os::sameFile(a, b);
}

quint32 be32(const unsigned char* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

} // namespace

// A hot journal of a two-table commit names its super-journal by the absolute path
// the folder had when the commit began. After the folder was moved or copied, SQLite
// would look there: finding nothing, it takes the commit for done and keeps tables
// written half; finding the old folder's file, it depends on a folder that is not
// ours. So such a journal is settled here, by the super-journal of the same name in
// this folder, as SQLite settles its own: while the super-journal is there (or still
// at the old place) the commit did not happen and the journal is cut back to a plain
// one, which SQLite then rolls back; when it is gone the commit happened and the
// journal is spent. The super-journal goes last, so a kill on the way repeats this.
void settleForeignJournals(const QString& dir)
{
    static const unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    QStringList spentSupers;
    for (const QString& t : Database::tableNames()) {
        const QString journal = QDir(dir).filePath(Database::fileName(t) + QStringLiteral("-journal"));
        QFile f(journal);
        if (!f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            continue;
        auto fail = [&](const QString& what) {
            const int e = errno;
            f.close();
            throw Error(QStringLiteral("Не удалось завершить прерванную запись таблицы \"%1\" "
                                       "(%2: %3); данные не изменены")
                            .arg(Database::fileName(t), what, QString::fromLocal8Bit(strerror(e))));
        };
        const qint64 size = f.size();
        unsigned char tail[16];
        if (size < 36 || !f.seek(size - 16)
            || f.read(reinterpret_cast<char*>(tail), 16) != 16 || std::memcmp(tail + 8, kMagic, 8) != 0)
            continue;
        const quint32 len = be32(tail);
        if (len == 0 || len > 4096 || qint64(len) + 20 > size)
            continue;
        QByteArray name(int(len), Qt::Uninitialized);
        if (!f.seek(size - 16 - len) || f.read(name.data(), len) != qint64(len))
            continue;
        // SQLite sums the name as plain (signed) chars.
        quint32 sum = 0;
        for (char c : std::as_const(name))
            sum += quint32(int(c));
        if (sum != be32(tail + 4))
            continue;
        const QString super = QFile::decodeName(name);
        const QFileInfo superInfo(super);
        if (sameDirectory(superInfo.absolutePath(), dir))
            continue; // SQLite's own case
        const QString local = QDir(dir).filePath(superInfo.fileName());
        const bool pending = QFileInfo::exists(local) || superInfo.exists();
        if (pending) {
            // The record before the name marks where the plain journal ended.
            if (!f.resize(size - 16 - len - 4) || !proc::os::syncDescriptor(f.handle()))
                fail(QStringLiteral("журнал"));
            if (QFileInfo::exists(local) && !spentSupers.contains(local))
                spentSupers << local;
        } else {
            f.close();
            if (!proc::os::removeFile(journal))
                fail(QStringLiteral("журнал"));
        }
    }
    for (const QString& super : std::as_const(spentSupers))
        proc::os::removeFile(super);
    proc::os::syncPath(dir);
}

} // namespace db::sqlite

#include "platform/process/dirlock.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace proc {

namespace {

const char* const kHandOffVariable = "MERVANO_DIRECTORY_LOCK_FD";

QHash<QString, int>& held()
{
    static QHash<QString, int> fds;
    return fds;
}

QString key(const QString& dir)
{
    const QString canonical = QDir(dir).canonicalPath();
    return canonical.isEmpty() ? QDir(dir).absolutePath() : canonical;
}

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

bool sameFile(int a, int b)
{
    struct stat sa {
    }, sb{};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

// The descriptor a parent handed down for this directory, when it really is the
// directory and really carries the lock (flock on the same open file succeeds).
int inheritedLock(int dirFd, int mode)
{
    bool ok = false;
    const int fd = qEnvironmentVariableIntValue(kHandOffVariable, &ok);
    if (!ok || fd < 0 || fd == dirFd || !sameFile(fd, dirFd))
        return -1;
    if (::flock(fd, mode | LOCK_NB) != 0)
        return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

} // namespace

QString lockDataDirectory(const QString& dir, bool shared, bool* heldElsewhere)
{
    if (heldElsewhere)
        *heldElsewhere = false;
    const QString k = key(dir);
    if (held().contains(k))
        return {};
    // The lock is on the directory itself: nothing is created there, and a
    // read-only directory is guarded as well.
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("Не удалось открыть директорию данных «%1»: %2")
            .arg(QDir::toNativeSeparators(dir), errnoText(errno));
    const int mode = shared ? LOCK_SH : LOCK_EX;
    if (const int inherited = inheritedLock(fd, mode); inherited >= 0) {
        ::close(fd);
        held().insert(k, inherited);
        return {};
    }
    int rc = ::flock(fd, mode | LOCK_NB);
    for (int tries = 0; rc != 0 && errno == EWOULDBLOCK && tries < 50; ++tries) {
        ::usleep(100 * 1000);
        rc = ::flock(fd, mode | LOCK_NB);
    }
    if (rc != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK && heldElsewhere)
            *heldElsewhere = true;
        if (e == EWOULDBLOCK)
            return QStringLiteral("Директория данных «%1» уже открыта другой копией программы.\n"
                                  "Закройте её и запустите программу снова.")
                .arg(QDir::toNativeSeparators(dir));
        return QStringLiteral("Не удалось заблокировать директорию данных «%1»: %2")
            .arg(QDir::toNativeSeparators(dir), errnoText(e));
    }
    held().insert(k, fd); // released by the end of the process
    return {};
}

LockHandOff::LockHandOff(const QString& dir)
{
    const int fd = held().value(key(dir), -1);
    if (fd < 0)
        return;
    // A duplicate without close-on-exec: the child gets the same open file, so
    // the lock stays held from first to last while it works.
    fd_ = ::fcntl(fd, F_DUPFD, 3);
    if (fd_ < 0)
        return;
    hadPrevious_ = qEnvironmentVariableIsSet(kHandOffVariable);
    previous_ = qgetenv(kHandOffVariable);
    qputenv(kHandOffVariable, QByteArray::number(fd_));
}

LockHandOff::~LockHandOff()
{
    if (fd_ < 0)
        return;
    ::close(int(fd_));
    if (hadPrevious_)
        qputenv(kHandOffVariable, previous_);
    else
        qunsetenv(kHandOffVariable);
}

} // namespace proc

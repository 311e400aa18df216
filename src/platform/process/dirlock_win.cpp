// Windows has no lock on a directory itself: the lock is a byte of a lock file in
// it (LockFileEx), which the system lets go when the process ends.
#include "platform/process/dirlock.h"

#include "platform/process/diskerror.h"
#include "platform/process/os.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <cerrno>

#include <windows.h>

namespace proc {

namespace {

const char* const kHandOffVariable = "MERVANO_DIRECTORY_LOCK_FD";
const char* const kLockFile = ".mervano.lck";

QHash<QString, os::Handle>& held()
{
    static QHash<QString, os::Handle> handles;
    return handles;
}

QString key(const QString& dir)
{
    const QString canonical = QDir(dir).canonicalPath();
    return (canonical.isEmpty() ? QDir(dir).absolutePath() : canonical).toLower();
}

bool sameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION ia {}, ib {};
    return GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib)
           && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber
           && ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// The handle a parent handed down for this directory, when it really is the
// directory's lock file (the parent holds the lock for as long as the child runs).
os::Handle inheritedLock(os::Handle own)
{
    bool ok = false;
    const qlonglong h = qEnvironmentVariable(kHandOffVariable).toLongLong(&ok);
    if (!ok || h <= 0 || h == own)
        return os::kNoHandle;
    const HANDLE handle = reinterpret_cast<HANDLE>(qintptr(h));
    if (GetFileType(handle) != FILE_TYPE_DISK || !sameFile(handle, reinterpret_cast<HANDLE>(own)))
        return os::kNoHandle;
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    return qintptr(h);
}

} // namespace

QString lockDataDirectory(const QString& dir, bool shared, bool* heldElsewhere)
{
    if (heldElsewhere)
        *heldElsewhere = false;
    const QString k = key(dir);
    if (held().contains(k))
        return {};
    if (!QFileInfo(dir).isDir())
        return QStringLiteral("Не удалось открыть директорию данных «%1»: %2")
            .arg(QDir::toNativeSeparators(dir), writeErrorText(ENOENT));
    const os::Handle h = os::openLockFile(QDir(dir).filePath(QLatin1String(kLockFile)));
    if (h == os::kNoHandle) {
        // A read-only directory without a lock file: nothing can be written there,
        // and SQLite's own locks still keep writers apart.
        if (errno == EACCES || errno == EROFS)
            return {};
        return QStringLiteral("Не удалось открыть директорию данных «%1»: %2")
            .arg(QDir::toNativeSeparators(dir), writeErrorText(errno));
    }
    if (const os::Handle inherited = inheritedLock(h); inherited != os::kNoHandle) {
        os::closeHandle(h);
        held().insert(k, inherited);
        return {};
    }
    bool locked = os::tryLock(h, !shared);
    for (int tries = 0; !locked && errno == EWOULDBLOCK && tries < 50; ++tries) {
        QThread::msleep(100);
        locked = os::tryLock(h, !shared);
    }
    if (!locked) {
        const int e = errno;
        os::closeHandle(h);
        if (e == EWOULDBLOCK && heldElsewhere)
            *heldElsewhere = true;
        if (e == EWOULDBLOCK)
            return QStringLiteral("Директория данных «%1» уже открыта другой копией программы.\n"
                                  "Закройте её и запустите программу снова.")
                .arg(QDir::toNativeSeparators(dir));
        return QStringLiteral("Не удалось заблокировать директорию данных «%1»: %2")
            .arg(QDir::toNativeSeparators(dir), writeErrorText(e));
    }
    held().insert(k, h); // released by the end of the process
    return {};
}

LockHandOff::LockHandOff(const QString& dir)
{
    const os::Handle h = held().value(key(dir), os::kNoHandle);
    if (h == os::kNoHandle)
        return;
    // An inheritable duplicate: a child started meanwhile gets the same open file.
    HANDLE dup = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(h), GetCurrentProcess(), &dup,
                         0, TRUE, DUPLICATE_SAME_ACCESS))
        return;
    fd_ = reinterpret_cast<qintptr>(dup);
    hadPrevious_ = qEnvironmentVariableIsSet(kHandOffVariable);
    previous_ = qgetenv(kHandOffVariable);
    qputenv(kHandOffVariable, QByteArray::number(qlonglong(fd_)));
}

LockHandOff::~LockHandOff()
{
    if (fd_ < 0)
        return;
    os::closeHandle(fd_);
    if (hadPrevious_)
        qputenv(kHandOffVariable, previous_);
    else
        qunsetenv(kHandOffVariable);
}

} // namespace proc

/*
 * Carries out the file, lock, console and stop calls of os.h with POSIX system calls. Paths pass
 * through enc() to become the byte names the system takes, and many functions are a single call
 * whose errno is left for the caller. Lock and folder handles are plain descriptors: holdFolder,
 * claimFolder and openLockFile hand them out, tryLock works on them, and closeHandle gives them
 * back. Stop signals travel through stopPipe, which onStopRequest opens before it installs the
 * handlers, so that the work runs in Qt's event loop and not inside a signal handler.
 */
#include "platform/process/os.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

namespace proc::os {

namespace {

QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

bool inGroup(gid_t gid)
{
    // The effective group is asked about first because POSIX lets getgroups() leave it out of its
    // list.
    if (::getegid() == gid)
        return true;
    // A size of 0 asks just for the number of groups, which sizes the list. If the second call
    // fails it gives -1 and the loop does not run.
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[size_t(i)] == gid)
            return true;
    return false;
}

// Whether the file's own mode lets this user write it. The rename would replace a
// file that the user protected, and root would pass any open: only the bits count.
bool writableAsItStands(const struct stat& st)
{
    // The first class that fits decides, as in the kernel's own check: an owner facing mode 0464
    // is refused although the group bits would allow the write.
    if (st.st_uid == ::geteuid())
        return (st.st_mode & S_IWUSR) != 0;
    if (inGroup(st.st_gid))
        return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

} // namespace

void closeHandle(Handle h)
{
    if (h >= 0)
        ::close(int(h));
}

bool syncDescriptor(int fd)
{
    return ::fsync(fd) == 0;
}

bool syncPath(const QString& path)
{
    // Reading is enough for fsync() here, and a directory cannot be opened for writing.
    const int fd = ::open(enc(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int rc = ::fsync(fd);
    // Kept before close(), which may change errno.
    const int e = errno;
    ::close(fd);
    // Some file systems cannot sync a directory; their renames are as durable as they get.
    if (rc != 0 && (e == EINVAL || e == EROFS))
        return true;
    errno = e;
    return rc == 0;
}

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (::stat(enc(a).constData(), &sa) != 0 || ::stat(enc(b).constData(), &sb) != 0)
        return false;
    // An inode number is unique within one file system alone, so the device must match too. stat()
    // follows links, so a link and its target count as the same file.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(enc(path).constData(), &st) == 0;
}

qint64 plainFileSize(const QString& path)
{
    struct stat st {};
    if (::lstat(enc(path).constData(), &st) != 0)
        return -1;
    // lstat() does not follow a link, so a link gives -2 even when it leads to a plain file.
    return S_ISREG(st.st_mode) ? qint64(st.st_size) : -2;
}

bool fileStamp(const QString& path, quint64* id, qint64* size, qint64* mtimeNs)
{
    struct stat st {};
    if (::lstat(enc(path).constData(), &st) != 0)
        return false;
    *id = quint64(st.st_ino);
    *size = qint64(st.st_size);
    *mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool replaceFile(const QString& from, const QString& to)
{
    return ::rename(enc(from).constData(), enc(to).constData()) == 0;
}

bool hardLink(const QString& from, const QString& to)
{
    return ::link(enc(from).constData(), enc(to).constData()) == 0;
}

bool renameNoReplace(const QString& from, const QString& to)
{
    if (exists(to)) {
        errno = EEXIST;
        return false;
    }
    return replaceFile(from, to);
}

bool removeFile(const QString& path)
{
    return ::unlink(enc(path).constData()) == 0;
}

int writeWholeFile(const QString& name, const QByteArray& bytes, bool* protectedFile)
{
    *protectedFile = false;
    const QByteArray path = enc(name);
    QByteArray temp = path + ".XXXXXX";
    struct stat old;
    const bool exists = ::stat(path.constData(), &old) == 0;
    // Checked before anything is created, so a refused write leaves no temporary file behind.
    if (exists && S_ISREG(old.st_mode) && !writableAsItStands(old)) {
        *protectedFile = true;
        return 0;
    }
    // mkstemp() replaces the X's with an unused name and opens the file with mode 0600. It lies in
    // the target's folder because rename() cannot cross file systems.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return errno;
    if (exists) {
        ::fchmod(fd, old.st_mode & 07777);
    } else {
        // The umask can be read only by setting another, so it is put back at once. fchmod() does
        // not apply it by itself: with a umask of 022 the new file gets 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than asked, so the loop goes on from what was taken.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno; it is reported as a full disk instead of
            // being tried for ever.
            const int e = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temp.constData());
            return e;
        }
        done += n;
    }
    // The bytes must be on the disk before the rename, or a power cut could leave the name on an
    // incomplete file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(temp.constData());
        return e;
    }
    // Up to here the old file is untouched, so a failure costs just the temporary one.
    if (::rename(temp.constData(), path.constData()) != 0) {
        const int e = errno;
        ::unlink(temp.constData());
        return e;
    }
    return 0;
}

bool createNewFile(const QString& path)
{
    // O_EXCL makes the check for an existing name and the creation one step. The umask narrows
    // 0666.
    const int fd = ::open(enc(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool makePrivateFolder(const QString& path)
{
    return ::mkdir(enc(path).constData(), 0700) == 0;
}

bool createPrivateFile(const QString& path)
{
    const int fd = ::open(enc(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool restrictToOwner(const QString& path)
{
    struct stat st {};
    const QByteArray p = enc(path);
    // A folder needs the x bit to be entered, hence 0700 against 0600.
    return ::stat(p.constData(), &st) == 0 && ::chmod(p.constData(), S_ISDIR(st.st_mode) ? 0700 : 0600) == 0;
}

bool isOwnerOnly(const QString& path)
{
    struct stat st {};
    // The mask 077 covers group and others: 0600 leaves 0 and passes, 0640 leaves 040 and fails.
    return ::stat(enc(path).constData(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool isOwnFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(enc(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

QString runtimeFolder()
{
    // Without the variable Qt makes up a folder and warns on the standard error, where
    // the program's own first line is expected: the caller's temporary folder does.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return {};
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString userName()
{
    return qEnvironmentVariable("USER");
}

QString userTag()
{
    return QString::number(::getuid());
}

bool ownedByUser(const QString& path)
{
    return QFileInfo(path).ownerId() == ::getuid();
}

bool processRunning(qint64 pid)
{
    // Signal 0 delivers nothing and just checks the process; EPERM means it exists but belongs to
    // someone else.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

Handle holdFolder(const QString& path)
{
    const int fd = ::open(enc(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The system drops the lock when the process ends, so a crashed job's folder can be claimed.
    // O_CLOEXEC keeps programs started meanwhile from holding on to it.
    if (fd >= 0)
        ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

Handle claimFolder(const QString& path)
{
    const int fd = ::open(enc(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return kNoHandle;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return kNoHandle;
    }
    return fd;
}

Handle openLockFile(const QString& path)
{
    const QByteArray p = enc(path);
    // flock() also works on a read-only descriptor, so the fallback below can still be locked.
    int fd = ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
    return fd;
}

bool tryLock(Handle h, bool exclusive)
{
    return ::flock(int(h), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

bool diskState(const QString& path, bool* readOnly, quint64* freeBytes)
{
    // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize: 1000
    // blocks of 4096 give 4096000 bytes.
    struct statvfs fs {};
    if (::statvfs(enc(path).constData(), &fs) != 0)
        return false;
    *readOnly = (fs.f_flag & ST_RDONLY) != 0;
    *freeBytes = quint64(fs.f_bavail) * quint64(fs.f_frsize);
    return true;
}

bool readHiddenLine(const QString& prompt, QByteArray* typed)
{
    // The terminal itself is opened, so the question works with standard input redirected.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Echo goes off before the question shows, so that nothing typed is echoed.
    termios old {};
    const bool term = ::tcgetattr(fd, &old) == 0;
    if (term) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(fd, TCSANOW, &quiet);
    }
    const QByteArray p = prompt.toUtf8();
    (void)!::write(fd, p.constData(), size_t(p.size()));
    typed->clear();
    char c = 0;
    bool got = false;
    // Enter alone gives true with an empty line; end of input before the first byte gives false.
    while (::read(fd, &c, 1) == 1) {
        got = true;
        if (c == '\n' || c == '\r')
            break;
        typed->append(c);
    }
    if (term)
        ::tcsetattr(fd, TCSANOW, &old);
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    return got;
}

bool hasDisplay()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true; // offscreen and friends work without a screen
    return !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void takePlatformChoice() {}

void print(FILE* to, const QByteArray& utf8)
{
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), to);
}

QStringList arguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    return args;
}

namespace {

int stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    // write() is among the few calls allowed in a signal handler, so the handler just passes a
    // byte on.
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &c, 1);
}

} // namespace

void onStopRequest(QObject* context, std::function<void()> stop)
{
    // Once the pipe is open, later calls are ignored and the first stop function stays in charge.
    if (stopPipe[0] >= 0 || ::pipe(stopPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [stop] { stop(); });
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGHUP, onStopSignal);
}

} // namespace proc::os

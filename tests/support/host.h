#pragma once
// What a test needs to know of the system it runs on, and the few things that a
// test does in one way on Linux and in another on Windows.
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>

#ifdef _WIN32
#include "platform/process/os.h"

#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace support {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Root writes through file permissions; Windows has no such user for the tests.
inline bool runningAsRoot()
{
#ifdef _WIN32
    return false;
#else
    return ::geteuid() == 0;
#endif
}

// An environment as `env -i` leaves a program, with only PATH and LANG. Windows
// starts nothing without its own folders (the system's, the user's) and the DLLs on
// PATH, so those stay there.
inline QProcessEnvironment bareEnvironment()
{
    QProcessEnvironment env;
#ifdef _WIN32
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"PATH", "SystemRoot", "SystemDrive", "windir", "TEMP", "TMP", "USERPROFILE",
                             "APPDATA", "LOCALAPPDATA"})
        env.insert(QString::fromLatin1(name), system.value(QString::fromLatin1(name)));
#else
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
#endif
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return env;
}

// What a program wrote to its standard output or error: on Windows its lines end
// in CR LF, which a test reads as LF.
inline QString textOf(const QByteArray& bytes)
{
    QString s = QString::fromUtf8(bytes);
    if (kWindows)
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// The user's settings of this test program in `dir`: Linux finds them through HOME
// and XDG_CONFIG_HOME, which the tests set; Windows keeps them in the user's
// profile, which every test program would share.
inline void keepUserSettingsIn(const QString& dir)
{
    if (kWindows)
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

// A program's file name: Windows gives it ".exe".
inline QString exeName(const QString& name)
{
    return kWindows ? name + QStringLiteral(".exe") : name;
}

// Ends this process at once, as a kill from outside does.
[[noreturn]] inline void killSelf()
{
#ifdef _WIN32
    // An exit status of the kind a crash leaves, which QProcess tells as CrashExit.
    ::TerminateProcess(::GetCurrentProcess(), 0xC000013A);
#else
    ::kill(::getpid(), SIGKILL);
#endif
    for (;;) {
    }
}

// A data directory's lock as another copy of the program holds it, until it goes:
// Linux locks the directory itself, Windows a lock file inside it.
class OtherCopyLock {
public:
    OtherCopyLock(const QString& dir, bool shared)
    {
#ifdef _WIN32
        h_ = proc::os::openLockFile(QDir(dir).filePath(QStringLiteral(".mervano.lck")));
        held_ = h_ != proc::os::kNoHandle && proc::os::tryLock(h_, !shared);
#else
        h_ = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        held_ = h_ >= 0 && ::flock(int(h_), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
#endif
    }
    ~OtherCopyLock()
    {
#ifdef _WIN32
        if (h_ != proc::os::kNoHandle)
            proc::os::closeHandle(h_);
#else
        if (h_ >= 0)
            ::close(int(h_));
#endif
    }
    OtherCopyLock(const OtherCopyLock&) = delete;
    OtherCopyLock& operator=(const OtherCopyLock&) = delete;
    bool held() const { return held_; }

private:
    qintptr h_ = -1;
    bool held_ = false;
};

// Whether some process holds the data directory's lock (probed the way it is taken).
inline bool directoryLockHeld(const QString& dir)
{
    return !OtherCopyLock(dir, false).held() && QDir(dir).exists();
}

} // namespace support

// Skips the rest of a test on Windows, saying why it has no Windows form there
// (QSKIP: the test includes QTest).
#define MERVANO_SKIP_ON_WINDOWS(reason)                                                        \
    do {                                                                                       \
        if (support::kWindows)                                                                 \
            QSKIP(reason);                                                                     \
    } while (false)

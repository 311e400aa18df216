#include "platform/process/settings.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace proc {

namespace {

// Each missing folder made 0700 from the top down; QDir::mkpath would give the umask's mode.
bool makePrivateFolder(const QString& dir)
{
    const QFileInfo fi(dir);
    if (fi.exists())
        return fi.isDir();
    const QString parent = fi.absolutePath();
    if (parent != fi.absoluteFilePath() && !makePrivateFolder(parent))
        return false;
    return ::mkdir(QFile::encodeName(fi.absoluteFilePath()).constData(), 0700) == 0
           || errno == EEXIST;
}

} // namespace

QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("mervano"),
                     QStringLiteral("mervano"));
}

QSettings settingsForWriting()
{
    const QString file = userSettings().fileName();
    // QSettings would create the file with the umask's mode (0644) on its first sync.
    if (!QFileInfo::exists(file) && makePrivateFolder(QFileInfo(file).absolutePath())) {
        const int fd = ::open(QFile::encodeName(file).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    return userSettings();
}

} // namespace proc

#include "platform/process/settings.h"

#include "platform/process/os.h"

#include <QFileInfo>

#include <cerrno>

namespace proc {

namespace {

// Each missing folder made the user's alone from the top down; QDir::mkpath would give the umask's mode.
bool makePrivateFolder(const QString& dir)
{
    const QFileInfo fi(dir);
    if (fi.exists())
        return fi.isDir();
    const QString parent = fi.absolutePath();
    if (parent != fi.absoluteFilePath() && !makePrivateFolder(parent))
        return false;
    return os::makePrivateFolder(fi.absoluteFilePath()) || errno == EEXIST;
}

} // namespace

QSettings userSettings()
{
#ifdef Q_OS_WIN
    // A file, as on Linux, rather than the registry: it can be kept the user's alone.
    const QSettings::Format format = QSettings::IniFormat;
#else
    const QSettings::Format format = QSettings::NativeFormat;
#endif
    return QSettings(format, QSettings::UserScope, QStringLiteral("mervano"), QStringLiteral("mervano"));
}

QSettings settingsForWriting()
{
    const QString file = userSettings().fileName();
    // QSettings would create the file with the umask's mode (0644) on its first sync.
    if (!QFileInfo::exists(file) && makePrivateFolder(QFileInfo(file).absolutePath()))
        os::createPrivateFile(file);
    return userSettings();
}

} // namespace proc

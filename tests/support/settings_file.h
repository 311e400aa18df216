#pragma once
// The user's settings file as its writers leave it. Each writer's test starts as a
// new user's first write does: no file and no folder for it, umask 022.
#include "platform/process/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

namespace test {

// The mode bits of a file or folder in octal ("600"); "none" when there is none.
inline QString modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("none");
    return QString::number(st.st_mode & 07777, 8);
}

// Removes the settings file with its folder and holds umask 022 while it lives.
class NoSettingsFile {
public:
    NoSettingsFile() : file_(proc::userSettings().fileName()), old_(::umask(022))
    {
        QDir(QFileInfo(file_).absolutePath()).removeRecursively();
    }
    ~NoSettingsFile() { ::umask(old_); }
    NoSettingsFile(const NoSettingsFile&) = delete;
    NoSettingsFile& operator=(const NoSettingsFile&) = delete;

    // "file 600, folder 700" once a writer made them the user's alone.
    QString modes() const
    {
        return QStringLiteral("file %1, folder %2")
            .arg(modeOf(file_), modeOf(QFileInfo(file_).absolutePath()));
    }

private:
    QString file_;
    mode_t old_;
};

} // namespace test

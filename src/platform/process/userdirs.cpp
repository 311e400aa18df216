#include "platform/process/userdirs.h"

#include <QDir>
#include <QStandardPaths>

namespace proc {

QString offeredDataDirectory()
{
#ifdef _WIN32
    // A Windows user keeps the firm's files among their documents, where Explorer
    // and the backup programs look; AppData is hidden from them. Documents\mervano
    // is the exports' folder, which must stay out of the data and its backups.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(QStringLiteral("Склад"));
#else
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("mervano"));
#endif
}

bool homeShownAsTilde()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

bool printDialogNeedsAPrinter()
{
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

} // namespace proc

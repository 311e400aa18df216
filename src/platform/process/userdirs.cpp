#include "platform/process/userdirs.h"

#include <QDir>
#include <QStandardPaths>

namespace proc {

QString offeredDataDirectory()
{
#ifdef _WIN32
    // A Windows user keeps the firm's files among their documents, where Explorer
    // and the backup programs look; AppData is hidden from them.
    const auto where = QStandardPaths::DocumentsLocation;
#else
    const auto where = QStandardPaths::GenericDataLocation;
#endif
    return QDir(QStandardPaths::writableLocation(where)).filePath(QStringLiteral("mervano"));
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

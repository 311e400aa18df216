#include "platform/process/diskerror.h"

#include "platform/process/os.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

namespace proc {

QString writeErrorText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("нет места на диске");
    case EFBIG:
        return QStringLiteral("файл слишком велик для этого диска");
    case EROFS:
        return QStringLiteral("диск только для чтения");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на запись");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

int errorInText(const QString& text)
{
    struct Phrase {
        const char* text;
        int error;
    };
    // The C locale's texts (7-Zip runs under C.UTF-8) and the libraries' own words.
    static const Phrase phrases[] = {
        {"No space left on device", ENOSPC}, {"Disk quota exceeded", EDQUOT},
        {"File too large", EFBIG},           {"database or disk is full", ENOSPC},
        {"not enough space", ENOSPC},        {"Read-only file system", EROFS},
        {"readonly database", EROFS},        {"Permission denied", EACCES},
        {"Operation not permitted", EPERM},
    };
    // 7-Zip gives the number itself: "errno=28 : No space left on device".
    static const QRegularExpression number(QStringLiteral("errno=(\\d+)"));
    if (const QRegularExpressionMatch m = number.match(text); m.hasMatch())
        return m.captured(1).toInt();
    for (const Phrase& p : phrases)
        if (text.contains(QLatin1String(p.text), Qt::CaseInsensitive))
            return p.error;
    // The same in the user's language, where the system speaks it.
    for (int e : {ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EPERM}) {
        const QString local = QString::fromLocal8Bit(std::strerror(e));
        if (!local.isEmpty() && text.contains(local, Qt::CaseInsensitive))
            return e;
    }
    return 0;
}

bool refusesWrites(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
    case EACCES:
    case EPERM:
        return true;
    default:
        return false;
    }
}

int writeErrorOn(const QString& path, int error)
{
    // The nearest folder that exists tells about the disk.
    QFileInfo at(path);
    while (!at.exists() && !at.isRoot() && at.absoluteFilePath() != at.absolutePath())
        at = QFileInfo(at.absolutePath());
    bool readOnly = false;
    quint64 freeBytes = 0;
    if (!os::diskState(at.absoluteFilePath(), &readOnly, &freeBytes))
        return error;
    if (readOnly && (error == EACCES || error == EPERM || error == 0))
        return EROFS;
    if (!readOnly && error == EROFS)
        return EACCES;
    // Nothing better known: a disk without a free block speaks for itself.
    if (error == 0 && freeBytes == 0)
        return ENOSPC;
    return error;
}

QString writeFailure(const QString& file, int error)
{
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), writeErrorText(error));
}

} // namespace proc

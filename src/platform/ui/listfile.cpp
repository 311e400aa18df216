#include "platform/ui/listfile.h"

#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/firm_lists.h"
#include "platform/db/operations.h"
#include "platform/process/diskerror.h"
#include "platform/process/os.h"
#include "platform/process/settings.h"
#include "text/codepage.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <cerrno>

namespace ui {

bool readListFile(const QString& name, QStringList* lines)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    const QString text = text::fromCp1251(bytes);
    QStringList out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        out << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        out << text.mid(start);
    *lines = out;
    return true;
}

namespace {
// `lacking` gets the first character the code page lacks, when asked, and then
// nothing is written.
QByteArray toCp1251(const QString& line, QString* lacking = nullptr, qsizetype* at = nullptr)
{
    qsizetype first = -1;
    QByteArray out = text::toCp1251(line, lacking ? &first : nullptr);
    if (first < 0)
        return out;
    const bool pair = line.at(first).isHighSurrogate() && first + 1 < line.size()
                      && line.at(first + 1).isLowSurrogate();
    *lacking = line.mid(first, pair ? 2 : 1);
    if (at)
        *at = first;
    return {};
}
} // namespace

QString cp1251Problem(const QStringList& lines, qsizetype* line, qsizetype* at)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString ch;
        toCp1251(lines.at(i), &ch, at);
        if (ch.isEmpty())
            continue;
        if (line)
            *line = i;
        // The code as well: the character may be one the screen hardly shows.
        const char32_t code =
            ch.size() == 2 ? QChar::surrogateToUcs4(ch.at(0), ch.at(1)) : ch.at(0).unicode();
        return QStringLiteral("строка %1: символ «%2» (U+%3) не записывается в кодировке списков "
                              "(Windows-1251)")
            .arg(i + 1)
            .arg(ch, QString::number(uint(code), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    return {};
}

QString writeErrorText(int error)
{
    return proc::writeErrorText(error);
}

bool writeListFile(const QString& name, const QStringList& lines, QString* error)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += toCp1251(line);
        bytes += "\r\n";
    }
    // A full disk must not leave the old file emptied: the new bytes go to a new
    // file, which replaces the old one once all of them are on the disk.
    bool protectedFile = false;
    if (const int e = proc::os::writeWholeFile(QFileInfo(name).absoluteFilePath(), bytes, &protectedFile);
        e != 0 || protectedFile) {
        if (error)
            *error = protectedFile ? QStringLiteral("файл защищён от записи") : writeErrorText(e);
        return false;
    }
    return true;
}

namespace {

// The firm's lists in its database, the column widths then with the user's settings.
bool inDatabase()
{
    return db::ops().listsInDatabase();
}

QString widthKey(const QString& name)
{
    // Only the file name counts: "/a/goods.txt" and "/b/goods.txt" share the key
    // "columns/goods.txt".
    return QStringLiteral("columns/") + QFileInfo(name).fileName();
}

} // namespace

bool readFirmList(const QString& name, QStringList* lines)
{
    if (!inDatabase())
        return readListFile(name, lines);
    try {
        return db::lists::read(name, lines);
    } catch (const db::Error&) {
        return false; // as an unreadable file: the suggestions stay
    }
}

bool writeFirmList(const QString& name, const QStringList& lines, QString* error)
{
    if (const QString why = cp1251Problem(lines); !why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    if (!inDatabase())
        return writeListFile(name, lines, error);
    try {
        db::lists::write(name, lines);
    } catch (const db::Error& e) {
        if (error)
            *error = e.message();
        return false;
    }
    return true;
}

bool columnWidthsKept(const QString& name)
{
    if (!inDatabase())
        return QFileInfo::exists(name);
    return proc::userSettings().contains(widthKey(name));
}

bool readColumnWidths(const QString& name, QStringList* lines)
{
    if (!inDatabase())
        return readListFile(name, lines);
    const QSettings s = proc::userSettings();
    if (!s.contains(widthKey(name)))
        return false;
    *lines = s.value(widthKey(name)).toStringList();
    return true;
}

bool writeColumnWidths(const QString& name, const QStringList& lines, QString* error)
{
    if (!inDatabase())
        return writeListFile(name, lines, error);
    // Windows refuses to replace a file another copy has open at that moment (two
    // copies saving their widths at once): a few tries before it is called a failure.
    for (int attempt = 1;; ++attempt) {
        QSettings s = proc::settingsForWriting();
        s.setValue(widthKey(name), lines);
        s.sync();
        if (s.status() == QSettings::NoError)
            return true;
        if (attempt == 5) {
            if (error)
                *error = QStringLiteral("не удалось записать настройки %1").arg(s.fileName());
            return false;
        }
        QThread::msleep(40);
    }
}

} // namespace ui

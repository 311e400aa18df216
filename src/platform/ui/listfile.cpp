#include "platform/ui/listfile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace ui {

bool readListFile(const QString& name, QStringList* lines)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    QStringDecoder decode("windows-1251");
    const QString text = decode(bytes);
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
// The encoder writes SUB (0x1A) for what the code page lacks; the platform's
// conversion wrote '?', which a reader can at least see.
QByteArray toCp1251(const QString& line)
{
    QStringEncoder encode("windows-1251");
    QByteArray out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const qsizetype n = line.at(i).isHighSurrogate() && i + 1 < line.size() ? 2 : 1;
        const QStringView ch = QStringView(line).mid(i, n);
        QByteArray b = encode(ch);
        if (b == "\x1a" && ch != QStringView(u"\u001a"))
            b = "?";
        out += b;
        i += n - 1;
    }
    return out;
}
} // namespace

bool writeListFile(const QString& name, const QStringList& lines, QString* error)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += toCp1251(line);
        bytes += "\r\n";
    }
    QSaveFile f(name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

} // namespace ui

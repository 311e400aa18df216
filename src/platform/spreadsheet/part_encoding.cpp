#include "platform/spreadsheet/part_encoding.h"

#include "platform/spreadsheet/error.h"
#include "text/codepage.h"

#include <QStringDecoder>

#include <cstring>
#include <optional>

namespace sheet::detail {

namespace {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isUtf8(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const auto* const end = p + data.size();
    while (p < end) {
        // Mostly ASCII: eight bytes at a time.
        while (end - p >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if ((c & 0xE0) == 0xC0) {
            n = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= n)
            return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// The encoding that an XML declaration names, and where its value stands; empty
// when the part has no declaration or it names none.
QByteArray declaredEncoding(const QByteArray& data, qsizetype* from = nullptr,
                            qsizetype* to = nullptr)
{
    if (!data.startsWith("<?xml"))
        return {};
    const qsizetype close = data.indexOf("?>");
    if (close < 0)
        return {};
    const QByteArray decl = data.left(close);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return {};
    qsizetype q = at + 8;
    while (q < decl.size() && (decl[q] == ' ' || decl[q] == '=' || decl[q] == '\t'))
        ++q;
    if (q >= decl.size() || (decl[q] != '"' && decl[q] != '\''))
        return {};
    const qsizetype end = decl.indexOf(decl[q], q + 1);
    if (end < 0)
        return {};
    if (from)
        *from = q + 1;
    if (to)
        *to = end;
    return decl.mid(q + 1, end - q - 1).trimmed();
}

} // namespace

QByteArray asUtf8(QByteArray data, const QString& what)
{
    // A byte order mark outweighs a declaration.
    const bool utf8Mark = data.startsWith("\xEF\xBB\xBF");
    if (utf8Mark)
        data = data.mid(3);
    std::optional<QStringConverter::Encoding> wide;
    if (data.startsWith("\xFF\xFE") || data.startsWith(QByteArray("<\0", 2)))
        wide = QStringConverter::Utf16LE;
    else if (data.startsWith("\xFE\xFF") || data.startsWith(QByteArray("\0<", 2)))
        wide = QStringConverter::Utf16BE;
    QString text;
    if (wide) {
        if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF"))
            data = data.mid(2);
        QStringDecoder dec(*wide, QStringConverter::Flag::Stateless);
        text = dec.decode(data);
        if (dec.hasError() || data.size() % 2 != 0)
            throw Error(QStringLiteral("Файл %1: текст в кодировке UTF-16 испорчен").arg(what));
    } else {
        qsizetype from = 0, to = 0;
        const QByteArray name = declaredEncoding(data, &from, &to);
        const QByteArray lower = name.toLower();
        if (utf8Mark || name.isEmpty() || lower == "utf-8" || lower == "utf8") {
            if (!isUtf8(data))
                throw Error(QStringLiteral("Файл %1: текст записан не в кодировке UTF-8, а в "
                                           "кодировке, которую файл не называет; такой текст "
                                           "прочитался бы искажённым. Откройте книгу в "
                                           "табличной программе и сохраните её заново")
                                .arg(what));
            if (utf8Mark && !name.isEmpty() && lower != "utf-8")
                data.replace(from, to - from, "UTF-8");
            return data;
        }
        // Code page 1251 by our own table, which holds where the platform has no
        // converter for it; every byte of it is a character.
        if (lower == "windows-1251" || lower == "cp1251") {
            text = text::fromCp1251(data);
        } else {
            QStringDecoder dec(name.constData(), QStringConverter::Flag::Stateless);
            if (!dec.isValid())
                throw Error(QStringLiteral("Файл %1 записан в кодировке \"%2\", которую программа "
                                           "не читает. Откройте книгу в табличной программе и "
                                           "сохраните её заново")
                                .arg(what, QString::fromLatin1(name)));
            text = dec.decode(data);
            if (dec.hasError())
                throw Error(QStringLiteral("Файл %1: текст не соответствует названной в нём "
                                           "кодировке \"%2\"")
                                .arg(what, QString::fromLatin1(name)));
        }
    }
    QByteArray out = text.toUtf8();
    // The declaration must now name what the bytes are.
    qsizetype from = 0, to = 0;
    if (!declaredEncoding(out, &from, &to).isEmpty())
        out.replace(from, to - from, "UTF-8");
    return out;
}

} // namespace sheet::detail

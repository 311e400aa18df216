#include "platform/spreadsheet/cell_values.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>

namespace sheet {

namespace detail {

bool parseNumber(std::string_view s, double* out)
{
    while (!s.empty()
           && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty()
           && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(*out);
}

bool parseRef(std::string_view ref, int* col, int* row)
{
    size_t i = 0;
    int c = 0;
    while (i < ref.size()
           && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        c = c * 26 + ((ref[i] | 0x20) - 'a' + 1);
        if (c > kMaxColumn)
            return false;
        ++i;
    }
    if (i == 0)
        return false;
    *col = c;
    *row = 0;
    if (i == ref.size())
        return true;
    return parseInt(ref.substr(i), row) && *row > 0;
}

QVariant serialToValue(double serial, DateFormatKind kind, bool date1904)
{
    if (!(serial >= 0 && serial < 2958466)) // up to 31.12.9999
        return serial;
    double whole = std::floor(serial);
    qint64 ms = std::llround((serial - whole) * 86400000.0);
    if (ms >= 86400000) {
        whole += 1;
        ms -= 86400000;
    }
    const qint64 days = qint64(whole);
    QDate date;
    if (date1904)
        date = QDate(1904, 1, 1).addDays(days);
    else if (days >= 61)
        date = QDate(1899, 12, 30).addDays(days);
    else if (days == 60)
        date = QDate(1900, 2, 28); // the 29 February 1900 of the 1900 system never was
    else
        date = QDate(1899, 12, 31).addDays(days);
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(ms));
    if (kind == DateFormatKind::Time && days == 0)
        return time;
    if (ms == 0)
        return date;
    return QDateTime(date, time);
}

} // namespace detail

namespace {

bool builtinDateId(int id, DateFormatKind* kind)
{
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36)
        || (id >= 50 && id <= 58) || (id >= 71 && id <= 75)) {
        *kind = DateFormatKind::Date;
        return true;
    }
    if (id == 22) {
        *kind = DateFormatKind::DateTime;
        return true;
    }
    if ((id >= 18 && id <= 21) || id == 32 || id == 33 || (id >= 45 && id <= 47)
        || (id >= 76 && id <= 81)) {
        *kind = DateFormatKind::Time;
        return true;
    }
    return false;
}

} // namespace

QString decodeEscapes(const QString& text)
{
    const qsizetype first = text.indexOf(QLatin1String("_x"));
    if (first < 0)
        return text;
    auto hex = [](QChar c) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return int(u - '0');
        if (u >= 'a' && u <= 'f')
            return int(u - 'a' + 10);
        if (u >= 'A' && u <= 'F')
            return int(u - 'A' + 10);
        return -1;
    };
    QString out = text.left(first);
    out.reserve(text.size());
    for (qsizetype i = first; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('_') && i + 6 < text.size() && text[i + 1] == QLatin1Char('x')
            && text[i + 6] == QLatin1Char('_')) {
            int v = 0;
            bool ok = true;
            for (int k = 2; k < 6 && ok; ++k) {
                const int h = hex(text[i + k]);
                ok = h >= 0;
                v = v * 16 + h;
            }
            if (ok) {
                out.append(QChar(char16_t(v)));
                i += 6;
                continue;
            }
        }
        out.append(text[i]);
    }
    return out;
}

DateFormatKind dateFormatKind(int numFmtId, const QString& formatCode)
{
    DateFormatKind builtin = DateFormatKind::None;
    if (formatCode.isEmpty())
        return builtinDateId(numFmtId, &builtin) ? builtin : DateFormatKind::None;
    bool date = false, time = false, month = false;
    // The first section decides; quoted text, escaped and repeated characters and
    // [colour] or [$-locale] brackets are not format letters; [h], [mm], [ss] are times.
    for (qsizetype i = 0; i < formatCode.size(); ++i) {
        const QChar c = formatCode[i];
        if (c == QLatin1Char(';'))
            break;
        if (c == QLatin1Char('"')) {
            const qsizetype close = formatCode.indexOf(QLatin1Char('"'), i + 1);
            if (close < 0)
                break;
            i = close;
            continue;
        }
        if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('[')) {
            const qsizetype close = formatCode.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0)
                break;
            const QString inside = formatCode.mid(i + 1, close - i - 1).toLower();
            if (!inside.isEmpty() && inside.count(inside.at(0)) == inside.size()
                && QStringLiteral("hms").contains(inside.at(0)))
                time = true;
            i = close;
            continue;
        }
        switch (c.toLower().unicode()) {
        case 'd':
        case 'y':
            date = true;
            break;
        case 'm':
            month = true;
            break;
        case 'h':
        case 's':
            time = true;
            break;
        default:
            break;
        }
    }
    if (month && !time)
        date = true;
    if (date && time)
        return DateFormatKind::DateTime;
    if (date)
        return DateFormatKind::Date;
    if (time)
        return DateFormatKind::Time;
    return DateFormatKind::None;
}

} // namespace sheet

/*
 * Turns stored values into typed sheet cells, and cell values back into text. exportValue tries a
 * real number or date first, through shownNumber and storedDate, and falls back to the display
 * text; cellText goes the other way, led by the type the cell value carries. The functions keep no
 * state between calls.
 */
#include "exchange/cells.h"

#include "text/filters.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <charconv>
#include <cmath>

namespace exchange {

namespace {

// Reads n decimal digits, or gives -1 at the first other character; from + n must lie within the
// string.
int digits(const QString& s, int from, int n)
{
    int v = 0;
    for (int i = from; i < from + n; ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// A stored ISO date "yyyy-mm-dd", read without a locale.
QDate storedDate(const QVariant& stored)
{
    if (stored.typeId() != QMetaType::QString)
        return {};
    const QString s = stored.toString();
    if (s.size() < 10 || s.at(4) != QLatin1Char('-') || s.at(7) != QLatin1Char('-'))
        return {};
    // Text behind the tenth character is ignored. An unreadable year becomes -1, which QDate
    // accepts but the 1900 limit in exportValue turns away; an unreadable month or day makes the
    // date invalid.
    return QDate(digits(s, 0, 4), digits(s, 5, 2), digits(s, 8, 2));
}

// The number that the shown text of a stored number stands for: the text has 15
// significant digits, so a longer number is rounded to them.
double shownNumber(double v)
{
    char buf[64];
    const auto shortest = std::to_chars(buf, buf + sizeof buf, v);
    int digits = 0;
    // Leading zeros and the exponent do not count as significant digits. 0.1 + 0.2 prints as
    // 0.30000000000000004, 17 digits, and so becomes 0.3 below.
    for (const char* p = buf; p < shortest.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9' && (digits > 0 || *p != '0'))
            ++digits;
    if (digits <= 15)
        return v;
    const auto rounded = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    double out = v;
    std::from_chars(buf, rounded.ptr, out);
    return out;
}

QString timeText(const QTime& t)
{
    return t.toString(QStringLiteral("hh:mm:ss"));
}

} // namespace

QVariant exportValue(const QVariant& stored, db::FieldType type, bool commaToDot)
{
    if (!stored.isValid() || stored.isNull())
        return {};
    switch (type) {
    case db::FieldType::Integer:
    case db::FieldType::AutoInc:
    case db::FieldType::Float:
        if (stored.typeId() == QMetaType::LongLong || stored.typeId() == QMetaType::Int)
            return double(stored.toLongLong());
        if (stored.typeId() == QMetaType::Double) {
            const double v = stored.toDouble();
            // Whole numbers below 1e15 have at most 15 digits and need no rounding; negative zero
            // becomes plain zero.
            if (v == std::trunc(v) && std::fabs(v) < 1e15)
                return v == 0 ? 0.0 : v;
            return shownNumber(v);
        }
        break;
    case db::FieldType::Date:
        // An unreadable date, or one before 1900, goes on as text: Excel's day count starts in
        // 1900.
        if (const QDate d = storedDate(stored); d.isValid() && d.year() >= 1900)
            return d;
        break;
    case db::FieldType::String:
    case db::FieldType::Memo:
        break;
    }
    // Number fields that hold text arrive here too; commaToDot matters only from here on.
    const QString text = db::displayText(stored, type);
    if (text.isEmpty())
        return {};
    return commaToDot ? CommaToDot(text) : text;
}

QString cellText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Double: {
        // Whole numbers (keys, item numbers) the quick way: the same digits.
        const double v = value.toDouble();
        // Below 1e15 the cast to qint64 is exact; negative numbers and fractions go to
        // formatFloat.
        if (v >= 0 && v < 1e15 && v == std::trunc(v))
            return QString::number(qint64(v));
        return db::formatFloat(v);
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDate:
        return db::formatDate(value.toDate());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        return db::formatDate(dt.date()) + QLatin1Char(' ') + timeText(dt.time());
    }
    case QMetaType::QTime:
        return timeText(value.toTime());
    default:
        return value.toString();
    }
}

} // namespace exchange

/*
 * Joins filter-box input into SQL text and converts dates and numbers, without any state. Field
 * names are inserted as given, so they have to be column expressions chosen by the program. Typed
 * text takes one of two ways in: the LIKE filters double its quotes, while the number filter
 * admits it only after a strict check of its form.
 */
#include "text/filters.h"

#include <cmath>
#include <cstdint>

namespace {

// Box text inside a quoted SQL literal: a quote is matched as a character and can
// never end the literal.
QString quoted(const QString& text)
{
    // 5' becomes 5''. The signs % and _ pass unchanged and keep their LIKE meaning.
    QString s = text;
    s.replace(QLatin1Char('\''), QLatin1String("''"));
    return s;
}

// ASCII digits only; QChar::isDigit would also take digits of other scripts, which SQL does not
// read as numbers.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// An optional minus, digits, optionally a point and digits.
bool isNumber(QStringView s)
{
    qsizetype i = 0;
    if (i < s.size() && s[i] == QLatin1Char('-'))
        ++i;
    const qsizetype intStart = i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    // At least one digit must precede the point, so "-" and ".5" fail.
    if (i == intStart)
        return false;
    if (i == s.size())
        return true;
    if (s[i] != QLatin1Char('.'))
        return false;
    // The point is skipped before the start is noted, so "5." has no fraction digits and fails;
    // "1.2.3" stops at its second point and fails too.
    const qsizetype fracStart = ++i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    return i > fracStart && i == s.size();
}

} // namespace

QString AddUpperLikeFilter(const QString& field, const QString& text)
{
    if (text.isEmpty())
        return {};
    // Only the field is put in upper case; the text goes in as given.
    return QLatin1String(" and Upper(") + field + QLatin1String(") like '%") + quoted(text)
           + QLatin1String("%'");
}

QString AddLikeFilter(const QString& field, const QString& text)
{
    if (text.isEmpty())
        return {};
    return QLatin1String(" and ") + field + QLatin1String(" like '%") + quoted(text)
           + QLatin1String("%'");
}

QString AddNumberFilter(const QString& field, const QString& text)
{
    const qsizetype len = text.size();
    if (len == 0)
        return {};
    const QLatin1String head(" and  ");
    // A lone character can only be a digit, since an operator or a minus needs something after it.
    // Past this line text[1] exists.
    if (len == 1)
        return isDigit(text[0]) ? head + field + QLatin1Char('=') + text : QString();

    const QChar c0 = text[0];
    const QChar c1 = text[1];
    if (c0 == QLatin1Char('<') || c0 == QLatin1Char('=') || c0 == QLatin1Char('>')) {
        if (c1 != QLatin1Char('-') && c1 != QLatin1Char('=') && !isDigit(c1))
            return {};
        // For "<=5" the operator takes two characters and "5" is checked; for "=-2" it takes one
        // and "-2" is checked. "<=" leaves nothing to check and is refused.
        const qsizetype opLen = c1 == QLatin1Char('=') ? 2 : 1;
        if (!isNumber(QStringView(text).mid(opLen)))
            return {};
        return head + field + QLatin1Char(' ') + text;
    }
    if (c0 == QLatin1Char('-') || isDigit(c0))
        return isNumber(text) ? head + field + QLatin1Char('=') + text : QString();
    return {};
}

QString DateToSqlText(const QDate& date)
{
    // An invalid QDate has 0 for each part and gives "0.0.0".
    return QStringLiteral("%1.%2.%3").arg(date.day()).arg(date.month()).arg(date.year());
}

QString AddDateFilter(const QString& field, int mode, const QDate& d1, const QDate& d2)
{
    const QString t1 = DateToSqlText(d1);
    const QLatin1String andText(" and ");
    switch (mode) {
    case 0: return andText + field + QLatin1String(" = '") + t1 + QLatin1Char('\'');
    case 1: return andText + field + QLatin1String(" >='") + t1 + QLatin1Char('\'');
    case 2: return andText + field + QLatin1String(" <='") + t1 + QLatin1Char('\'');
    case 3:
        return andText + field + QLatin1String(" >='") + t1 + QLatin1String("' ") + andText + field
               + QLatin1String(" <='") + DateToSqlText(d2) + QLatin1String("' ");
    default: return {};
    }
}

QString CommaToDot(const QString& text)
{
    QString s = text;
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    return s;
}

long double RoundToFraction(int n, long double x)
{
    if (n == 0 || !std::isfinite(x))
        return x;
    // The product can overflow to infinity even for a finite x, hence the second check.
    const long double p = x * static_cast<long double>(n);
    if (!std::isfinite(p))
        return x;
    // Ties to even, whatever the floating-point rounding mode is set to.
    long double r = std::floor(p);
    // With n = 4, 0.625 gives 2.5: the floor 2 is even and stays, result 0.5. 0.875 gives 3.5: 3
    // is odd and goes up to 4, result 1. For -2.5 the floor is -3 and fmod yields -1, so the test
    // is against 0, not 1.
    const long double diff = p - r;
    if (diff > 0.5L || (diff == 0.5L && std::fmod(r, 2.0L) != 0.0L))
        r += 1.0L;
    constexpr long double lo = -9223372036854775808.0L; // -2^63
    // The upper bound is excluded because 2^63 itself does not fit; converting an out-of-range
    // value to int64 would be undefined behaviour.
    constexpr long double hi = 9223372036854775808.0L;  // 2^63
    if (r < lo || r >= hi)
        return x;
    const std::int64_t i = static_cast<std::int64_t>(r);
    return static_cast<long double>(i) / static_cast<long double>(n);
}

/*
 * Converts field values between their stored form, typed values and the text shown to the user.
 * Numbers follow the default locale, while dates are written day first with dots and stored as ISO
 * text. displayText() joins the two sides, choosing the conversion by the field's type and by the
 * type the stored value really has.
 */
#include "platform/db/types.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace db {

namespace {

// The default locale's number symbols, looked up again only when it changes.
struct NumberSymbols {
    QLocale locale;
    QChar point = QLatin1Char('.');
    QString minus = QStringLiteral("-");
    bool valid = false;
};

// Each thread has its own copy, so no lock is needed; the comparison with the current default
// locale picks up a change at the next call.
const NumberSymbols& numberSymbols()
{
    static thread_local NumberSymbols s;
    const QLocale current;
    if (!s.valid || !(current == s.locale)) {
        s.locale = current;
        const QString dp = current.decimalPoint();
        s.point = dp.isEmpty() ? QLatin1Char('.') : dp.at(0);
        s.minus = current.negativeSign();
        s.valid = true;
    }
    return s;
}

} // namespace

QString formatFloat(double v)
{
    if (v == 0)
        return QStringLiteral("0"); // never "-0"
    const NumberSymbols& sym = numberSymbols();
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3. Only a leading
    // minus is localized below, not one in an exponent.
    QString s = QString::number(v, 'g', 15);
    if (sym.point != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), sym.point);
    if (s.startsWith(QLatin1Char('-')) && sym.minus != QLatin1String("-"))
        s.replace(0, 1, sym.minus);
    return s;
}

bool parseFloat(const QString& text, double* out)
{
    QLocale loc;
    // Where the comma groups digits, "1,234" is refused instead of being read as 1234. On failure
    // `out` is left untouched.
    loc.setNumberOptions(loc.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = loc.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

QString formatDate(const QDate& d)
{
    if (!d.isValid())
        return {};
    return QStringLiteral("%1.%2.%3")
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.year(), 4, 10, QLatin1Char('0'));
}

bool parseDate(const QString& text, QDate* out)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,2})[./-](\\d{1,2})[./-](\\d{2}|\\d{4})\\s*$"));
    const auto m = re.match(text);
    QDate d;
    if (m.hasMatch()) {
        int y = m.captured(3).toInt();
        // Two-digit years fall into 1950 to 2049: 49 gives 2049, 50 gives 1950.
        if (m.captured(3).size() == 2)
            y += y < 50 ? 2000 : 1900;
        // An impossible day such as 31.02.2024 gives an invalid date and is refused; the other
        // formats are tried only when the pattern does not match.
        d = QDate(y, m.captured(2).toInt(), m.captured(1).toInt());
    } else {
        d = QDate::fromString(text.trimmed(), Qt::ISODate);
        if (!d.isValid())
            d = QLocale().toDate(text.trimmed(), QLocale::ShortFormat);
    }
    if (!d.isValid())
        return false;
    *out = d;
    return true;
}

QString dateToStorage(const QDate& d)
{
    return d.toString(Qt::ISODate);
}

QDate dateFromStorage(const QVariant& v)
{
    if (v.isNull())
        return {};
    // Ten characters cover the date, so a time after it is dropped.
    return QDate::fromString(v.toString().left(10), Qt::ISODate);
}

QString displayText(const QVariant& stored, FieldType type)
{
    if (stored.isNull() || !stored.isValid())
        return {};
    switch (type) {
    case FieldType::Integer:
    case FieldType::AutoInc:
        if (stored.typeId() == QMetaType::Double)
            return formatFloat(stored.toDouble());
        return stored.toString();
    case FieldType::Float:
        if (stored.typeId() == QMetaType::QString)
            return stored.toString();
        return formatFloat(stored.toDouble());
    case FieldType::Date: {
        // ISO "yyyy-mm-dd" is rearranged without a calendar round trip.
        const QString iso = stored.toString();
        if (iso.size() >= 10 && iso.at(4) == QLatin1Char('-') && iso.at(7) == QLatin1Char('-')) {
            // Filled with dots, so positions 2 and 5 need no writing: "2024-03-05" becomes
            // "05.03.2024".
            QString out(10, QLatin1Char('.'));
            out[0] = iso[8];
            out[1] = iso[9];
            out[3] = iso[5];
            out[4] = iso[6];
            for (int i = 0; i < 4; ++i)
                out[6 + i] = iso[i];
            return out;
        }
        const QDate d = dateFromStorage(stored);
        return d.isValid() ? formatDate(d) : iso;
    }
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    if (stored.typeId() == QMetaType::Double)
        return formatFloat(stored.toDouble());
    return stored.toString();
}

} // namespace db

#include "platform/db/types.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace db {

QString formatFloat(double v)
{
    if (v == 0)
        v = 0; // never "-0"
    QLocale loc;
    loc.setNumberOptions(loc.numberOptions() | QLocale::OmitGroupSeparator);
    return loc.toString(v, 'g', 15);
}

bool parseFloat(const QString& text, double* out)
{
    QLocale loc;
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
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

bool parseDate(const QString& text, QDate* out)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,2})[./-](\\d{1,2})[./-](\\d{2}|\\d{4})\\s*$"));
    const auto m = re.match(text);
    QDate d;
    if (m.hasMatch()) {
        int y = m.captured(3).toInt();
        if (m.captured(3).size() == 2)
            y += y < 50 ? 2000 : 1900;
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
        const QDate d = dateFromStorage(stored);
        return d.isValid() ? formatDate(d) : stored.toString();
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

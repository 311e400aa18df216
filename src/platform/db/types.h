#pragma once
#include <QDate>
#include <QString>
#include <QVariant>

namespace db {

enum class FieldType { Integer, AutoInc, String, Float, Date, Memo };

struct FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0; // characters, strings only
    bool operator==(const FieldDef&) const = default;
};

// Text forms of values as the program shows and reads them. They follow QLocale()
// (the default locale the program chose at start).
QString formatFloat(double v);
bool parseFloat(const QString& text, double* out);
QString formatDate(const QDate& d);
bool parseDate(const QString& text, QDate* out);

// A stored value as text: integers in decimal, floats by formatFloat, dates by
// formatDate, NULL as empty.
QString displayText(const QVariant& stored, FieldType type);

// Dates are stored as ISO text.
QString dateToStorage(const QDate& d);
QDate dateFromStorage(const QVariant& v);

} // namespace db

// The functions the history's TEMP triggers call on a data directory.
#include "platform/db/history.h"
#include "platform/db/sqlite/functions.h"

#include <QDateTime>

#include <sqlite3.h>

#include <charconv>
#include <cstdlib>
#include <ctime>

namespace db {

namespace {

// The server's own text of a float (shortest exact digits; an exponent below
// 1e-4 and from 1e15), so that both engines note the same text.
QByteArray floatText(double d)
{
    // Catches negative zero too, which compares equal to 0 and would otherwise come out as "-0".
    if (d == 0)
        return "0";
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double,
    // always with one digit before the point: 1234.5 becomes "1.2345e+03", so digits is "12345"
    // and exp is 3.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const QByteArray sci(buf, int(r.ptr - buf));
    const int e = sci.indexOf('e');
    const bool negative = sci.startsWith('-');
    QByteArray digits = sci.mid(negative ? 1 : 0, e - (negative ? 1 : 0));
    digits.replace(".", "");
    const int exp = sci.mid(e + 1).toInt();
    QByteArray out = negative ? "-" : "";
    // Exponent form keeps the point after the first digit and pads the exponent to two digits:
    // 0.000015 gives "1.5e-05", 1e15 gives "1e+15".
    if (exp < -4 || exp >= 15) {
        out += digits.left(1);
        if (digits.size() > 1)
            out += '.' + digits.mid(1);
        out += 'e';
        out += exp < 0 ? '-' : '+';
        const QByteArray n = QByteArray::number(std::abs(exp));
        out += (n.size() < 2 ? "0" : "") + n;
    } else if (exp < 0) {
        // 0.00123 has digits "123" and exp -3, so two zeros go between the point and the digits.
        out += "0." + QByteArray(-exp - 1, '0') + digits;
    } else if (digits.size() <= exp + 1) {
        // A whole number gets its trailing zeros back and no point: 1200 has digits "12" and exp
        // 3, so two zeros are added.
        out += digits + QByteArray(exp + 1 - int(digits.size()), '0');
    } else {
        out += digits.left(exp + 1) + '.' + digits.mid(exp + 1);
    }
    return out;
}

// Only floats are formatted here; NULL stays NULL, and every other type takes SQLite's own text.
void textOf(sqlite3_context* c, int, sqlite3_value** v)
{
    switch (sqlite3_value_type(v[0])) {
    case SQLITE_NULL:
        sqlite3_result_null(c);
        return;
    case SQLITE_FLOAT: {
        const QByteArray t = floatText(sqlite3_value_double(v[0]));
        sqlite3_result_text(c, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        return;
    }
    default:
        sqlite3_result_text(c, reinterpret_cast<const char*>(sqlite3_value_text(v[0])),
                            sqlite3_value_bytes(v[0]), SQLITE_TRANSIENT);
    }
}

void whoIs(sqlite3_context* c, int, sqlite3_value**)
{
    // Asked for once per process, at the first call; a later change of user would not show.
    static const QByteArray t = directoryUser().toUtf8();
    sqlite3_result_text(c, t.constData(), int(t.size()), SQLITE_TRANSIENT);
}

void commandIs(sqlite3_context* c, int, sqlite3_value**)
{
    // Read anew on every call, unlike the user, since the command changes while the process runs.
    const QByteArray t = currentCommandUtf8();
    sqlite3_result_text(c, t.constData(), int(t.size()), SQLITE_TRANSIENT);
}

// The local time to the second, made once a second rather than once a row.
void nowIs(sqlite3_context* c, int, sqlite3_value**)
{
    static std::time_t made = 0;
    static QByteArray text;
    const std::time_t t = std::time(nullptr);
    // Compared for inequality, so a clock set back also remakes the text.
    if (t != made) {
        text = QDateTime::fromSecsSinceEpoch(qint64(t))
                   .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                   .toUtf8();
        made = t;
    }
    // SQLite must copy the bytes, as the buffer is replaced in a later second.
    sqlite3_result_text(c, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

} // namespace

void registerHistoryFunctions(sqlite3* h)
{
    // Only this one depends on its argument alone; the others stay without the deterministic flag,
    // so SQLite may not reuse or factor out their results.
    sqlite3_create_function(h, "mervano_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            textOf, nullptr, nullptr);
    sqlite3_create_function(h, "mervano_now", 0, SQLITE_UTF8, nullptr, nowIs, nullptr, nullptr);
    sqlite3_create_function(h, "mervano_who", 0, SQLITE_UTF8, nullptr, whoIs, nullptr, nullptr);
    sqlite3_create_function(h, "mervano_command", 0, SQLITE_UTF8, nullptr, commandIs, nullptr,
                            nullptr);
}

} // namespace db

#pragma once
#include <QString>

namespace db {

class Database;

// Makes SQLite read a statement as the original engine read it: day-first date
// literals compared with a date column become ISO dates; an unqualified column that
// several tables of the FROM list share names the first table's column. Throws
// Error for a date literal that is no valid date. Upper() and case-sensitive like
// are set on the connection when it opens. Upper(field) LIKE terms go through the
// table's substring index where it has one, unless `substringIndex` is false (the
// plain scan, as benchmarks and tests compare).
QString translateSql(const QString& sql, Database& db, bool substringIndex = true);

// The collation that translateSql gives every text column of an ORDER BY: letter
// case ignored, Ё as Е, signs before digits, digits before Latin letters, Latin
// before Cyrillic letters in alphabet order.
inline constexpr char kTextCollation[] = "russian";
// The same comparison for the program's own use (<0, 0, >0).
int compareText(const QString& a, const QString& b);
// The same on UTF-8 bytes, in the form an engine's collation callback takes.
int textCollation(void*, int na, const void* a, int nb, const void* b);

// The statement with every sum(...) rounded to the nearest 1/fraction (ties to
// even, as the stock arithmetic rounds) before anything compares or shows it; a sum
// in the select list keeps its name. Registered as round_fraction on the connection.
QString roundSums(const QString& sql, int fraction);

// The name the original engine gives a result column: "sum(rashod.kolvo)" is
// "SUM OF kolvo".
QString resultColumnName(const QString& sqliteName);

} // namespace db

#pragma once
#include <QString>

struct sqlite3;

namespace db {

class Database;

// Makes SQLite read a statement as the original engine read it: day-first date
// literals compared with a date column become ISO dates; an unqualified column that
// several tables of the FROM list share names the first table's column. Throws
// Error for a date literal that is no valid date. Upper() and case-sensitive like
// are set on the connection (registerDialect).
QString translateSql(const QString& sql, Database& db);

void registerDialect(::sqlite3* handle);

// The name the original engine gives a result column: "sum(rashod.kolvo)" is
// "SUM OF kolvo".
QString resultColumnName(const QString& sqliteName);

} // namespace db

#pragma once
#include <QString>

namespace db {

// Why the file at `path` cannot serve as table `table` (not a table file, cut
// short, another version, damaged pages by integrity_check, no such table in it);
// empty when it can. Opens the file read-only and changes nothing; meant for a
// file no connection has open (a restored file before it takes its place).
QString tableFileProblem(const QString& path, const QString& table);

} // namespace db

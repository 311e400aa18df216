#pragma once
#include <QString>
#include <QStringList>

namespace ui {

// The program's small text files (list files, column-width files, "SQL.err"): code
// page 1251, each line ended by CR LF. A bare name lies in the working directory
// (the process's current directory).

// Reads the lines of a file into *lines (CR LF, LF or CR end a line; a break after
// the last line adds no empty line). Returns false and leaves *lines untouched
// when the file is missing or cannot be read.
bool readListFile(const QString& name, QStringList* lines);

// Creates or replaces the file with the lines, each followed by CR LF. Characters
// that code page 1251 lacks are written as '?'. Returns false and sets *error to
// why (a full or read-only disk said as such) when the file cannot be written; the
// old file then stays byte for byte. A file whose own mode gives this user no write
// permission is not replaced, even for root.
bool writeListFile(const QString& name, const QStringList& lines, QString* error = nullptr);

// The reason for a failed write of a small file, as the user is told it (errno).
QString writeErrorText(int error);

} // namespace ui

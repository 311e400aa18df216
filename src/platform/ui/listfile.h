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

// The first character of the lines that code page 1251 lacks, for the user:
// "строка 3: символ «ô» (U+00F4) ..."; empty when every character fits. *line and
// *at get its line (from 0) and its place in that line.
QString cp1251Problem(const QStringList& lines, qsizetype* line = nullptr, qsizetype* at = nullptr);

// The firm's suggestion lists ("offices.txt", "ot.txt", ...): list files in the
// working directory, or the firm's lists in its database on a server, where every
// storekeeper shares them. Same contract as readListFile and writeListFile, except
// that a character code page 1251 lacks is refused (cp1251Problem in *error) and the
// list stays as it was: a '?' in its place would be offered as a suggestion.
bool readFirmList(const QString& name, QStringList* lines);
bool writeFirmList(const QString& name, const QStringList& lines, QString* error = nullptr);

// A list window's column widths ("nomen.ini", a bare name or a path): the file, or
// on a server the user's own settings, since the working directory is no longer
// the firm's. columnWidthsKept tells whether any are kept.
bool columnWidthsKept(const QString& name);
bool readColumnWidths(const QString& name, QStringList* lines);
bool writeColumnWidths(const QString& name, const QStringList& lines, QString* error = nullptr);

// The reason for a failed write of a small file, as the user is told it (errno).
QString writeErrorText(int error);

} // namespace ui

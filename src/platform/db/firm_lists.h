#pragma once
// The firm's suggestion lists (offices, suppliers, types, ...) kept in the firm's
// database on a server, by the name of their list file, on the run's connection.
#include <QString>
#include <QStringList>

namespace db::lists {

// The lines of a list; false when the database has no such list. Throws Error.
bool read(const QString& name, QStringList* lines);
// Creates or replaces a list. Throws Error.
void write(const QString& name, const QStringList& lines);

} // namespace db::lists

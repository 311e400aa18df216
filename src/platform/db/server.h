#pragma once
// Making and moving a firm's database on a PostgreSQL server.
#include "platform/db/schema.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

namespace db::server {

// The firm's lists kept beside the tables: a list file's name and its lines.
using Lists = QList<QPair<QString, QStringList>>;

// Makes the firm's database in an empty server database, all in one transaction:
// the sort order, round_fraction, the tables with their indexes, the lists and the
// format version, and with `fromDir` the rows of that data directory's tables.
// Throws Error naming the server and the database; a role that may not create
// tables is told so, and a database that has the tables already is left alone.
void create(const QString& conninfo, const Schema& schema, const Lists& lists,
            const QString& fromDir = {});

// Writes the server's tables as new table files into `dir` (which must have none)
// and gives back the firm's lists. Throws Error.
Lists copyToDirectory(const QString& conninfo, const Schema& schema, const QString& dir);

// A new empty database, and dropping one (with the connections to it), through a
// connection of a role that may; for tests and set-up scripts. Throws Error.
void createDatabase(const QString& adminConninfo, const QString& name);
void dropDatabase(const QString& adminConninfo, const QString& name);
// The first column of the first row of a statement (SQLite's text, translated as
// the engine does) on a connection of its own: what another storekeeper sees.
// NULL as an invalid QVariant; "<no row>" when there is none. Throws Error.
QVariant firstValue(const QString& conninfo, const Schema& schema, const QString& sql);

// The connection string with its database exchanged.
QString withDatabase(const QString& conninfo, const QString& name);

} // namespace db::server

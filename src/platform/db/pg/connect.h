#pragma once
// Reaching a firm's database on a server: the password of the run, a trial of a
// connection before it is used or remembered, and the rights of the storekeepers.
#include "platform/db/schema.h"

#include <QByteArray>
#include <QString>

typedef struct pg_conn PGconn;

namespace db::server {

// The password the user typed at start, for every connection of this run; kept in
// memory only (never in a setting, an argument list, an environment or a message).
// Empty: libpq's password file or service file, or none.
void setPassword(const QString& password);
void forgetPassword();
bool hasPassword();
// For a child program that must reach the same server (pg_dump): write it to a
// temporary password file of the user's own, never pass it on otherwise.
QByteArray password();

// Whether a connection string carries a password, in any of its forms (key=value,
// a URI's query or its user:password@); such a string is refused everywhere.
bool passwordIn(const QString& conninfo);
// The refusal.
QString passwordRefused();

// Opens a libpq connection with the run's password; the caller checks its status.
PGconn* connectWithPassword(const QString& conninfo);

// "сервер S, база D" of a connection, for messages; what the connection string names
// where the connection did not get that far (a service that is not defined).
QString placeOf(PGconn* c, const QString& conninfo);
// libpq's text of a failure, said in Russian first (its own words follow).
QString explain(const QString& libpqText);

// For a command-line tool: connects once; where the server asks for a password
// that libpq's files do not give, it is asked on the terminal (not echoed, up to
// three times) and kept for the run, as the program's box does. Empty when the
// connection works; otherwise what went wrong, naming the server and the database.
QString passwordFromTerminal(const QString& conninfo);
// Whether the database of `conninfo` holds the program's tables. Throws Error.
bool hasProgramTables(const QString& conninfo);

enum class Outcome {
    Ok,
    NeedsPassword, // the server asks for a password and there is none
    WrongPassword, // the server refused the password given
    Failed,        // anything else: no server, no database, no tables, no rights
};
struct Trial {
    Outcome outcome = Outcome::Failed;
    QString message; // what the user is told; names the server and the database
};
// Connects once and checks what the program needs: UTF8, the format version, the
// tables of the schema and the rights on them. The connection is closed again.
Trial tryConnection(const QString& conninfo, const Schema& schema);

// Grants the group role of the storekeepers what the program needs and nothing
// more: select, insert, update and delete on the program's tables, reading the
// format version, the tables' id sequences. Through a connection of the tables'
// owner; throws Error naming the server, the database and the role.
void grantTo(const QString& conninfo, const Schema& schema, const QString& role);
// Throws Error unless the server has that role (checked before the tables are made).
void requireRole(const QString& conninfo, const QString& role);

// A libpq connection string of the parts typed in a window; empty parts are left
// out, so that libpq's defaults and environment apply.
QString conninfoOf(const QString& host, const QString& port, const QString& dbname,
                   const QString& user);

} // namespace db::server

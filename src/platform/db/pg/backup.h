#pragma once
// Backups of a firm's database on a server: a dump by pg_dump, a restore into a
// new database by pg_restore, and the way between a dump and a data directory.
#include "platform/db/schema.h"
#include "platform/db/server.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>

namespace db::pgbackup {

// The one file of a server archive; a directory archive never holds it.
inline constexpr char kDumpFile[] = "mervano-server.pgdump";

// The six list files of a data directory, by name.
const QStringList& listFileNames();
// Those lists of a data directory (CP1251, CR LF); a missing file is an empty list.
server::Lists readLists(const QString& dir);

// A PostgreSQL client program (pg_dump, pg_restore): version 15's own, else on PATH.
QString program(const QString& name);
// Test seam: client programs are taken from `dir` alone (empty: as above).
void setProgramDirectory(const QString& dir);

struct ToolResult {
    bool started = false;
    int exitCode = -1;
    QString error; // why it did not start, or what it said on failure
    bool ok() const { return started && exitCode == 0; }
};

// Runs a client program and waits for it with the event loop running. Its
// environment has no PGPASSWORD; a known password reaches it through a password
// file readable by the user only (PGPASSFILE) in privateFolder(), removed afterwards
// whatever happens. The connection (`conninfo`, if any) reaches it through its
// environment (PGHOST, PGDATABASE, PGSERVICE…), never its arguments.
ToolResult runTool(const QString& program, const QStringList& args, const QString& conninfo = {});

// The user's own folder for what must not outlive the run nor be read by others
// (a password file, a dump on its way into an archive): the runtime folder
// (XDG_RUNTIME_DIR), else a folder in the temporary one; mode 0700.
QString privateFolder();
// A name pattern there for QTemporaryFile / QTemporaryDir: "mervano-KIND-PID-XXXXXX",
// the process named so that removeLeftovers() tells its own from another's.
QString privateTemplate(const QString& kind);
// Removes what a run that was killed left there (and where older versions put it,
// the temporary folder): password files, dumps, restore folders of processes that
// have ended.
void removeLeftovers();

// Writes a consistent dump (custom format) of the database of `conninfo` into
// `file`. Empty on success, otherwise a message naming the server and database.
QString dumpDatabase(const QString& conninfo, const Schema& schema, const QString& file);

struct Restored {
    QString name;     // the new database
    QString conninfo; // `conninfo` with the new database
    QString where;    // "сервер …, база …" of the new database
};

// Makes a new database beside the one of `conninfo` (its name from that one's and
// today's date, not clashing) and loads `sourceDir` into it: the dump of a server
// archive (kDumpFile), or else a data directory's tables and list files. Checks it
// as the program does at start; a database that failed is dropped again. Empty on
// success, otherwise a message naming the server and database.
QString restoreAsNewDatabase(const QString& conninfo, const Schema& schema, const QString& sourceDir,
                             Restored* out);

// The name for the new database: `current`, "_", the date as yyyymmdd, and "_2",
// "_3"… while `taken` says the name is in use; at most 63 bytes.
QString newDatabaseName(const QString& current, const QDate& date,
                        const std::function<bool(const QString&)>& taken);

// Turns a dump into a data directory's tables and list files in `dir` (which has
// none of them), through `pg_restore --data-only`; no server needed. Throws Error.
void dumpToDirectory(const QString& dumpFile, const Schema& schema, const QString& dir);

} // namespace db::pgbackup

#pragma once
// The one data directory of the tests: a temporary directory with the program's
// tables made empty through the engine's new-file path (or the demo data of
// mervano-init), the engine pointed at it and closed again at the end. Rows are
// put in and read back with raw SQLite on the files, so that what a test checks
// does not rest on the engine reading its own writes.
#include "store/tables.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

namespace support {

// With MERVANO_TEST_ENGINE=postgresql the tests run on the PostgreSQL server of
// MERVANO_TEST_PG (a libpq connection string): every fixture then makes a fresh
// database there, and the helpers below run on it instead of on table files.
bool onServer();
// In a test case: skips it where the server variant has no server to run on.
#define SUPPORT_SKIP_WITHOUT_SERVER()                                                      \
    do {                                                                                   \
        if (support::onServer() && qEnvironmentVariableIsEmpty("MERVANO_TEST_PG"))         \
            QSKIP("MERVANO_TEST_PG is not set: no PostgreSQL server for the server variant"); \
    } while (0)
// The connection string of the fixture's database on the server; empty otherwise.
QString serverDatabase();

// Makes the named tables, empty, in `dir`; returns the first error, empty on success.
QString makeTables(const QString& dir, const QStringList& tables = store::schema().tableNames());

// Runs statements straight on one table file (the program must have it closed);
// returns the first error, empty on success.
QString execOnFile(const QString& file, const QStringList& statements);
// The same, failing the running test on an error.
void mustExec(const QString& file, const QStringList& statements);

// The first column of the first row of a statement on one table file, read-only:
// NULL as an invalid QVariant, numbers as double, text as QString; "<no row>" or
// the engine's message as text.
QVariant readFromFile(const QString& file, const QString& sql);

// Damages one key of an index of a table file (closed), as a bad page does, in a
// way the quick check does not see; returns why it could not, empty when done.
QString damageIndexKey(const QString& file, const QString& index);

// Runs statements on the program's own connection (needed where the program holds
// a table exclusively while its cursor is open).
void execOnProgram(const QString& sql);

// Closes everything of the engine and points it at `dir`.
void useDirectory(const QString& dir);

// On a server: the planner of new connections to the test's database avoids a
// sequential scan, which it would take at a test's small sizes, so that the plans
// the program gets at a firm's sizes are the ones tested; then `dir` as above.
// Nothing on a data directory.
void preferIndexesOnServer(const QString& dir);

// Russian without group separators, as the engine tests compare numbers.
void pinRussianLocale();

class DataDir {
public:
    // The demo data that mervano-init makes, in the subfolder "demo".
    struct Demo {
        QString initProgram;
    };

    // Makes the tables, runs `fill` (table name -> statements) on them, makes the
    // directory the working one (side files lie there) and points the engine at it.
    explicit DataDir(const QHash<QString, QStringList>& fill = {});
    explicit DataDir(const Demo& demo);
    // Closes the engine and goes back to the working directory of before.
    ~DataDir();
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;

    QString path() const { return path_; }
    QString path(const QString& name) const;

    // Statements on one table's file, with the engine closed first; returns the
    // first error, empty on success.
    QString exec(const QString& table, const QStringList& statements) const;

    // A side file's lines as the program wrote them: CP1251, CR LF; `crlf` tells
    // whether every line ends so. "<missing>" when there is no such file.
    QStringList readCp1251(const QString& name, bool* crlf = nullptr) const;
    void writeCp1251(const QString& name, const QString& text) const;
    void writeFile(const QString& name, const QByteArray& bytes) const;

private:
    void enter();

    QTemporaryDir dir_;
    QString path_;
    QString previous_;
};

} // namespace support

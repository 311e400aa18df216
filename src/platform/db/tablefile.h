#pragma once
#include "platform/db/schema.h"
#include "platform/db/statement.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace db {

// What the first bytes and the size of a file say about it as a table file.
struct FileHeader {
    enum class State {
        Unreadable, // `error` says why
        Empty,
        NotATable,
        Short,    // fewer bytes than a header
        CutShort, // fewer bytes than its header counts
        Whole,
    };
    State state = State::Unreadable;
    qint64 size = 0;
    qint64 expected = 0; // CutShort: the size by the header
    QString error;
};
FileHeader readFileHeader(const QString& path);

// "Таблица "<file>" другой версии (<found>), программа работает с версией <expected>",
// with a small first letter where it goes inside a sentence.
QString otherVersion(const QString& file, int found, int expected, bool capital);
// "Файл "<file>" — пустой файл (0 байт), а не таблица программы".
QString emptyTableFile(const QString& file, bool capital);
// "Файл "<file>" — не таблица программы (<why>)": some other file under a table's name.
QString notProgramTable(const QString& file, const QString& why, bool capital);

// Why the file at `path` cannot serve as `table` (not a table file, cut short,
// another version, damaged pages by integrity_check, no such table in it); empty
// when it can. Opens the file read-only and changes nothing; meant for a file no
// connection has open (a restored file before it takes its place).
QString tableFileProblem(const QString& path, const TableDef& table, int formatVersion);

// The lock file that exclusive use keeps beside a table file ("nomen.DB.lck"). It
// belongs to the running program: no copy of the data carries one.
QString lockFileOf(const QString& tableFile);
// Whether a bare file name is the lock file of a table of `schema`.
bool isLockFile(const QString& name, const Schema& schema);

// Adds to a table file what its declaration has and the file lacks (an index, a
// kept sum with its triggers, filled from the rows; an empty substring index to be
// built), in one transaction, so that a
// directory made by an earlier version works as a new one. Quiet: a file that
// cannot be written (read-only, busy) is left as it is, and `false` says so.
bool completeTableFile(const QString& path, const TableDef& table);

// The substring index of a table file filled from its rows in steps, each a short
// transaction of its own, while the program works on the file: completeTableFile
// leaves a file whose index is missing or stale with an empty one and the build's
// progress stored in the file, so that a build cut short goes on at the next start.
// The lists search by a scan until the last step; one on another thread uses its
// own connection.
class SubstringIndexBuild {
public:
    SubstringIndexBuild(const QString& path, const TableDef& table);
    ~SubstringIndexBuild();
    // Whether the file has an index to fill.
    bool pending() const;
    // Indexes up to `rows` more rows, the last step puts in the final triggers;
    // false once the index is complete, or on a failure (error()).
    bool step(int rows);
    // How far it has come, 0 to 1, by the keys.
    double progress() const;
    // Whether the last step found the file busy (a reader, another writer) and did
    // nothing: the next one is better tried a little later.
    bool busy() const;
    const QString& error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// A new table file under a temporary name beside its final one, filled in one
// transaction: the table is made at once, its indexes and the format version by
// finish(), and publish() gives it its final name only if that is still free.
// Errors are Error, "<file>: <why>".
class NewTableFile {
public:
    NewTableFile(const QString& dir, const TableDef& table, int formatVersion);
    ~NewTableFile(); // a file not published is removed
    NewTableFile(const NewTableFile&) = delete;
    NewTableFile& operator=(const NewTableFile&) = delete;

    const QString& fileName() const;
    // A statement on the new file (plain SQLite SQL, not translated).
    Statement prepare(const QString& sql);
    void finish();    // indexes, version, commit, close
    void publish();   // temporary name -> final name
    void unpublish(); // removes a published file again (a later one failed)

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The rows of a table file as the file stores them, in Id order, with the fields of
// the table in their order: for copying them elsewhere (a server) without the run's
// connection.
class TableFileRows {
public:
    enum class Kind { Null, Integer, Float, Text };
    // Opens the table's file in `dir` read-only; throws Error when it is missing, or
    // "<file>: <why>".
    TableFileRows(const QString& dir, const TableDef& table);
    ~TableFileRows();
    TableFileRows(const TableFileRows&) = delete;
    TableFileRows& operator=(const TableFileRows&) = delete;

    // Moves to the next row; false after the last. Throws Error "<file>: <why>".
    bool next();
    Kind kind(int col) const;
    qint64 integer(int col) const;
    double real(int col) const;
    // The text's UTF-8 bytes, valid until the next row.
    const char* text(int col, qsizetype* size) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Publishes the files in turn; when one fails, those already published are removed
// again, so the directory gets all of them or none. Rethrows.
template <class File>
void publishAll(const std::vector<std::unique_ptr<File>>& files)
{
    size_t published = 0;
    try {
        for (; published < files.size(); ++published)
            files[published]->publish();
    } catch (...) {
        for (size_t k = 0; k < published; ++k)
            files[k]->unpublish();
        throw;
    }
}

} // namespace db

#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace init {

struct Failure : std::runtime_error {
    explicit Failure(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A prepared insert, bound by position (1-based), stepped and reset per row.
class Insert {
public:
    Insert(sqlite3* db, const char* sql, const QString& file);
    ~Insert();
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;

    Insert& integer(int pos, long long v);
    Insert& real(int pos, double v);
    Insert& null(int pos);
    // Empty text stores NULL; longer text is cut to `size` characters (0: no limit).
    Insert& text(int pos, const QString& v, int size = 0);
    // UTF-8 bytes that outlive the row (constants of the generator); empty stores NULL.
    Insert& utf8(int pos, const QByteArray& v);
    void run();

private:
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_;
    QString file_;
};

// One new table file under a temporary name, written in one transaction; commit()
// adds the indexes and the format version, and moves it to its final name only if
// that name is still free.
class TableFile {
public:
    TableFile(const QString& dir, const QString& table);
    ~TableFile(); // an uncommitted file is removed
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;

    sqlite3* handle() const { return db_; }
    const QString& fileName() const { return fileName_; }
    void exec(const QString& sql);
    void finish();    // indexes, version, commit, close
    void publish();   // temporary name -> final name
    void unpublish(); // removes a published file again (a later one failed)

private:
    QString table_;
    QString fileName_;
    QString finalPath_;
    QString tempPath_;
    QStringList later_; // statements run after the rows (indexes)
    sqlite3* db_ = nullptr;
    bool published_ = false;
};

} // namespace init

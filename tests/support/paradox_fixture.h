#pragma once
// Paradox tables for the tests, written two independent ways: by our own small
// writer (every header level, code page, block layout and memo kind the reader must
// take) and by Debian's pxlib (level 7 only). The rows are given as plain values,
// so a test compares what it reads with what it put in.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <variant>
#include <vector>

namespace pxfix {

enum class Kind {
    Alpha,
    Long,
    AutoInc,
    Number,
    Currency,
    Short,
    Date,
    Time,
    Timestamp,
    Logical,
    Memo
};

struct Column {
    QByteArray name;
    Kind kind;
    int size = 0; // alpha: bytes; memo: the leader kept in the record
};

// An empty Cell is a blank field.
using Cell = std::variant<std::monostate, QString, qint64, double, QDate, QTime, QDateTime, bool>;
using Row = std::vector<Cell>;

struct Table {
    std::vector<Column> columns;
    std::vector<Row> rows;
};

struct Layout {
    int versionId = 12;  // 3 (3.0), 4 (3.5), 5..9 (4.x), 10..11 (5.x), 12 (7)
    int codePage = 1251; // 1251 or 866; ignored at 3.x, which stores none
    int blockKb = 2;
    bool keyed = false;          // a primary key on the first field, with a .PX beside
    bool shuffled = false;       // the chain visits the blocks out of their order in the file
    bool freeBlocks = false;     // unlinked blocks with old records between the linked ones
    bool deletedRecords = false; // old records left after the live ones of a block
    int recordsPerBlock = 0;     // 0: as many as fit
};

// The three tables as a firm's directory holds them.
Table nomenTable();
Table prihodTable();
Table rashodTable();

// Writes `name`.DB (and `name`.MB when a column is a memo) into `dir`.
void writeOwn(const QString& dir, const QString& name, const Table& table,
              const Layout& layout = {});
// The same with pxlib, level 7, code page 1251; the memo file is made by hand,
// memos and texts recoded here.
void writePxlib(const QString& dir, const QString& name, const Table& table);

// Bytes of a file, and a file with given bytes.
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// Offsets of a written table's header, for damaging it on purpose.
namespace offset {
constexpr int headerSize = 0x02, fileBlocks = 0x0C, firstBlock = 0x0E, fieldCount = 0x21;
}

} // namespace pxfix

#pragma once
// A reader of Paradox table files (.DB, with their memo files .MB), versions 3.0
// to 7, for bringing a firm's old data over. It only reads: the files are opened
// read-only and nothing is ever written beside them. Index and other companion
// files are not needed and never opened.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace paradox {

// A file that cannot be read; the message names the file, the block and what is
// wrong, in Russian, for the user.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message)
    {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

enum class FieldType : std::uint8_t {
    Alpha = 0x01,
    Date = 0x02,
    Short = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Number = 0x06,
    Logical = 0x09,
    Memo = 0x0C,
    Blob = 0x0D,
    FormattedMemo = 0x0E,
    Ole = 0x0F,
    Graphic = 0x10,
    Time = 0x14,
    Timestamp = 0x15,
    AutoInc = 0x16,
    Bcd = 0x17,
    Bytes = 0x18,
};

struct Field {
    QString name;
    FieldType type;
    int size;   // bytes in the record
    int offset; // from the record's start
};

struct Header {
    int recordSize = 0;
    int headerSize = 0;
    int fileType = 0;  // 0 keyed, 2 not keyed
    int blockSize = 0; // bytes
    qint64 records = 0;
    int fileBlocks = 0;
    int firstBlock = 0;
    int lastBlock = 0;
    int versionId = 0; // the byte in the header: 3 (3.0) ... 12 (7)
    int version = 0;   // 30, 35, 40, 50, 70
    int codePage = 0;  // as the header gives it; 0 for 3.x, which has none
    int keyFields = 0;
    qint64 autoIncrement = 0;
    std::vector<Field> fields;
};

// One record while the table is walked; valid only inside the callback.
class Record {
public:
    bool isBlank(int field) const;
    // Alpha and memo fields in UTF-8 from the table's code page; empty when blank.
    QString text(int field) const;
    // Short, long and autoincrement fields; also logical (0 or 1).
    qint64 integer(int field) const;
    // Number and currency fields; also short, long and autoincrement.
    double number(int field) const;
    QDate date(int field) const;
    QTime time(int field) const;
    QDateTime timestamp(int field) const;
    bool logical(int field) const;
    // The stored bytes of a blob, BCD or bytes field (blobs from the memo file).
    QByteArray bytes(int field) const;
    // Any field as a QVariant of its kind; invalid when blank.
    QVariant value(int field) const;
    // The block of the file that holds the record (from 1).
    int block() const { return block_; }

private:
    friend class Table;
    explicit Record(const class Table* table) : table_(table) {}
    const unsigned char* field(int f) const;
    QByteArray blobBytes(int f) const;

    const class Table* table_;
    const unsigned char* data_ = nullptr;
    int block_ = 0;
};

class Table {
public:
    // Reads and checks the header; throws Error.
    explicit Table(const QString& path);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const Header& header() const { return header_; }
    const QString& path() const { return path_; }
    // Case-insensitive; -1 when there is none.
    int fieldIndex(const QString& name) const;

    // Calls `each` for every record in the order of the block chain. A damaged
    // chain, block or memo throws Error before a wrong record could be given out:
    // the chain and the blocks are checked in full before the first callback.
    void forEach(const std::function<void(const Record&)>& each) const;

    // The memo file's name beside the table ("nomen.MB"); empty when none is found.
    const QString& memoPath() const { return memoPath_; }

private:
    friend class Record;
    struct Blocks;
    QString decode(const unsigned char* p, int n) const;
    [[noreturn]] void fail(const QString& what) const;
    [[noreturn]] void failBlock(int block, const QString& what) const;
    [[noreturn]] void failMemo(int block, const QString& what) const;
    struct Mapped;
    const Mapped& memoFile() const;

    QString path_;
    QString memoPath_;
    Header header_;
    std::array<char16_t, 256> codePage_{};
    std::unique_ptr<Mapped> file_;
    mutable std::unique_ptr<Mapped> memo_;
};

// Whether the first bytes of a file look like a Paradox data table.
bool looksLikeTable(const QByteArray& head);

// The file `name` in `dir` whatever its letter case there (directories copied from
// Windows hold "NOMEN.DB" as often as "nomen.DB"); empty when there is none.
QString fileInDirectory(const QString& dir, const QString& name);

} // namespace paradox

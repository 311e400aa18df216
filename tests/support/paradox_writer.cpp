// Our own writer of Paradox tables: small, written from the format description,
// for what pxlib cannot make (older header levels, code page 866, blocks out of
// order, free blocks, deleted records, keyed tables, memos over several blocks).
#include "paradox_fixture.h"

#include "codepages.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace pxfix {

namespace {

constexpr qint64 kJulianDayZero = 1721425;
constexpr int kMemoBlock = 4096;

int typeByte(Kind k)
{
    switch (k) {
    case Kind::Alpha:
        return 0x01;
    case Kind::Date:
        return 0x02;
    case Kind::Short:
        return 0x03;
    case Kind::Long:
        return 0x04;
    case Kind::Currency:
        return 0x05;
    case Kind::Number:
        return 0x06;
    case Kind::Logical:
        return 0x09;
    case Kind::Memo:
        return 0x0C;
    case Kind::Time:
        return 0x14;
    case Kind::Timestamp:
        return 0x15;
    case Kind::AutoInc:
        return 0x16;
    }
    return 0;
}

int fieldSize(const Column& c)
{
    switch (c.kind) {
    case Kind::Alpha:
        return c.size;
    case Kind::Memo:
        return c.size + 10;
    case Kind::Short:
        return 2;
    case Kind::Logical:
        return 1;
    case Kind::Number:
    case Kind::Currency:
    case Kind::Timestamp:
        return 8;
    default:
        return 4;
    }
}

void put16(QByteArray& b, int at, unsigned v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8 & 0xff);
}
void put32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i) & 0xff);
}
void putBe(char* p, quint64 v, int n)
{
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        p[i] = char(v & 0xff);
}
void putDouble(char* p, double d)
{
    quint64 v;
    std::memcpy(&v, &d, sizeof v);
    v = (v & (quint64(1) << 63)) ? ~v : v | (quint64(1) << 63);
    putBe(p, v, 8);
}
void putLong(char* p, qint64 v)
{
    putBe(p, quint32(qint32(v)) ^ 0x80000000u, 4);
}

// The memo file: block 0 its header, then blocks of small memos (up to 64 in 16-byte
// pieces) and blocks of one memo each, as long as it needs.
class MemoFile {
public:
    MemoFile() : bytes_(kMemoBlock, '\0')
    {
        bytes_[0] = 0;
        put16(bytes_, 1, 1);
    }
    // Where the record points to, with the index in its low byte.
    quint32 add(const QByteArray& text)
    {
        if (text.size() < 2048) {
            const int chunks = int((text.size() + 15) / 16);
            if (sub_ < 0 || subCount_ == 64 || subFree_ + chunks * 16 > kMemoBlock) {
                sub_ = int(bytes_.size());
                bytes_.append(QByteArray(kMemoBlock, '\0'));
                bytes_[sub_] = 3;
                put16(bytes_, sub_ + 1, 1);
                subCount_ = 0;
                subFree_ = 12 + 64 * 5;
                subFree_ = (subFree_ + 15) / 16 * 16;
            }
            const int e = sub_ + 12 + 5 * subCount_;
            bytes_[e] = char(subFree_ / 16);
            bytes_[e + 1] = char(chunks);
            put16(bytes_, e + 2, 1);
            bytes_[e + 4] = char(text.size() % 16);
            std::memcpy(bytes_.data() + sub_ + subFree_, text.constData(), size_t(text.size()));
            subFree_ += chunks * 16;
            return quint32(sub_) | quint32(subCount_++);
        }
        const int at = int(bytes_.size());
        const int blocks = int((9 + text.size() + kMemoBlock - 1) / kMemoBlock);
        bytes_.append(QByteArray(qsizetype(blocks) * kMemoBlock, '\0'));
        bytes_[at] = 2;
        put16(bytes_, at + 1, unsigned(blocks));
        put32(bytes_, at + 3, quint32(text.size()));
        put16(bytes_, at + 7, 1);
        std::memcpy(bytes_.data() + at + 9, text.constData(), size_t(text.size()));
        return quint32(at) | 0xff;
    }
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
    int sub_ = -1, subCount_ = 0, subFree_ = 0;
};

} // namespace

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

Table nomenTable()
{
    return {{{"Id", Kind::AutoInc},
             {"Artikul", Kind::Alpha, 50},
             {"Name", Kind::Alpha, 150},
             {"Strana", Kind::Alpha, 20},
             {"Min_ost", Kind::Number},
             {"Ostatok", Kind::Number},
             {"Notes", Kind::Memo, 10},
             {"Typ", Kind::Alpha, 20},
             {"Pg", Kind::Alpha, 50}},
            {}};
}

Table prihodTable()
{
    return {{{"Id", Kind::AutoInc},
             {"Nomen_id", Kind::Long},
             {"DayPR", Kind::Date},
             {"Kolvo", Kind::Number},
             {"Ot", Kind::Alpha, 10},
             {"Notes", Kind::Memo, 10}},
            {}};
}

Table rashodTable()
{
    return {{{"Id", Kind::AutoInc},
             {"Nomen_id", Kind::Long},
             {"Typ", Kind::Alpha, 10},
             {"DayR", Kind::Date},
             {"Kolvo", Kind::Number},
             {"ZakazN", Kind::Alpha, 10},
             {"Office", Kind::Alpha, 15},
             {"Otchet", Kind::Alpha, 10},
             {"Notes", Kind::Memo, 10}},
            {}};
}

void writeOwn(const QString& dir, const QString& name, const Table& table, const Layout& layout)
{
    const bool v4 = layout.versionId >= 5;
    const int codePage = v4 ? layout.codePage : 866;
    const auto encode = [&](const QString& s) { return support::toCodePage(s, codePage); };

    const int n = int(table.columns.size());
    int recordSize = 0;
    for (const Column& c : table.columns)
        recordSize += fieldSize(c);
    const int blockSize = layout.blockKb * 1024;

    // The header: fixed part, field descriptions, the pointers the engine keeps in
    // memory (zero here), the table name and the field names.
    QByteArray head(v4 ? 0x78 : 0x58, '\0');
    for (const Column& c : table.columns) {
        head.append(char(typeByte(c.kind)));
        head.append(char(fieldSize(c)));
    }
    head.append(QByteArray(4 + 4 * n, '\0'));
    QByteArray tableName = name.toLatin1() + ".DB";
    tableName.resize(layout.versionId >= 12 ? 261 : 79, '\0');
    head.append(tableName);
    for (const Column& c : table.columns)
        head.append(c.name).append('\0');
    for (int i = 0; i < n; ++i) // field numbers, as the engine writes them
        head.append(char(i + 1)).append('\0');
    const int headerSize = int((head.size() + 0x7ff) / 0x800 * 0x800);
    head.resize(headerSize, '\0');

    // Records.
    MemoFile memo;
    bool hasMemo = false;
    std::vector<QByteArray> records;
    qint64 maxAuto = 0;
    for (const Row& row : table.rows) {
        QByteArray rec(recordSize, '\0');
        int at = 0;
        for (int i = 0; i < n; ++i) {
            const Column& c = table.columns[size_t(i)];
            const Cell& v = row[size_t(i)];
            char* p = rec.data() + at;
            at += fieldSize(c);
            if (std::holds_alternative<std::monostate>(v))
                continue;
            switch (c.kind) {
            case Kind::Alpha: {
                const QByteArray b = encode(std::get<QString>(v)).left(c.size);
                std::memcpy(p, b.constData(), size_t(b.size()));
                break;
            }
            case Kind::Long:
            case Kind::AutoInc:
                putLong(p, std::get<qint64>(v));
                if (c.kind == Kind::AutoInc)
                    maxAuto = std::max(maxAuto, std::get<qint64>(v));
                break;
            case Kind::Short:
                putBe(p, quint16(qint16(std::get<qint64>(v))) ^ 0x8000u, 2);
                break;
            case Kind::Number:
            case Kind::Currency:
                putDouble(p, std::get<double>(v));
                break;
            case Kind::Date:
                putLong(p, std::get<QDate>(v).toJulianDay() - kJulianDayZero);
                break;
            case Kind::Time:
                putLong(p, std::get<QTime>(v).msecsSinceStartOfDay());
                break;
            case Kind::Timestamp: {
                const QDateTime t = std::get<QDateTime>(v);
                putDouble(p, double(t.date().toJulianDay() - kJulianDayZero) * 86400000.0
                                 + t.time().msecsSinceStartOfDay());
                break;
            }
            case Kind::Logical:
                *p = std::get<bool>(v) ? char(0x81) : char(0x80);
                break;
            case Kind::Memo: {
                hasMemo = true;
                const QByteArray b = encode(std::get<QString>(v));
                std::memcpy(p, b.constData(), size_t(std::min<qsizetype>(b.size(), c.size)));
                QByteArray tail(10, '\0');
                put32(tail, 0, b.size() <= c.size ? 0 : memo.add(b));
                put32(tail, 4, quint32(b.size()));
                put16(tail, 8, 1);
                std::memcpy(p + c.size, tail.constData(), 10);
                break;
            }
            }
        }
        records.push_back(rec);
    }

    // Blocks in chain order; each then gets a place in the file.
    const int fit = (blockSize - 6) / recordSize;
    const int per = layout.recordsPerBlock > 0 ? std::min(layout.recordsPerBlock, fit) : fit;
    const int perLive = layout.deletedRecords && per == fit && per > 1 ? per - 1 : per;
    std::vector<std::vector<int>> chain;
    for (size_t r = 0; r < records.size(); r += size_t(perLive)) {
        std::vector<int> b;
        for (size_t k = r; k < std::min(records.size(), r + size_t(perLive)); ++k)
            b.push_back(int(k));
        chain.push_back(b);
    }
    const int linked = int(chain.size());
    const int freeCount = layout.freeBlocks && linked > 0 ? std::max(1, linked / 3) : 0;
    const int total = linked + freeCount;
    // Physical place of each chain block; free blocks take the places left.
    std::vector<int> place(static_cast<size_t>(linked));
    for (int i = 0; i < linked; ++i)
        place[size_t(i)] = i;
    if (layout.freeBlocks)
        for (int i = 0; i < linked; ++i) // a free block after every second linked one
            place[size_t(i)] = i + std::min(freeCount, (i + 1) / 2);
    if (layout.shuffled && linked > 1) {
        // Chain block i lies where block (i * k + 1) mod n would: k prime to n, so
        // every place is taken once and neighbours in the chain lie apart.
        int k = 3;
        while (std::gcd(k, linked) != 1)
            k += 2;
        const std::vector<int> p = place;
        for (int i = 0; i < linked; ++i)
            place[size_t(i)] = p[size_t((i * k + 1) % linked)];
    }
    QByteArray body(qsizetype(total) * blockSize, '\0');
    std::vector<bool> used(size_t(total), false);
    for (int i = 0; i < linked; ++i) {
        const int at = place[size_t(i)];
        used[size_t(at)] = true;
        char* b = body.data() + qsizetype(at) * blockSize;
        QByteArray h(6, '\0');
        put16(h, 0, i + 1 < linked ? unsigned(place[size_t(i + 1)] + 1) : 0);
        put16(h, 2, i > 0 ? unsigned(place[size_t(i - 1)] + 1) : 0);
        put16(h, 4, unsigned(qint16((int(chain[size_t(i)].size()) - 1) * recordSize)));
        std::memcpy(b, h.constData(), 6);
        int k = 0;
        for (int r : chain[size_t(i)])
            std::memcpy(b + 6 + (k++) * recordSize, records[size_t(r)].constData(),
                        size_t(recordSize));
        // A deleted record stays behind the live ones: a copy of the first, changed.
        if (layout.deletedRecords && k < fit && !records.empty()) {
            QByteArray old = records[size_t(chain[size_t(i)][0])];
            old[recordSize - 1] = char(old[recordSize - 1] ^ 0x5a);
            std::memcpy(b + 6 + k * recordSize, old.constData(), size_t(recordSize));
        }
    }
    for (int at = 0; at < total; ++at) {
        if (used[size_t(at)])
            continue;
        // A freed block: its links and records as they were, none of them live.
        char* b = body.data() + qsizetype(at) * blockSize;
        QByteArray h(6, '\0');
        put16(h, 0, 0);
        put16(h, 2, 0);
        put16(h, 4, unsigned(qint16(-recordSize)));
        std::memcpy(b, h.constData(), 6);
        if (!records.empty())
            std::memcpy(b + 6, records.back().constData(), size_t(recordSize));
    }

    put16(head, 0x00, unsigned(recordSize));
    put16(head, 0x02, unsigned(headerSize));
    head[0x04] = char(layout.keyed ? 0 : 2);
    head[0x05] = char(layout.blockKb);
    put32(head, 0x06, quint32(records.size()));
    put16(head, 0x0A, unsigned(total));
    put16(head, 0x0C, unsigned(total));
    put16(head, 0x0E, linked ? unsigned(place[0] + 1) : 0);
    put16(head, 0x10, linked ? unsigned(place[size_t(linked - 1)] + 1) : 0);
    put16(head, 0x21, unsigned(n));
    put16(head, 0x23, layout.keyed ? 1 : 0);
    head[0x39] = char(layout.versionId);
    put32(head, 0x49, quint32(maxAuto + 1));
    if (v4) {
        put16(head, 0x6A, unsigned(codePage));
        put16(head, 0x68, unsigned(n));
    }

    const QDir d(dir);
    writeFile(d.filePath(name + QStringLiteral(".DB")), head + body);
    if (hasMemo)
        writeFile(d.filePath(name + QStringLiteral(".MB")), memo.bytes());
    if (layout.keyed) // the reader must not need the index: this one is nonsense
        writeFile(d.filePath(name + QStringLiteral(".PX")), QByteArray(2048, '\x7f'));
}

} // namespace pxfix

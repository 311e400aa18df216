#include "platform/paradox/table_reader.h"

#include "text/codepage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstring>
#include <limits>

// Everything in the header and the block links is little-endian; the values in the
// records are big-endian with the sign bit turned over, so that they sort as bytes.

namespace paradox {

namespace {

constexpr qint64 kMemoBlock = 4096;
// Day 1 of a date field is 1 January of the year 1.
constexpr qint64 kJulianDayZero = 1721425;
constexpr qint64 kMsPerDay = 86400000;
// 31 December 9999: a later date is damage, not data.
constexpr qint64 kLastDay = 3652059;

unsigned u16(const unsigned char* p)
{
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}
quint32 u32(const unsigned char* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
quint32 be32(const unsigned char* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

bool allZero(const unsigned char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

double decodeDouble(const unsigned char* p)
{
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    if (v & (quint64(1) << 63))
        v &= ~(quint64(1) << 63);
    else
        v = ~v;
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

qint32 decodeLong(const unsigned char* p)
{
    return qint32(be32(p) ^ 0x80000000u);
}

// Sizes a field of each kind may have in the record; 0: any from 1 to 255.
int fixedSize(FieldType t)
{
    switch (t) {
    case FieldType::Date:
    case FieldType::Long:
    case FieldType::Time:
    case FieldType::AutoInc:
        return 4;
    case FieldType::Short:
        return 2;
    case FieldType::Currency:
    case FieldType::Number:
    case FieldType::Timestamp:
        return 8;
    case FieldType::Logical:
        return 1;
    case FieldType::Bcd:
        return 17;
    default:
        return 0;
    }
}

bool knownType(unsigned t)
{
    switch (t) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x09:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18:
        return true;
    default:
        return false;
    }
}

bool isBlob(FieldType t)
{
    return t == FieldType::Memo || t == FieldType::Blob || t == FieldType::FormattedMemo
           || t == FieldType::Ole || t == FieldType::Graphic;
}

QString label(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

struct Table::Mapped {
    QFile file;
    QByteArray copy; // where the file cannot be mapped
    const unsigned char* data = nullptr;
    qint64 size = 0;

    bool open(const QString& path, QString* why)
    {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *why = file.errorString();
            return false;
        }
        size = file.size();
        if (size == 0)
            return true;
        data = file.map(0, size);
        if (!data) {
            copy = file.readAll();
            if (copy.size() != size) {
                *why = file.errorString();
                return false;
            }
            data = reinterpret_cast<const unsigned char*>(copy.constData());
        }
        return true;
    }
};

QString fileInDirectory(const QString& dir, const QString& name)
{
    const QDir d(dir);
    if (QFileInfo(d.filePath(name)).isFile())
        return d.filePath(name);
    for (const QString& f : d.entryList(QDir::Files | QDir::Hidden))
        if (f.compare(name, Qt::CaseInsensitive) == 0)
            return d.filePath(f);
    return {};
}

bool looksLikeTable(const QByteArray& head)
{
    if (head.size() < 0x3A)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(head.constData());
    const unsigned recordSize = u16(p), headerSize = u16(p + 2), type = p[4], blockKb = p[5];
    const unsigned version = p[0x39];
    return recordSize > 0 && headerSize >= 0x58 && (type == 0 || type == 2)
           && (blockKb >= 1 && blockKb <= 32) && version >= 3 && version <= 12;
}

void Table::fail(const QString& what) const
{
    throw Error(QStringLiteral("Таблица Paradox \"%1\" не читается: %2").arg(label(path_), what));
}

void Table::failBlock(int block, const QString& what) const
{
    throw Error(QStringLiteral("Таблица Paradox \"%1\" повреждена: блок %2: %3")
                    .arg(label(path_))
                    .arg(block)
                    .arg(what));
}

void Table::failMemo(int block, const QString& what) const
{
    throw Error(QStringLiteral("Файл примечаний \"%1\" повреждён: блок %2 таблицы: %3")
                    .arg(label(memoPath_.isEmpty() ? path_ : memoPath_))
                    .arg(block)
                    .arg(what));
}

Table::Table(const QString& path) : path_(path), file_(std::make_unique<Mapped>())
{
    QString why;
    if (!file_->open(path, &why))
        throw Error(
            QStringLiteral("Не удалось открыть таблицу Paradox \"%1\": %2").arg(label(path), why));
    const qint64 size = file_->size;
    const unsigned char* p = file_->data;
    if (size < 0x58)
        fail(QStringLiteral("файл короче заголовка таблицы (%1 байт)").arg(size));
    if (!looksLikeTable(QByteArray::fromRawData(reinterpret_cast<const char*>(p), 0x3A)))
        fail(QStringLiteral("это не таблица данных Paradox"));

    Header& h = header_;
    h.recordSize = int(u16(p));
    h.headerSize = int(u16(p + 2));
    h.fileType = int(p[4]);
    h.blockSize = int(p[5]) * 1024;
    h.records = qint64(u32(p + 6));
    h.fileBlocks = int(u16(p + 0x0C));
    h.firstBlock = int(u16(p + 0x0E));
    h.lastBlock = int(u16(p + 0x10));
    const int fieldCount = int(u16(p + 0x21));
    h.keyFields = int(u16(p + 0x23));
    h.versionId = int(p[0x39]);
    h.autoIncrement = qint64(u32(p + 0x49));
    static const int versions[] = {30, 35, 40, 40, 40, 40, 40, 50, 50, 70};
    h.version = versions[h.versionId - 3];

    const int blockKb = int(p[5]);
    if (blockKb > 4 && !(h.version == 70 && (blockKb == 8 || blockKb == 16 || blockKb == 32)))
        fail(QStringLiteral("неверный размер блока в заголовке (%1 КБ)").arg(blockKb));
    if (h.headerSize > size)
        fail(QStringLiteral("файл обрезан: заголовок в %1 байт, а в файле %2")
                 .arg(h.headerSize)
                 .arg(size));
    // 3.x keeps its password mark here; later versions write 0xFF00FF00 in its place
    // and keep the mark in the second part of the header.
    if (h.versionId < 5 && u32(p + 0x25) != 0 && u32(p + 0x25) != 0xff00ff00u)
        fail(QStringLiteral("таблица защищена паролем; снимите пароль в старой программе"));

    // From 4.0 on, a second part of the header holds the code page; the field
    // descriptions follow it.
    int pos = 0x58;
    if (h.versionId >= 5) {
        if (h.headerSize < 0x78)
            fail(QStringLiteral("заголовок короче своей постоянной части"));
        if (u32(p + 0x5C) != 0)
            fail(QStringLiteral("таблица защищена паролем; снимите пароль в старой программе"));
        h.codePage = int(u16(p + 0x6A));
        pos = 0x78;
    }
    if (fieldCount <= 0 || fieldCount > 1024)
        fail(QStringLiteral("неверное число полей в заголовке (%1)").arg(fieldCount));
    if (h.keyFields > fieldCount)
        fail(QStringLiteral("ключевых полей (%1) больше, чем полей (%2)")
                 .arg(h.keyFields)
                 .arg(fieldCount));
    const int nameLength = h.version >= 70 ? 261 : 79;
    const qint64 namesStart =
        qint64(pos) + 2 * fieldCount + 4 + 4 * qint64(fieldCount) + nameLength;
    if (namesStart + fieldCount > h.headerSize)
        fail(QStringLiteral(
                 "в заголовке %1 полей, но их описания не помещаются в заголовок (%2 байт)")
                 .arg(fieldCount)
                 .arg(h.headerSize));

    int offset = 0;
    for (int i = 0; i < fieldCount; ++i) {
        const unsigned type = p[pos + 2 * i], fsize = p[pos + 2 * i + 1];
        if (!knownType(type))
            fail(QStringLiteral("поле %1 неизвестного типа 0x%2")
                     .arg(i + 1)
                     .arg(type, 2, 16, QLatin1Char('0')));
        const auto t = FieldType(type);
        const int fixed = fixedSize(t);
        const bool sizeOk =
            fixed ? int(fsize) == fixed : (isBlob(t) ? fsize >= 10 && fsize <= 250 : fsize >= 1);
        if (!sizeOk)
            fail(QStringLiteral("поле %1 неверного размера (%2)").arg(i + 1).arg(fsize));
        h.fields.push_back({QString(), t, int(fsize), offset});
        offset += int(fsize);
    }
    if (offset != h.recordSize)
        fail(QStringLiteral("длина записи в заголовке (%1) не равна сумме длин полей (%2)")
                 .arg(h.recordSize)
                 .arg(offset));

    // The code page before the names, which are written in it.
    const int cp = h.codePage ? h.codePage : 866; // 3.x tables say nothing: the DOS code page
    const QByteArray codec = cp >= 1250 && cp <= 1258 ? "windows-" + QByteArray::number(cp)
                                                      : "IBM" + QByteArray::number(cp);
    // Only single-byte code pages: each byte one character. The Russian ones from
    // our own tables, which hold where the platform has no converters.
    std::array<char16_t, 128> upper{};
    if (const auto* own = text::upperHalf(cp)) {
        upper = *own;
    } else {
        QByteArray high(128, '\0');
        for (int b = 0; b < 128; ++b)
            high[b] = char(0x80 + b);
        QStringDecoder dec(codec.constData());
        const QString chars = dec.isValid() ? dec.decode(high) : QString();
        if (chars.size() != 128)
            fail(QStringLiteral("кодовая страница %1 не поддерживается").arg(cp));
        for (int b = 0; b < 128; ++b)
            upper[size_t(b)] = chars[b].unicode();
    }
    for (int b = 0; b < 256; ++b)
        codePage_[size_t(b)] = b < 0x80 ? char16_t(b) : upper[size_t(b - 0x80)];

    qint64 at = namesStart;
    for (int i = 0; i < fieldCount; ++i) {
        const qint64 start = at;
        while (at < h.headerSize && p[at])
            ++at;
        if (at >= h.headerSize)
            fail(QStringLiteral("имя поля %1 не помещается в заголовок").arg(i + 1));
        if (at == start)
            fail(QStringLiteral("у поля %1 нет имени").arg(i + 1));
        h.fields[size_t(i)].name = decode(p + start, int(at - start));
        ++at;
    }

    if (h.recordSize + 6 > h.blockSize)
        fail(QStringLiteral("запись (%1 байт) не помещается в блок (%2 байт)")
                 .arg(h.recordSize)
                 .arg(h.blockSize));
    const qint64 need = qint64(h.headerSize) + qint64(h.fileBlocks) * h.blockSize;
    if (size < need)
        fail(QStringLiteral("файл обрезан: по заголовку %1 блоков (%2 байт), а в файле %3 байт")
                 .arg(h.fileBlocks)
                 .arg(need)
                 .arg(size));

    const QFileInfo info(path);
    const QString base = info.completeBaseName();
    for (const QString& ext : {QStringLiteral("MB"), QStringLiteral("mb"), QStringLiteral("Mb")}) {
        const QString candidate = info.dir().filePath(base + u'.' + ext);
        if (QFileInfo::exists(candidate)) {
            memoPath_ = candidate;
            break;
        }
    }
    if (memoPath_.isEmpty()) {
        const QStringList found = info.dir().entryList({base + QStringLiteral(".mb")}, QDir::Files);
        for (const QString& f : found)
            if (f.compare(base + QStringLiteral(".mb"), Qt::CaseInsensitive) == 0)
                memoPath_ = info.dir().filePath(f);
    }
}

Table::~Table() = default;

int Table::fieldIndex(const QString& name) const
{
    for (size_t i = 0; i < header_.fields.size(); ++i)
        if (header_.fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QString Table::decode(const unsigned char* p, int n) const
{
    QString s(n, Qt::Uninitialized);
    QChar* out = s.data();
    for (int i = 0; i < n; ++i)
        out[i] = QChar(codePage_[p[i]]);
    return s;
}

const Table::Mapped& Table::memoFile() const
{
    if (!memo_) {
        auto m = std::make_unique<Mapped>();
        QString why;
        if (memoPath_.isEmpty())
            throw Error(QStringLiteral("Нет файла примечаний \"%1\" рядом с таблицей \"%2\"")
                            .arg(QFileInfo(path_).completeBaseName() + QStringLiteral(".MB"),
                                 label(path_)));
        if (!m->open(memoPath_, &why))
            throw Error(QStringLiteral("Не удалось открыть файл примечаний \"%1\": %2")
                            .arg(label(memoPath_), why));
        memo_ = std::move(m);
    }
    return *memo_;
}

struct Table::Blocks {
    int number;
    int records;
};

void Table::forEach(const std::function<void(const Record&)>& each) const
{
    const Header& h = header_;
    const unsigned char* p = file_->data;
    std::vector<Blocks> chain;
    if (h.firstBlock == 0) {
        if (h.records != 0)
            fail(QStringLiteral("в заголовке %1 записей, но нет ни одного блока").arg(h.records));
    } else {
        std::vector<bool> seen(size_t(h.fileBlocks) + 1, false);
        int prev = 0;
        qint64 total = 0;
        for (int n = h.firstBlock; n != 0;) {
            if (n > h.fileBlocks)
                failBlock(
                    prev ? prev : n,
                    prev ? QStringLiteral("ссылка на блок %1 за концом файла (в файле %2 блоков)")
                               .arg(n)
                               .arg(h.fileBlocks)
                         : QStringLiteral("первый блок за концом файла (в файле %1 блоков)")
                               .arg(h.fileBlocks));
            if (seen[size_t(n)])
                failBlock(
                    prev,
                    QStringLiteral("ссылка на блок %1 замыкает цепочку блоков в кольцо").arg(n));
            seen[size_t(n)] = true;
            const unsigned char* b = p + h.headerSize + qint64(n - 1) * h.blockSize;
            if (int(u16(b + 2)) != prev)
                failBlock(n, QStringLiteral("обратная ссылка на блок %1 вместо %2")
                                 .arg(u16(b + 2))
                                 .arg(prev));
            const int add = int(qint16(u16(b + 4)));
            int count = 0;
            if (add >= 0) {
                if (add % h.recordSize != 0 || add + h.recordSize + 6 > h.blockSize)
                    failBlock(n, QStringLiteral("неверная длина данных в блоке (%1)").arg(add));
                count = add / h.recordSize + 1;
            } else if (add != -h.recordSize) {
                failBlock(n, QStringLiteral("неверная длина данных в блоке (%1)").arg(add));
            }
            total += count;
            chain.push_back({n, count});
            prev = n;
            n = int(u16(b));
        }
        if (prev != h.lastBlock)
            failBlock(prev, QStringLiteral(
                                "цепочка кончается на блоке %1, а по заголовку последний блок %2")
                                .arg(prev)
                                .arg(h.lastBlock));
        if (total != h.records)
            fail(QStringLiteral("в заголовке %1 записей, а в блоках %2").arg(h.records).arg(total));
    }

    Record r(this);
    for (const Blocks& c : chain) {
        r.block_ = c.number;
        const unsigned char* rec = p + h.headerSize + qint64(c.number - 1) * h.blockSize + 6;
        for (int i = 0; i < c.records; ++i, rec += h.recordSize) {
            r.data_ = rec;
            each(r);
        }
    }
}

const unsigned char* Record::field(int f) const
{
    return data_ + table_->header_.fields[size_t(f)].offset;
}

bool Record::isBlank(int f) const
{
    const Field& fd = table_->header_.fields[size_t(f)];
    const unsigned char* p = field(f);
    if (fd.type == FieldType::Alpha)
        return p[0] == 0;
    if (isBlob(fd.type))
        return u32(p + fd.size - 6) == 0;
    return allZero(p, fd.size);
}

QString Record::text(int f) const
{
    const Field& fd = table_->header_.fields[size_t(f)];
    if (isBlank(f))
        return QString();
    const unsigned char* p = field(f);
    if (fd.type == FieldType::Alpha) {
        int n = 0;
        while (n < fd.size && p[n])
            ++n;
        return table_->decode(p, n);
    }
    if (isBlob(fd.type)) {
        QByteArray b = blobBytes(f);
        while (b.endsWith('\0'))
            b.chop(1);
        return table_->decode(reinterpret_cast<const unsigned char*>(b.constData()), int(b.size()));
    }
    return value(f).toString();
}

qint64 Record::integer(int f) const
{
    const Field& fd = table_->header_.fields[size_t(f)];
    if (isBlank(f))
        return 0;
    const unsigned char* p = field(f);
    switch (fd.type) {
    case FieldType::Short:
        return qint16((unsigned(p[0]) << 8 | p[1]) ^ 0x8000u);
    case FieldType::Long:
    case FieldType::AutoInc:
        return decodeLong(p);
    case FieldType::Logical:
        return (p[0] & 0x7f) ? 1 : 0;
    default:
        return qint64(number(f));
    }
}

double Record::number(int f) const
{
    const Field& fd = table_->header_.fields[size_t(f)];
    if (isBlank(f))
        return 0;
    switch (fd.type) {
    case FieldType::Number:
    case FieldType::Currency:
        return decodeDouble(field(f));
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoInc:
        return double(integer(f));
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

QDate Record::date(int f) const
{
    const Field& fd = table_->header_.fields[size_t(f)];
    if (isBlank(f))
        return QDate();
    if (fd.type == FieldType::Timestamp)
        return timestamp(f).date();
    if (fd.type != FieldType::Date)
        return QDate();
    const qint32 days = decodeLong(field(f));
    if (days <= 0 || days > kLastDay)
        table_->failBlock(block_, QStringLiteral("неверная дата в поле \"%1\"").arg(fd.name));
    return QDate::fromJulianDay(kJulianDayZero + days);
}

QTime Record::time(int f) const
{
    const Field& fd = table_->header_.fields[size_t(f)];
    if (isBlank(f))
        return QTime();
    if (fd.type == FieldType::Timestamp)
        return timestamp(f).time();
    if (fd.type != FieldType::Time)
        return QTime();
    const qint32 ms = decodeLong(field(f));
    if (ms < 0 || ms >= kMsPerDay)
        table_->failBlock(block_, QStringLiteral("неверное время в поле \"%1\"").arg(fd.name));
    return QTime::fromMSecsSinceStartOfDay(ms);
}

QDateTime Record::timestamp(int f) const
{
    const Field& fd = table_->header_.fields[size_t(f)];
    if (isBlank(f) || fd.type != FieldType::Timestamp)
        return QDateTime();
    const double v = decodeDouble(field(f));
    if (!(v >= kMsPerDay && v < double(kLastDay + 1) * kMsPerDay))
        table_->failBlock(block_,
                          QStringLiteral("неверная метка времени в поле \"%1\"").arg(fd.name));
    const qint64 ms = qint64(v);
    return QDateTime(QDate::fromJulianDay(kJulianDayZero + ms / kMsPerDay),
                     QTime::fromMSecsSinceStartOfDay(int(ms % kMsPerDay)), Qt::UTC);
}

bool Record::logical(int f) const
{
    return !isBlank(f) && (field(f)[0] & 0x7f) != 0;
}

QByteArray Record::bytes(int f) const
{
    const Field& fd = table_->header_.fields[size_t(f)];
    if (isBlob(fd.type))
        return isBlank(f) ? QByteArray() : blobBytes(f);
    return QByteArray(reinterpret_cast<const char*>(field(f)), fd.size);
}

QByteArray Record::blobBytes(int f) const
{
    const Table& t = *table_;
    const Field& fd = t.header_.fields[size_t(f)];
    const unsigned char* p = field(f);
    const int leader = fd.size - 10;
    const quint32 where = u32(p + leader);
    const qint64 length = qint64(u32(p + leader + 4));
    const unsigned index = where & 0xff;
    const qint64 offset = qint64(where & 0xffffff00u);
    if (offset == 0) {
        // Short enough to live in the record alone.
        if (length > leader)
            t.failBlock(
                block_,
                QStringLiteral("поле \"%1\": примечание в %2 байт без блока в файле примечаний")
                    .arg(fd.name)
                    .arg(length));
        return QByteArray(reinterpret_cast<const char*>(p), int(length));
    }
    const Table::Mapped& m = t.memoFile();
    const auto bad = [&](const QString& what) {
        t.failMemo(
            block_,
            QStringLiteral("поле \"%1\", смещение %2: %3").arg(fd.name).arg(offset).arg(what));
    };
    if (offset + 12 + 64 * 5 > m.size)
        bad(QStringLiteral("блок за концом файла (файл обрезан)"));
    const unsigned char* b = m.data + offset;
    if (index == 0xff) {
        if (b[0] != 2)
            bad(QStringLiteral("ожидался блок одного примечания, а тип блока %1").arg(b[0]));
        const qint64 span = qint64(u16(b + 1)) * kMemoBlock;
        if (qint64(u32(b + 3)) != length)
            bad(QStringLiteral("длина в блоке (%1) не равна длине в записи (%2)")
                    .arg(u32(b + 3))
                    .arg(length));
        // The last block of a memo file may end with the memo's text.
        if (9 + length > span || offset + 9 + length > m.size)
            bad(QStringLiteral("примечание выходит за свой блок или за конец файла"));
        return QByteArray(reinterpret_cast<const char*>(b + 9), int(length));
    }
    if (b[0] != 3)
        bad(QStringLiteral("ожидался блок мелких примечаний, а тип блока %1").arg(b[0]));
    if (index >= 64)
        bad(QStringLiteral("номер примечания в блоке %1 больше 63").arg(index));
    const unsigned char* e = b + 12 + 5 * index;
    const qint64 start = qint64(e[0]) * 16, chunks = e[1];
    if (chunks == 0 || (length + 15) / 16 != chunks)
        bad(QStringLiteral("длина в блоке (%1 × 16) не согласна с длиной в записи (%2)")
                .arg(chunks)
                .arg(length));
    if (start < 12 + 64 * 5 || start + length > kMemoBlock || offset + start + length > m.size)
        bad(QStringLiteral("примечание выходит за свой блок или за конец файла"));
    return QByteArray(reinterpret_cast<const char*>(b + start), int(length));
}

QVariant Record::value(int f) const
{
    if (isBlank(f))
        return QVariant();
    switch (table_->header_.fields[size_t(f)].type) {
    case FieldType::Alpha:
    case FieldType::Memo:
    case FieldType::FormattedMemo:
        return text(f);
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoInc:
        return integer(f);
    case FieldType::Number:
    case FieldType::Currency:
        return number(f);
    case FieldType::Date:
        return date(f);
    case FieldType::Time:
        return time(f);
    case FieldType::Timestamp:
        return timestamp(f);
    case FieldType::Logical:
        return logical(f);
    default:
        return bytes(f);
    }
}

} // namespace paradox

#include "platform/spreadsheet/package.h"

#include "platform/spreadsheet/part_encoding.h"
#include "platform/spreadsheet/xml_scan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libdeflate.h>
#include <zip.h>

#include <cstring>
#include <memory>

namespace sheet::detail {

QString fileLabel(const QString& path)
{
    return QFileInfo(path).fileName();
}

namespace {

// The reason of a zip error in the user's words, never the library's English.
QString zipReason(int code)
{
    switch (code) {
    case ZIP_ER_MULTIDISK:
        return QStringLiteral("архив книги разбит на несколько томов");
    case ZIP_ER_SEEK:
    case ZIP_ER_READ:
    case ZIP_ER_TELL:
        return QStringLiteral("файл не читается");
    case ZIP_ER_CRC:
        return QStringLiteral("контрольная сумма части не сходится: данные испорчены");
    case ZIP_ER_NOENT:
        return QStringLiteral("файла нет");
    case ZIP_ER_EXISTS:
        return QStringLiteral("в архиве книги две части с одним именем");
    case ZIP_ER_OPEN:
        return QStringLiteral("файл не открывается");
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return QStringLiteral("сжатые данные части испорчены");
    case ZIP_ER_MEMORY:
        return QStringLiteral("не хватает памяти");
    case ZIP_ER_COMPNOTSUPP:
        return QStringLiteral("часть сжата неизвестным способом");
    case ZIP_ER_EOF:
        return QStringLiteral("файл кончается раньше, чем записанные в нём части");
    case ZIP_ER_NOZIP:
        return QStringLiteral("это не архив книги");
    case ZIP_ER_INCONS:
        return QStringLiteral("оглавление архива книги не сходится с его частями");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return QStringLiteral("часть зашифрована");
    default:
        return QStringLiteral("ошибка архива книги (код %1)").arg(code);
    }
}

QString zipReason(zip_error_t* e)
{
    return zipReason(zip_error_code_zip(e));
}

} // namespace

Package::Package(const QString& path, const ReadLimits& limits, bool looksLikeZip)
    : path_(path), limits_(limits)
{
    int err = 0;
    zip_ = zip_open(path.toUtf8().constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (zip_)
        return;
    const QString why = zipReason(err);
    switch (err) {
    case ZIP_ER_NOZIP:
        // A zip whose end is missing still starts like one.
        if (looksLikeZip)
            throw Error(QStringLiteral("Файл \"%1\" повреждён: книга записана не до конца")
                            .arg(fileLabel(path)));
        throw Error(
            QStringLiteral("Файл \"%1\" не является книгой Excel (.xlsx)").arg(fileLabel(path)));
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_NOENT:
        throw Error(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(fileLabel(path), why));
    default:
        throw Error(QStringLiteral("Файл \"%1\" повреждён: %2").arg(fileLabel(path), why));
    }
}

Package::~Package()
{
    if (zip_)
        zip_discard(zip_);
}

QString Package::label(const QString& part) const
{
    return QStringLiteral("\"%1\", часть %2").arg(fileLabel(path_), part);
}

QByteArray Package::read(const QString& name)
{
    const QByteArray n = name.toUtf8();
    const zip_int64_t idx = zip_name_locate(zip_, n.constData(), ZIP_FL_NOCASE);
    if (idx < 0)
        return {};
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, zip_uint64_t(idx), 0, &st) != 0)
        throw damaged(name, zipReason(zip_get_error(zip_)));
    if ((st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(limits_.maxPartBytes))
        throw tooLarge(name);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        throw Error(QStringLiteral("Книга \"%1\" зашифрована (защищена паролем): снимите пароль и "
                                   "сохраните её заново")
                        .arg(fileLabel(path_)));
    QByteArray out = readWhole(zip_uint64_t(idx), st);
    if (!out.isNull()) {
        total_ += out.size();
        return asUtf8(out, label(name));
    }
    zip_file_t* f = zip_fopen_index(zip_, zip_uint64_t(idx), 0);
    if (!f)
        throw damaged(name, zipReason(zip_get_error(zip_)));
    // Read straight into the buffer, sized by the directory and grown when the
    // directory lies; what is unpacked is what counts against the bounds.
    out.resize((st.valid & ZIP_STAT_SIZE) ? qsizetype(st.size) + 1 : qsizetype(1) << 16);
    qsizetype filled = 0;
    for (;;) {
        if (filled == out.size())
            out.resize(out.size() * 2);
        const zip_int64_t got =
            zip_fread(f, out.data() + filled, zip_uint64_t(out.size() - filled));
        if (got < 0) {
            const QString why = zipReason(zip_file_get_error(f));
            zip_fclose(f);
            throw damaged(name, why);
        }
        if (got == 0)
            break;
        filled += qsizetype(got);
        if (filled > limits_.maxPartBytes || total_ + filled > limits_.maxTotalBytes) {
            zip_fclose(f);
            throw tooLarge(name);
        }
    }
    out.truncate(filled);
    const int rc = zip_fclose(f);
    if (rc != 0) {
        throw damaged(name, zipReason(rc));
    }
    total_ += out.size();
    if (out.isNull())
        out = QByteArray(""); // present but empty
    return asUtf8(out, label(name));
}

// A deflated part whose sizes the directory gives is inflated in one call straight
// into a buffer of its size, which takes half of what the streamed inflate does. It
// must fill that buffer exactly and match its checksum; anything else (a directory
// that lies, damaged data, another method) gives a null array, and the streamed
// read then answers it with its bounds and its messages.
QByteArray Package::readWhole(zip_uint64_t index, const zip_stat_t& st)
{
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD
                                     | ZIP_STAT_CRC;
    if ((st.valid & kNeeded) != kNeeded || st.comp_method != ZIP_CM_DEFLATE || st.size == 0
        || total_ + qint64(st.size) > limits_.maxTotalBytes
        // Deflate never grows data by more than a few bytes a block.
        || st.comp_size > st.size + st.size / 64 + 1024)
        return {};
    zip_file_t* f = zip_fopen_index(zip_, index, ZIP_FL_COMPRESSED);
    if (!f)
        return {};
    QByteArray packed(qsizetype(st.comp_size), Qt::Uninitialized);
    const zip_int64_t got = zip_fread(f, packed.data(), st.comp_size);
    zip_fclose(f);
    if (got != zip_int64_t(st.comp_size))
        return {};
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    const std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
    if (!d)
        return {};
    QByteArray out(qsizetype(st.size), Qt::Uninitialized);
    if (libdeflate_deflate_decompress(d.get(), packed.constData(), size_t(packed.size()),
                                      out.data(), size_t(out.size()), nullptr)
            != LIBDEFLATE_SUCCESS
        || libdeflate_crc32(0, out.constData(), size_t(out.size())) != st.crc)
        return {};
    return out;
}

Error Package::damaged(const QString& part, const QString& why) const
{
    return Error(QStringLiteral("Файл \"%1\" повреждён (%2): %3").arg(fileLabel(path_), part, why));
}

Error Package::tooLarge(const QString& part) const
{
    return Error(
        QStringLiteral("Книга \"%1\" слишком велика или испорчена: часть \"%2\" больше %3 МБ "
                       "в распакованном виде; такой файл не загружается")
            .arg(fileLabel(path_), part)
            .arg(limits_.maxPartBytes >> 20));
}

namespace {

QString relsName(const QString& part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1)
           + QStringLiteral(".rels");
}

QString resolveTarget(const QString& sourcePart, const QString& target)
{
    if (target.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(target.mid(1));
    const int slash = sourcePart.lastIndexOf(QLatin1Char('/'));
    QString p = QDir::cleanPath(sourcePart.left(slash + 1) + target);
    while (p.startsWith(QLatin1String("../")))
        p = p.mid(3);
    return p;
}

} // namespace

QHash<QString, Relationship> readRels(Package& pkg, const QString& sourcePart)
{
    QHash<QString, Relationship> out;
    const QString name = relsName(sourcePart);
    const QByteArray data = pkg.read(name);
    if (data.isNull())
        return out;
    pugi::xml_document doc;
    parseWhole(doc, data, pkg.label(name));
    const pugi::xml_node root = doc.document_element();
    for (pugi::xml_node r = root.first_child(); r; r = r.next_sibling()) {
        if (!named(r, "Relationship") || attrText(r, "TargetMode") == QLatin1String("External"))
            continue;
        QString type = attrText(r, "Type");
        type = type.mid(type.lastIndexOf(QLatin1Char('/')) + 1);
        out.insert(attrText(r, "Id"), {type, resolveTarget(sourcePart, attrText(r, "Target"))});
    }
    return out;
}

QString relTarget(const QHash<QString, Relationship>& rels, const QString& type)
{
    for (const Relationship& r : rels)
        if (r.type == type)
            return r.target;
    return {};
}

bool isCompoundFile(const QByteArray& head)
{
    return head.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1"));
}

// The names are looked up in the first sector of the directory, where they stand in practice.
bool compoundFileIsEncrypted(QFile& f)
{
    f.seek(0);
    const QByteArray header = f.read(512);
    if (header.size() < 512)
        return false;
    const int shift = uchar(header.at(0x1E)) | (uchar(header.at(0x1F)) << 8);
    if (shift < 7 || shift > 16)
        return false;
    quint32 dirSector = 0;
    std::memcpy(&dirSector, header.constData() + 0x30, 4);
    const qint64 sectorSize = qint64(1) << shift;
    if (!f.seek((qint64(dirSector) + 1) * sectorSize))
        return false;
    const QByteArray dir = f.read(sectorSize);
    for (qsizetype off = 0; off + 128 <= dir.size(); off += 128) {
        const int len = uchar(dir.at(off + 0x40)) | (uchar(dir.at(off + 0x41)) << 8);
        if (len < 2 || len > 64)
            continue;
        QString name;
        for (int i = 0; i + 1 < len - 1; i += 2)
            name.append(
                QChar(char16_t(uchar(dir.at(off + i)) | (uchar(dir.at(off + i + 1)) << 8))));
        if (name == QLatin1String("EncryptionInfo") || name == QLatin1String("EncryptedPackage"))
            return true;
    }
    return false;
}

} // namespace sheet::detail

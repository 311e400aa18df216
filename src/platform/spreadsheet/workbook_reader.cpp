#include "platform/spreadsheet/workbook_reader.h"

#include "platform/spreadsheet/error.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QTime>

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

namespace sheet {

namespace {

constexpr int kMaxColumn = 16384;

QString fileLabel(const QString& path)
{
    return QFileInfo(path).fileName();
}

// ---- XML helpers: names are compared without their namespace prefix ("x:row").

std::string_view localName(const char* name)
{
    const char* start = name;
    const char* p = name;
    for (; *p; ++p)
        if (*p == ':')
            start = p + 1;
    return std::string_view(start, size_t(p - start));
}

bool named(const pugi::xml_node& n, std::string_view name)
{
    return n.type() == pugi::node_element && localName(n.name()) == name;
}

pugi::xml_node child(const pugi::xml_node& n, std::string_view name)
{
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (named(c, name))
            return c;
    return {};
}

// An attribute by local name; `prefixed` asks for one with a prefix ("r:id").
pugi::xml_attribute attribute(const pugi::xml_node& n, std::string_view name, bool prefixed = false)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const char* full = a.name();
        if (localName(full) == name && (!prefixed || std::strchr(full, ':')))
            return a;
    }
    return {};
}

QString attrText(const pugi::xml_node& n, std::string_view name, bool prefixed = false)
{
    return QString::fromUtf8(attribute(n, name, prefixed).value());
}

// The text content of an element: its character data and CDATA, not its elements.
QString ownText(const pugi::xml_node& n)
{
    QString out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            out += QString::fromUtf8(c.value());
    return out;
}

// A string item (<si> or <is>): plain <t>, or rich-text runs <r><t>; phonetic
// runs (<rPh>) are not part of the value.
QString stringItem(const pugi::xml_node& n)
{
    // Mostly a single <t> with a single run of text.
    const pugi::xml_node only = n.first_child();
    if (only && !only.next_sibling() && named(only, "t")) {
        const pugi::xml_node text = only.first_child();
        if (!text)
            return {};
        if (!text.next_sibling() && text.type() == pugi::node_pcdata) {
            const char* v = text.value();
            const QString out = QString::fromUtf8(v);
            return std::strstr(v, "_x") ? decodeEscapes(out) : out;
        }
    }
    QString out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (named(c, "t")) {
            out += ownText(c);
        } else if (named(c, "r")) {
            for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling())
                if (named(t, "t"))
                    out += ownText(t);
        }
    }
    return decodeEscapes(out);
}

// Whitespace-only text is content in a cell.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata;

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isUtf8(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const auto* const end = p + data.size();
    while (p < end) {
        // Mostly ASCII: eight bytes at a time.
        while (end - p >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if ((c & 0xE0) == 0xC0) {
            n = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= n)
            return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// The encoding that an XML declaration names, and where its value stands; empty
// when the part has no declaration or it names none.
QByteArray declaredEncoding(const QByteArray& data, qsizetype* from = nullptr,
                            qsizetype* to = nullptr)
{
    if (!data.startsWith("<?xml"))
        return {};
    const qsizetype close = data.indexOf("?>");
    if (close < 0)
        return {};
    const QByteArray decl = data.left(close);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return {};
    qsizetype q = at + 8;
    while (q < decl.size() && (decl[q] == ' ' || decl[q] == '=' || decl[q] == '\t'))
        ++q;
    if (q >= decl.size() || (decl[q] != '"' && decl[q] != '\''))
        return {};
    const qsizetype end = decl.indexOf(decl[q], q + 1);
    if (end < 0)
        return {};
    if (from)
        *from = q + 1;
    if (to)
        *to = end;
    return decl.mid(q + 1, end - q - 1).trimmed();
}

// A part in UTF-8 whatever it was written in: a byte order mark or the encoding its
// declaration names decide, as for any XML. A text that cannot be read as its
// encoding is refused, never read garbled.
QByteArray asUtf8(QByteArray data, const QString& what)
{
    // A byte order mark outweighs a declaration.
    const bool utf8Mark = data.startsWith("\xEF\xBB\xBF");
    if (utf8Mark)
        data = data.mid(3);
    std::optional<QStringConverter::Encoding> wide;
    if (data.startsWith("\xFF\xFE") || data.startsWith(QByteArray("<\0", 2)))
        wide = QStringConverter::Utf16LE;
    else if (data.startsWith("\xFE\xFF") || data.startsWith(QByteArray("\0<", 2)))
        wide = QStringConverter::Utf16BE;
    QString text;
    if (wide) {
        if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF"))
            data = data.mid(2);
        QStringDecoder dec(*wide, QStringConverter::Flag::Stateless);
        text = dec.decode(data);
        if (dec.hasError() || data.size() % 2 != 0)
            throw Error(QStringLiteral("Файл %1: текст в кодировке UTF-16 испорчен").arg(what));
    } else {
        qsizetype from = 0, to = 0;
        const QByteArray name = declaredEncoding(data, &from, &to);
        const QByteArray lower = name.toLower();
        if (utf8Mark || name.isEmpty() || lower == "utf-8" || lower == "utf8") {
            if (!isUtf8(data))
                throw Error(QStringLiteral("Файл %1: текст записан не в кодировке UTF-8, а в "
                                           "кодировке, которую файл не называет; такой текст "
                                           "прочитался бы искажённым. Откройте книгу в "
                                           "табличной программе и сохраните её заново")
                                .arg(what));
            if (utf8Mark && !name.isEmpty() && lower != "utf-8")
                data.replace(from, to - from, "UTF-8");
            return data;
        }
        QStringDecoder dec(name.constData(), QStringConverter::Flag::Stateless);
        if (!dec.isValid())
            throw Error(QStringLiteral("Файл %1 записан в кодировке \"%2\", которую программа "
                                       "не читает. Откройте книгу в табличной программе и "
                                       "сохраните её заново")
                            .arg(what, QString::fromLatin1(name)));
        text = dec.decode(data);
        if (dec.hasError())
            throw Error(QStringLiteral("Файл %1: текст не соответствует названной в нём "
                                       "кодировке \"%2\"")
                            .arg(what, QString::fromLatin1(name)));
    }
    QByteArray out = text.toUtf8();
    // The declaration must now name what the bytes are.
    qsizetype from = 0, to = 0;
    if (!declaredEncoding(out, &from, &to).isEmpty())
        out.replace(from, to - from, "UTF-8");
    return out;
}

// ---- A tag scanner that cuts a large part into pieces at element boundaries, so
// that a sheet of many rows is never held as one document tree.

struct Tag {
    enum Kind { Open, Close, Empty, Other, None } kind = None;
    const char* begin = nullptr;
    const char* end = nullptr; // one past '>'
    std::string_view name;     // with its prefix
    std::string_view local;
};

const char* findText(const char* p, const char* end, std::string_view what)
{
    const auto it = std::search(p, end, what.begin(), what.end());
    return it == end ? nullptr : it + what.size();
}

Tag nextTag(const char* p, const char* end)
{
    Tag t;
    p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
    if (!p)
        return t;
    t.begin = p;
    const std::string_view rest(p, size_t(end - p));
    auto skipTo = [&](std::string_view close) {
        t.kind = Tag::Other;
        t.end = findText(p, end, close);
        if (!t.end)
            t.kind = Tag::None;
        return t;
    };
    if (rest.starts_with("<!--"))
        return skipTo("-->");
    if (rest.starts_with("<![CDATA["))
        return skipTo("]]>");
    if (rest.starts_with("<?"))
        return skipTo("?>");
    if (rest.starts_with("<!"))
        return skipTo(">");
    const bool closing = rest.starts_with("</");
    const char* n = p + (closing ? 2 : 1);
    const char* q = n;
    while (q < end && *q != '>' && *q != '/' && *q != ' ' && *q != '\t' && *q != '\r' && *q != '\n')
        ++q;
    const std::string_view name(n, size_t(q - n));
    t.name = name;
    const auto colon = name.rfind(':');
    t.local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    char quote = 0;
    for (; q < end; ++q) {
        if (quote) {
            if (*q == quote)
                quote = 0;
        } else if (*q == '"' || *q == '\'') {
            quote = *q;
        } else if (*q == '>') {
            t.end = q + 1;
            t.kind = closing ? Tag::Close : (q[-1] == '/' ? Tag::Empty : Tag::Open);
            return t;
        }
    }
    t.kind = Tag::None;
    return t;
}

// Calls `piece` with runs of whole child elements of the first element named
// `container`, each run about `batchBytes` long; false when there is no container.
// The runs are cut right after a closing tag of the container's children, found by
// plain search; markup that could hide such a tag (comments, CDATA, processing
// instructions) makes the runs be cut by the tag scanner instead.
template <class Fn>
bool forEachPiece(QByteArray& data, std::string_view container, qsizetype batchBytes, Fn piece,
                  const QString& what)
{
    char* const base = data.data();
    const char* p = base;
    const char* const end = base + data.size();
    auto damaged = [&] {
        return Error(QStringLiteral("Файл повреждён (%1): разметка не закончена").arg(what));
    };
    std::string_view qname;
    for (;;) {
        const Tag t = nextTag(p, end);
        if (t.kind == Tag::None)
            return false;
        p = t.end;
        if ((t.kind == Tag::Open || t.kind == Tag::Empty) && t.local == container) {
            if (t.kind == Tag::Empty)
                return true;
            qname = t.name;
            break;
        }
    }
    auto mutableAt = [base](const char* q) { return base + (q - base); };
    auto find = [](const char* from, const char* to, std::string_view what) -> const char* {
        if (from >= to)
            return nullptr;
        return static_cast<const char*>(memmem(from, size_t(to - from), what.data(), what.size()));
    };

    // Containers do not nest: the last closing tag of the name closes this one.
    const std::string closeContainer = "</" + std::string(qname) + ">";
    const std::string_view all(p, size_t(end - p));
    const size_t at = all.rfind(closeContainer);
    const char* contentEnd = at == std::string_view::npos ? nullptr : p + at;
    // '!' and '?' are rare in a sheet: look for them, then at what stands before.
    auto hasMarkup = [](const char* from, const char* to) {
        for (const char mark : {'!', '?'}) {
            for (const char* q = from; q < to;) {
                const char* hit = static_cast<const char*>(std::memchr(q, mark, size_t(to - q)));
                if (!hit)
                    break;
                if (hit > from && hit[-1] == '<')
                    return true;
                q = hit + 1;
            }
        }
        return false;
    };
    if (contentEnd && !hasMarkup(p, contentEnd)) {
        const Tag first = nextTag(p, contentEnd);
        if (first.kind == Tag::None) // no child at all
            return true;
        const std::string closeItem = "</" + std::string(first.name) + ">";
        const char* start = first.begin;
        while (start < contentEnd) {
            const char* stop = start + batchBytes < contentEnd
                                   ? find(start + batchBytes, contentEnd, closeItem)
                                   : nullptr;
            stop = stop ? stop + closeItem.size() : contentEnd;
            piece(mutableAt(start), size_t(stop - start));
            start = stop;
        }
        return true;
    }

    const char* batch = nullptr;
    int depth = 0;
    for (;;) {
        const Tag t = nextTag(p, end);
        if (t.kind == Tag::None)
            throw damaged();
        p = t.end;
        if (t.kind == Tag::Open) {
            if (depth++ == 0 && !batch)
                batch = t.begin;
        } else if (t.kind == Tag::Empty) {
            if (depth == 0 && !batch)
                batch = t.begin;
        } else if (t.kind == Tag::Close) {
            if (depth == 0) {
                if (batch)
                    piece(mutableAt(batch), size_t(t.begin - batch));
                return true;
            }
            --depth;
        }
        if (depth == 0 && batch && t.kind != Tag::Other && p - batch >= batchBytes) {
            piece(mutableAt(batch), size_t(p - batch));
            batch = nullptr;
        }
    }
}

// Parses a run of elements in place: the run is read once and never again.
void parseFragment(pugi::xml_document& doc, char* data, size_t size, const QString& what)
{
    const pugi::xml_parse_result r = doc.load_buffer_inplace(
        data, size, kParseFlags | pugi::parse_fragment, pugi::encoding_utf8);
    if (!r)
        throw Error(QStringLiteral("Файл повреждён (%1): %2")
                        .arg(what, QString::fromUtf8(r.description())));
}

void parseWhole(pugi::xml_document& doc, const QByteArray& data, const QString& what)
{
    const pugi::xml_parse_result r =
        doc.load_buffer(data.constData(), size_t(data.size()), kParseFlags, pugi::encoding_auto);
    if (!r)
        throw Error(QStringLiteral("Файл повреждён (%1): %2")
                        .arg(what, QString::fromUtf8(r.description())));
}

// ---- The zip package.

class Package {
public:
    Package(const QString& path, const ReadLimits& limits, bool looksLikeZip)
        : path_(path), limits_(limits)
    {
        int err = 0;
        zip_ = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        if (zip_)
            return;
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        const QString why = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        switch (err) {
        case ZIP_ER_NOZIP:
            // A zip whose end is missing still starts like one.
            if (looksLikeZip)
                throw Error(QStringLiteral("Файл \"%1\" повреждён: книга записана не до конца")
                                .arg(fileLabel(path)));
            throw Error(QStringLiteral("Файл \"%1\" не является книгой Excel (.xlsx)")
                            .arg(fileLabel(path)));
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_NOENT:
            throw Error(
                QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(fileLabel(path), why));
        default:
            throw Error(QStringLiteral("Файл \"%1\" повреждён: %2").arg(fileLabel(path), why));
        }
    }
    ~Package()
    {
        if (zip_)
            zip_discard(zip_);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // How a part is named in a message.
    QString label(const QString& part) const
    {
        return QStringLiteral("\"%1\", часть %2").arg(fileLabel(path_), part);
    }

    // A part by name (without a leading slash); a null array when there is none.
    QByteArray read(const QString& name)
    {
        const QByteArray n = name.toUtf8();
        const zip_int64_t idx = zip_name_locate(zip_, n.constData(), ZIP_FL_NOCASE);
        if (idx < 0)
            return {};
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_, zip_uint64_t(idx), 0, &st) != 0)
            throw damaged(name, QString::fromUtf8(zip_strerror(zip_)));
        if ((st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(limits_.maxPartBytes))
            throw tooLarge(name);
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            throw Error(
                QStringLiteral("Книга \"%1\" зашифрована (защищена паролем): снимите пароль и "
                               "сохраните её заново")
                    .arg(fileLabel(path_)));
        zip_file_t* f = zip_fopen_index(zip_, zip_uint64_t(idx), 0);
        if (!f)
            throw damaged(name, QString::fromUtf8(zip_strerror(zip_)));
        QByteArray out;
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
                const QString why = QString::fromUtf8(zip_error_strerror(zip_file_get_error(f)));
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
            zip_error_t ze;
            zip_error_init_with_code(&ze, rc);
            const QString why = QString::fromUtf8(zip_error_strerror(&ze));
            zip_error_fini(&ze);
            throw damaged(name, why);
        }
        total_ += out.size();
        if (out.isNull())
            out = QByteArray(""); // present but empty
        return asUtf8(out, label(name));
    }

private:
    Error damaged(const QString& part, const QString& why) const
    {
        return Error(
            QStringLiteral("Файл \"%1\" повреждён (%2): %3").arg(fileLabel(path_), part, why));
    }
    Error tooLarge(const QString& part) const
    {
        return Error(
            QStringLiteral("Книга \"%1\" слишком велика или испорчена: часть \"%2\" больше %3 МБ "
                           "в распакованном виде; такой файл не загружается")
                .arg(fileLabel(path_), part)
                .arg(limits_.maxPartBytes >> 20));
    }

    QString path_;
    ReadLimits limits_;
    zip_t* zip_ = nullptr;
    qint64 total_ = 0;
};

// ---- Relationships.

struct Relationship {
    QString type;   // the last segment of the type URI ("worksheet")
    QString target; // part name, resolved
};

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

// ---- Old and encrypted workbooks: an OLE compound file instead of a zip.

bool isCompoundFile(const QByteArray& head)
{
    return head.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1"));
}

// An encrypted .xlsx is a compound file holding "EncryptionInfo" and
// "EncryptedPackage" streams; an old .xls holds a "Workbook" stream. The names are
// looked up in the first sector of the directory, where they stand in practice.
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

// ---- Numbers and cell references, independent of any locale.

bool parseNumber(std::string_view s, double* out)
{
    while (!s.empty()
           && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty()
           && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(*out);
}

bool parseInt(std::string_view s, int* out)
{
    if (s.empty())
        return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "AB12" -> column 28, row 12; a reference without a row gives row 0.
bool parseRef(std::string_view ref, int* col, int* row)
{
    size_t i = 0;
    int c = 0;
    while (i < ref.size()
           && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        c = c * 26 + ((ref[i] | 0x20) - 'a' + 1);
        if (c > kMaxColumn)
            return false;
        ++i;
    }
    if (i == 0)
        return false;
    *col = c;
    *row = 0;
    if (i == ref.size())
        return true;
    return parseInt(ref.substr(i), row) && *row > 0;
}

// ---- Number formats.

bool builtinDateId(int id, DateFormatKind* kind)
{
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36)
        || (id >= 50 && id <= 58) || (id >= 71 && id <= 75)) {
        *kind = DateFormatKind::Date;
        return true;
    }
    if (id == 22) {
        *kind = DateFormatKind::DateTime;
        return true;
    }
    if ((id >= 18 && id <= 21) || id == 32 || id == 33 || (id >= 45 && id <= 47)
        || (id >= 76 && id <= 81)) {
        *kind = DateFormatKind::Time;
        return true;
    }
    return false;
}

QVariant serialToValue(double serial, DateFormatKind kind, bool date1904)
{
    if (!(serial >= 0 && serial < 2958466)) // up to 31.12.9999
        return serial;
    double whole = std::floor(serial);
    qint64 ms = std::llround((serial - whole) * 86400000.0);
    if (ms >= 86400000) {
        whole += 1;
        ms -= 86400000;
    }
    const qint64 days = qint64(whole);
    QDate date;
    if (date1904)
        date = QDate(1904, 1, 1).addDays(days);
    else if (days >= 61)
        date = QDate(1899, 12, 30).addDays(days);
    else if (days == 60)
        date = QDate(1900, 2, 28); // the 29 February 1900 of the 1900 system never was
    else
        date = QDate(1899, 12, 31).addDays(days);
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(ms));
    if (kind == DateFormatKind::Time && days == 0)
        return time;
    if (ms == 0)
        return date;
    return QDateTime(date, time);
}

} // namespace

// ---- Public helpers.

QString decodeEscapes(const QString& text)
{
    const qsizetype first = text.indexOf(QLatin1String("_x"));
    if (first < 0)
        return text;
    auto hex = [](QChar c) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return int(u - '0');
        if (u >= 'a' && u <= 'f')
            return int(u - 'a' + 10);
        if (u >= 'A' && u <= 'F')
            return int(u - 'A' + 10);
        return -1;
    };
    QString out = text.left(first);
    out.reserve(text.size());
    for (qsizetype i = first; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('_') && i + 6 < text.size() && text[i + 1] == QLatin1Char('x')
            && text[i + 6] == QLatin1Char('_')) {
            int v = 0;
            bool ok = true;
            for (int k = 2; k < 6 && ok; ++k) {
                const int h = hex(text[i + k]);
                ok = h >= 0;
                v = v * 16 + h;
            }
            if (ok) {
                out.append(QChar(char16_t(v)));
                i += 6;
                continue;
            }
        }
        out.append(text[i]);
    }
    return out;
}

DateFormatKind dateFormatKind(int numFmtId, const QString& formatCode)
{
    DateFormatKind builtin = DateFormatKind::None;
    if (formatCode.isEmpty())
        return builtinDateId(numFmtId, &builtin) ? builtin : DateFormatKind::None;
    bool date = false, time = false, month = false;
    // The first section decides; quoted text, escaped and repeated characters and
    // [colour] or [$-locale] brackets are not format letters; [h], [mm], [ss] are times.
    for (qsizetype i = 0; i < formatCode.size(); ++i) {
        const QChar c = formatCode[i];
        if (c == QLatin1Char(';'))
            break;
        if (c == QLatin1Char('"')) {
            const qsizetype close = formatCode.indexOf(QLatin1Char('"'), i + 1);
            if (close < 0)
                break;
            i = close;
            continue;
        }
        if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('[')) {
            const qsizetype close = formatCode.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0)
                break;
            const QString inside = formatCode.mid(i + 1, close - i - 1).toLower();
            if (!inside.isEmpty() && inside.count(inside.at(0)) == inside.size()
                && QStringLiteral("hms").contains(inside.at(0)))
                time = true;
            i = close;
            continue;
        }
        switch (c.toLower().unicode()) {
        case 'd':
        case 'y':
            date = true;
            break;
        case 'm':
            month = true;
            break;
        case 'h':
        case 's':
            time = true;
            break;
        default:
            break;
        }
    }
    if (month && !time)
        date = true;
    if (date && time)
        return DateFormatKind::DateTime;
    if (date)
        return DateFormatKind::Date;
    if (time)
        return DateFormatKind::Time;
    return DateFormatKind::None;
}

// ---- The sheet and its builder.

QVariant SheetData::convert(const Cell& c) const
{
    switch (c.kind) {
    case Text:
    case ErrorText:
        return texts_[size_t(c.text)];
    case Number:
        return c.number;
    case Bool:
        return c.number != 0;
    case IsoDate: {
        const QString& iso = texts_[size_t(c.text)];
        const QDateTime dt = QDateTime::fromString(iso, Qt::ISODate);
        if (dt.isValid())
            return dt.time() == QTime(0, 0) ? QVariant(dt.date()) : QVariant(dt);
        const QDate d = QDate::fromString(iso.left(10), Qt::ISODate);
        return d.isValid() ? QVariant(d) : QVariant(iso);
    }
    case Date:
        return serialToValue(c.number, DateFormatKind::Date, date1904_);
    case Time:
        return serialToValue(c.number, DateFormatKind::Time, date1904_);
    case DateTime:
        return serialToValue(c.number, DateFormatKind::DateTime, date1904_);
    case NoValue:
        break;
    }
    return {};
}

const SheetData::Cell* SheetData::find(int row, int col) const
{
    if (row < 1 || row > lastRow())
        return nullptr;
    const auto b = cells_.begin() + rowStart_[size_t(row)];
    const auto e = cells_.begin() + rowStart_[size_t(row) + 1];
    const auto it = std::lower_bound(b, e, col, [](const Cell& c, int k) { return c.col < k; });
    if (it == e || it->col != col)
        return nullptr;
    return &*it;
}

QVariant SheetData::value(int row, int col) const
{
    const Cell* c = find(row, col);
    return c ? convert(*c) : QVariant();
}

bool SheetData::formulaWithoutValue(int row, int col, QString* formula) const
{
    const Cell* c = find(row, col);
    if (!c || c->kind != NoValue)
        return false;
    if (formula)
        *formula = QLatin1Char('=') + texts_[size_t(c->text)];
    return true;
}

class SheetBuilder {
public:
    SheetBuilder(SheetData& s, const ReadLimits& limits, const QString& file)
        : s_(s), limits_(limits), file_(file)
    {}

    std::vector<DateFormatKind> xfKinds;
    int sharedCount = 0; // texts_[0, sharedCount) are the shared strings

    void addShared(const QString& text)
    {
        if (qint64(s_.texts_.size()) >= limits_.maxCells)
            throw tooMany();
        s_.texts_.push_back(text);
        ++sharedCount;
    }

    void row(const pugi::xml_node& r)
    {
        int rowNo = 0;
        if (!parseInt(attribute(r, "r").value(), &rowNo) || rowNo < 1)
            rowNo = prevRow_ + 1;
        prevRow_ = rowNo;
        int prevCol = 0;
        for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
            if (!named(c, "c"))
                continue;
            CellAttrs a;
            for (pugi::xml_attribute at = c.first_attribute(); at; at = at.next_attribute()) {
                const std::string_view n = localName(at.name());
                if (n == "r")
                    a.ref = at.value();
                else if (n == "t")
                    a.type = at.value();
                else if (n == "s")
                    a.style = at.value();
            }
            int col = prevCol + 1, refRow = 0;
            if (a.ref && !parseRef(a.ref, &col, &refRow))
                throw Error(QStringLiteral("Файл \"%1\" повреждён: неверный адрес ячейки \"%2\"")
                                .arg(fileLabel(file_), QString::fromUtf8(a.ref)));
            if (col > kMaxColumn)
                throw Error(QStringLiteral("Файл \"%1\" повреждён: столбец за пределами листа")
                                .arg(fileLabel(file_)));
            prevCol = col;
            const int at = refRow > 0 ? refRow : rowNo;
            prevRow_ = std::max(prevRow_, at);
            cell(c, a, at, col);
        }
    }

    void finish()
    {
        auto& cells = s_.cells_;
        if (!sorted_)
            std::stable_sort(cells.begin(), cells.end(),
                             [](const SheetData::Cell& a, const SheetData::Cell& b) {
                                 return a.row != b.row ? a.row < b.row : a.col < b.col;
                             });
        const int last = cells.empty() ? 0 : cells.back().row;
        s_.rowStart_.assign(size_t(last) + 2, 0);
        size_t i = 0;
        for (int r = 0; r <= last + 1; ++r) {
            while (i < cells.size() && cells[i].row < r)
                ++i;
            s_.rowStart_[size_t(r)] = quint32(i);
        }
        if (cells.empty())
            s_.rowStart_.clear();
    }

private:
    Error tooMany() const
    {
        return Error(QStringLiteral("Книга \"%1\" слишком велика: больше %2 заполненных ячеек; "
                                    "такой файл не загружается")
                         .arg(fileLabel(file_))
                         .arg(limits_.maxCells));
    }

    int addText(const QString& t)
    {
        s_.texts_.push_back(t);
        return int(s_.texts_.size()) - 1;
    }

    struct CellAttrs {
        const char* ref = nullptr;
        const char* type = "";
        const char* style = nullptr;
    };

    void cell(const pugi::xml_node& c, const CellAttrs& attrs, int row, int col)
    {
        const std::string_view type = attrs.type;
        pugi::xml_node v, is, f;
        for (pugi::xml_node k = c.first_child(); k; k = k.next_sibling()) {
            if (k.type() != pugi::node_element)
                continue;
            const std::string_view n = localName(k.name());
            if (n == "v")
                v = k;
            else if (n == "is")
                is = k;
            else if (n == "f")
                f = k;
        }
        SheetData::Cell out{row, col, SheetData::Text, -1, 0};
        // A formula stored without its value; an empty value of a text formula
        // (t="str") is a calculated empty text.
        const bool noValue =
            f && (!v || (type != "str" && ownText(v).trimmed().isEmpty())) && type != "inlineStr";
        if (noValue) {
            out.kind = SheetData::NoValue;
            out.text = addText(ownText(f).trimmed());
        } else if (type == "s") {
            int idx = -1;
            if (!v)
                return;
            if (!parseInt(std::string_view(v.child_value()), &idx) || idx < 0 || idx >= sharedCount)
                throw Error(QStringLiteral(
                                "Файл \"%1\" повреждён: в ячейке ссылка на несуществующую строку")
                                .arg(fileLabel(file_)));
            if (s_.texts_[size_t(idx)].isEmpty())
                return;
            out.text = idx;
        } else if (type == "inlineStr" || (type == "str" && !v)) {
            if (!is)
                return;
            const QString text = stringItem(is);
            if (text.isEmpty())
                return;
            out.text = addText(text);
        } else if (type == "str") {
            const QString text = decodeEscapes(ownText(v));
            if (text.isEmpty())
                return;
            out.text = addText(text);
        } else if (type == "e") {
            if (!v)
                return;
            out.kind = SheetData::ErrorText;
            out.text = addText(ownText(v));
        } else if (type == "b") {
            if (!v)
                return;
            out.kind = SheetData::Bool;
            out.number = std::string_view(v.child_value()) == "1"
                         || std::string_view(v.child_value()) == "true";
        } else if (type == "d") {
            const QString iso = ownText(v).trimmed();
            if (iso.isEmpty())
                return;
            out.kind = SheetData::IsoDate;
            out.text = addText(iso);
        } else {
            if (!v)
                return;
            const std::string_view text = v.child_value();
            if (!parseNumber(text, &out.number)) {
                const QString t = QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed();
                if (t.isEmpty())
                    return;
                out.text = addText(t);
            } else {
                out.kind = SheetData::Number;
                int style = 0; // no style is the first one
                if (attrs.style && !parseInt(attrs.style, &style))
                    style = -1;
                if (style >= 0 && size_t(style) < xfKinds.size()) {
                    switch (xfKinds[size_t(style)]) {
                    case DateFormatKind::Date:
                        out.kind = SheetData::Date;
                        break;
                    case DateFormatKind::Time:
                        out.kind = SheetData::Time;
                        break;
                    case DateFormatKind::DateTime:
                        out.kind = SheetData::DateTime;
                        break;
                    case DateFormatKind::None:
                        break;
                    }
                }
            }
        }
        if (row > limits_.maxRows)
            throw Error(
                QStringLiteral("Лист \"%1\" слишком велик: в нём заполнены строки дальше %2-й "
                               "(строка %3); такой лист не загружается")
                    .arg(s_.name_)
                    .arg(limits_.maxRows)
                    .arg(row));
        if (qint64(s_.cells_.size()) >= limits_.maxCells)
            throw tooMany();
        auto& cells = s_.cells_;
        if (!cells.empty()
            && (cells.back().row > row || (cells.back().row == row && cells.back().col >= col)))
            sorted_ = false;
        cells.push_back(out);
    }

    SheetData& s_;
    const ReadLimits& limits_;
    QString file_;
    int prevRow_ = 0;
    bool sorted_ = true;
};

namespace {

std::vector<DateFormatKind> readStyles(Package& pkg, const QString& part)
{
    std::vector<DateFormatKind> kinds;
    if (part.isEmpty())
        return kinds;
    const QByteArray data = pkg.read(part);
    if (data.isNull())
        return kinds;
    pugi::xml_document doc;
    parseWhole(doc, data, pkg.label(part));
    const pugi::xml_node root = doc.document_element();
    QHash<int, QString> codes;
    for (pugi::xml_node f = child(child(root, "numFmts"), "numFmt"); f; f = f.next_sibling()) {
        int id = 0;
        if (named(f, "numFmt") && parseInt(attribute(f, "numFmtId").value(), &id))
            codes.insert(id, attrText(f, "formatCode"));
    }
    for (pugi::xml_node xf = child(root, "cellXfs").first_child(); xf; xf = xf.next_sibling()) {
        if (!named(xf, "xf"))
            continue;
        int id = 0;
        parseInt(attribute(xf, "numFmtId").value(), &id);
        kinds.push_back(dateFormatKind(id, codes.value(id)));
    }
    return kinds;
}

} // namespace

SheetData readWorkbook(const QString& filePath, const ReadLimits& limits)
{
    bool looksLikeZip = false;
    {
        QFile f(filePath);
        if (!f.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Не удалось открыть файл \"%1\": %2")
                            .arg(fileLabel(filePath), f.errorString()));
        const QByteArray head = f.read(8);
        looksLikeZip = head.startsWith("PK\x03\x04");
        if (isCompoundFile(head)) {
            if (compoundFileIsEncrypted(f))
                throw Error(
                    QStringLiteral("Книга \"%1\" зашифрована (защищена паролем на открытие): такую "
                                   "книгу прочитать нельзя. Снимите пароль в программе электронных "
                                   "таблиц и сохраните книгу заново в формате .xlsx")
                        .arg(fileLabel(filePath)));
            throw Error(QStringLiteral(
                            "Файл \"%1\" сохранён в старом формате Excel 97-2003 (.xls): сохраните "
                            "его в формате книги Excel (.xlsx) и загрузите снова")
                            .arg(fileLabel(filePath)));
        }
    }
    Package pkg(filePath, limits, looksLikeZip);

    QString workbookPart = relTarget(readRels(pkg, QString()), QStringLiteral("officeDocument"));
    if (workbookPart.isEmpty())
        workbookPart = QStringLiteral("xl/workbook.xml");
    const QByteArray wbData = pkg.read(workbookPart);
    if (wbData.isNull() && pkg.read(QStringLiteral("mimetype")).trimmed()
                               == "application/vnd.oasis.opendocument.spreadsheet")
        throw Error(QStringLiteral("Файл \"%1\" сохранён в формате OpenDocument (.ods), а не как "
                                   "книга Excel (.xlsx): сохраните его в формате книги Excel "
                                   "(.xlsx) и загрузите снова")
                        .arg(fileLabel(filePath)));
    if (wbData.isNull())
        throw Error(QStringLiteral("Файл \"%1\" не является книгой Excel (.xlsx): в нём нет книги")
                        .arg(fileLabel(filePath)));
    pugi::xml_document wb;
    parseWhole(wb, wbData, pkg.label(workbookPart));
    const pugi::xml_node wbRoot = wb.document_element();
    const QHash<QString, Relationship> rels = readRels(pkg, workbookPart);

    SheetData out;
    const QString d1904 = attrText(child(wbRoot, "workbookPr"), "date1904").toLower();
    out.date1904_ = d1904 == QLatin1String("1") || d1904 == QLatin1String("true");

    struct SheetRef {
        QString name;
        QString part;
        bool worksheet;
        bool visible;
    };
    std::vector<SheetRef> sheets;
    for (pugi::xml_node s = child(child(wbRoot, "sheets"), "sheet"); s; s = s.next_sibling()) {
        if (!named(s, "sheet"))
            continue;
        const Relationship rel = rels.value(attrText(s, "id", true));
        sheets.push_back(
            {attrText(s, "name"), rel.target, rel.type == QLatin1String("worksheet"),
             attrText(s, "state").isEmpty() || attrText(s, "state") == QLatin1String("visible")});
    }
    int active = 0;
    parseInt(attribute(child(child(wbRoot, "bookViews"), "workbookView"), "activeTab").value(),
             &active);
    const SheetRef* chosen = nullptr;
    if (active >= 0 && size_t(active) < sheets.size() && sheets[size_t(active)].worksheet
        && sheets[size_t(active)].visible)
        chosen = &sheets[size_t(active)];
    for (const SheetRef& s : sheets)
        if (!chosen && s.worksheet && s.visible)
            chosen = &s;
    for (const SheetRef& s : sheets)
        if (!chosen && s.worksheet)
            chosen = &s;
    if (!chosen || chosen->part.isEmpty())
        throw Error(QStringLiteral("В книге \"%1\" нет ни одного листа с ячейками")
                        .arg(fileLabel(filePath)));
    out.name_ = chosen->name;

    SheetBuilder builder(out, limits, filePath);
    builder.xfKinds = readStyles(pkg, relTarget(rels, QStringLiteral("styles")));

    constexpr qsizetype kBatch = 256 * 1024;
    pugi::xml_document piece;
    const QString sstPart = relTarget(rels, QStringLiteral("sharedStrings"));
    if (!sstPart.isEmpty()) {
        QByteArray sst = pkg.read(sstPart);
        if (!sst.isNull())
            forEachPiece(
                sst, "sst", kBatch,
                [&](char* p, size_t n) {
                    parseFragment(piece, p, n, pkg.label(sstPart));
                    for (pugi::xml_node si = piece.first_child(); si; si = si.next_sibling())
                        if (named(si, "si"))
                            builder.addShared(stringItem(si));
                },
                pkg.label(sstPart));
    }

    QByteArray sheetXml = pkg.read(chosen->part);
    if (sheetXml.isNull())
        throw Error(QStringLiteral("Файл \"%1\" повреждён: нет части \"%2\"")
                        .arg(fileLabel(filePath), chosen->part));
    forEachPiece(
        sheetXml, "sheetData", kBatch,
        [&](char* p, size_t n) {
            parseFragment(piece, p, n, pkg.label(chosen->part));
            for (pugi::xml_node r = piece.first_child(); r; r = r.next_sibling())
                if (named(r, "row"))
                    builder.row(r);
        },
        pkg.label(chosen->part));
    builder.finish();
    return out;
}

} // namespace sheet

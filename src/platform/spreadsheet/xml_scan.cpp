#include "platform/spreadsheet/xml_scan.h"

#include "platform/spreadsheet/error.h"
#include "platform/spreadsheet/workbook_reader.h"

#include <algorithm>
#include <string>

namespace sheet::detail {

QString ownText(const pugi::xml_node& n)
{
    QString out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            out += QString::fromUtf8(c.value());
    return out;
}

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

namespace {

// Whitespace-only text is content in a cell.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata;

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

} // namespace

// The runs are cut right after a closing tag of the container's children, found by
// plain search; markup that could hide such a tag (comments, CDATA, processing
// instructions) makes the runs be cut by the tag scanner instead.
bool forEachPiece(QByteArray& data, std::string_view container, qsizetype batchBytes,
                  const std::function<void(char*, size_t)>& piece, const QString& what)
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
    auto find = [](const char* from, const char* to, std::string_view needle) -> const char* {
        if (from >= to)
            return nullptr;
#ifdef _WIN32
        // No memmem in the Windows C library.
        const size_t at = std::string_view(from, size_t(to - from)).find(needle);
        return at == std::string_view::npos ? nullptr : from + at;
#else
        return static_cast<const char*>(
            memmem(from, size_t(to - from), needle.data(), needle.size()));
#endif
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

namespace {

bool xmlChar(quint64 c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
           || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The address of the cell whose markup holds `at` ("B2"), empty outside a cell.
QString cellAround(const char* begin, const char* at)
{
    for (const char* p = at; p > begin;) {
        --p;
        if (*p != '<')
            continue;
        const char* n = p + 1;
        const char* q = n;
        while (q < at && *q != '>' && *q != ' ' && *q != '/' && *q != '\t' && *q != '\n')
            ++q;
        const std::string_view name(n, size_t(q - n));
        const auto colon = name.rfind(':');
        const std::string_view local =
            colon == std::string_view::npos ? name : name.substr(colon + 1);
        if (local == "row" || local == "sheetData")
            return {};
        if (local != "c")
            continue;
        const char* close = static_cast<const char*>(std::memchr(q, '>', size_t(at - q)));
        const std::string_view attrs(q, size_t((close ? close : at) - q));
        for (const char* quote : {" r=\"", " r='"}) {
            const auto k = attrs.find(quote);
            if (k == std::string_view::npos)
                continue;
            const auto v = attrs.substr(k + 4);
            return QString::fromUtf8(v.data(), qsizetype(v.substr(0, v.find(quote[3])).size()));
        }
        return {};
    }
    return {};
}

// Why the parser refused a part, in the user's words, with where it stopped.
QString xmlReason(const pugi::xml_parse_result& r)
{
    QString why;
    switch (r.status) {
    case pugi::status_out_of_memory:
        return QStringLiteral("не хватает памяти");
    case pugi::status_unrecognized_tag:
        why = QStringLiteral("неизвестный вид тега");
        break;
    case pugi::status_bad_pi:
        why = QStringLiteral("испорчена инструкция обработки (<?…?>)");
        break;
    case pugi::status_bad_comment:
        why = QStringLiteral("испорчен комментарий");
        break;
    case pugi::status_bad_cdata:
        why = QStringLiteral("испорчен раздел CDATA");
        break;
    case pugi::status_bad_doctype:
        why = QStringLiteral("испорчено объявление типа документа");
        break;
    case pugi::status_bad_pcdata:
        why = QStringLiteral("испорчен текст между тегами");
        break;
    case pugi::status_bad_start_element:
        why = QStringLiteral("испорчен открывающий тег");
        break;
    case pugi::status_bad_attribute:
        why = QStringLiteral("испорчен атрибут тега");
        break;
    case pugi::status_bad_end_element:
        why = QStringLiteral("испорчен закрывающий тег");
        break;
    case pugi::status_end_element_mismatch:
        why = QStringLiteral("закрывающий тег не соответствует открывающему");
        break;
    case pugi::status_no_document_element:
        return QStringLiteral("в части нет ни одного элемента");
    default:
        why = QStringLiteral("разметка испорчена");
        break;
    }
    return QStringLiteral("%1 (байт %2)").arg(why).arg(qint64(r.offset));
}

// XML allows no reference to a character outside its character set ("&#0;" would
// cut the text at that point, a lone surrogate would be stored garbled): such a
// file is refused, naming the part and, in a sheet, the cell.
void refuseBadCharacterReferences(const char* data, size_t size, const QString& what)
{
    const char* const end = data + size;
    for (const char* p = data; p < end;) {
        const char* amp = static_cast<const char*>(std::memchr(p, '&', size_t(end - p)));
        if (!amp || amp + 2 >= end)
            return;
        p = amp + 1;
        if (*p != '#')
            continue;
        const bool hex = p + 1 < end && (p[1] == 'x' || p[1] == 'X');
        const char* q = p + (hex ? 2 : 1);
        quint64 v = 0;
        int digits = 0;
        for (; q < end && *q != ';' && digits < 12; ++q, ++digits) {
            const char c = *q;
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0)
                break;
            v = v * (hex ? 16 : 10) + quint64(d);
        }
        if (q < end && *q == ';' && digits > 0 && !xmlChar(v)) {
            {
                const QString ref = QString::fromLatin1(amp, qsizetype(q + 1 - amp));
                const QString cell = cellAround(data, amp);
                throw Error(
                    QStringLiteral("Файл повреждён (%1): %2ссылка «%3» на символ U+%4, "
                                   "недопустимый в XML: такой текст был бы записан "
                                   "обрезанным или испорченным")
                        .arg(what,
                             cell.isEmpty() ? QString() : QStringLiteral("ячейка %1, ").arg(cell),
                             ref,
                             QString::number(v, 16).toUpper().rightJustified(4, QLatin1Char('0'))));
            }
        }
        p = q;
    }
}

} // namespace

void parseFragment(pugi::xml_document& doc, char* data, size_t size, const QString& what)
{
    refuseBadCharacterReferences(data, size, what);
    const pugi::xml_parse_result r = doc.load_buffer_inplace(
        data, size, kParseFlags | pugi::parse_fragment, pugi::encoding_utf8);
    if (!r)
        throw Error(QStringLiteral("Файл повреждён (%1): %2").arg(what, xmlReason(r)));
}

void parseWhole(pugi::xml_document& doc, const QByteArray& data, const QString& what)
{
    refuseBadCharacterReferences(data.constData(), size_t(data.size()), what);
    const pugi::xml_parse_result r =
        doc.load_buffer(data.constData(), size_t(data.size()), kParseFlags, pugi::encoding_auto);
    if (!r)
        throw Error(QStringLiteral("Файл повреждён (%1): %2").arg(what, xmlReason(r)));
}

} // namespace sheet::detail

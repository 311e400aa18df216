#include "platform/spreadsheet/sheet_builder.h"

#include "platform/spreadsheet/cell_values.h"
#include "platform/spreadsheet/package.h"
#include "platform/spreadsheet/xml_scan.h"

#include <algorithm>
#include <cstring>

namespace sheet {

using namespace detail;

SheetBuilder::SheetBuilder(SheetData& s, const ReadLimits& limits, const QString& file)
    : s_(s), limits_(limits), file_(file)
{}

void SheetBuilder::addShared(const QString& text)
{
    if (qint64(s_.texts_.size()) >= limits_.maxCells)
        throw tooMany();
    s_.texts_.push_back(text);
    ++sharedCount;
}

QString SheetBuilder::Content::own() const
{
    return plain ? QString::fromUtf8(plainValue.data(), qsizetype(plainValue.size())) : ownText(v);
}

void SheetBuilder::startRow(std::string_view r)
{
    int rowNo = 0;
    if (!parseInt(r, &rowNo) || rowNo < 1)
        rowNo = prevRow_ + 1;
    else if (rowNo == rowNo_)
        throw Error(QStringLiteral("Файл \"%1\" повреждён: строка %2 записана в листе дважды, "
                                   "какие значения верные, неизвестно")
                        .arg(fileLabel(file_))
                        .arg(rowNo));
    prevRow_ = rowNo;
    rowNo_ = rowNo;
}

void SheetBuilder::place(const CellAttrs& a, int& prevCol, const Content& content)
{
    int col = prevCol + 1, refRow = 0;
    if (a.hasRef && !parseRef(a.ref, &col, &refRow))
        throw Error(QStringLiteral("Файл \"%1\" повреждён: неверный адрес ячейки \"%2\"")
                        .arg(fileLabel(file_),
                             QString::fromUtf8(a.ref.data(), qsizetype(a.ref.size()))));
    if (col > kMaxColumn)
        throw Error(QStringLiteral("Файл \"%1\" повреждён: столбец за пределами листа")
                        .arg(fileLabel(file_)));
    prevCol = col;
    const int at = refRow > 0 ? refRow : rowNo_;
    prevRow_ = std::max(prevRow_, at);
    cell(content, a, at, col);
}

void SheetBuilder::row(const pugi::xml_node& r)
{
    startRow(attribute(r, "r").value());
    int prevCol = 0;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
        if (!named(c, "c"))
            continue;
        CellAttrs a;
        for (pugi::xml_attribute at = c.first_attribute(); at; at = at.next_attribute()) {
            const std::string_view n = localName(at.name());
            if (n == "r") {
                a.ref = at.value();
                a.hasRef = true;
            } else if (n == "t") {
                a.type = at.value();
            } else if (n == "s") {
                a.style = at.value();
                a.hasStyle = true;
            }
        }
        Content content;
        for (pugi::xml_node k = c.first_child(); k; k = k.next_sibling()) {
            if (k.type() != pugi::node_element)
                continue;
            const std::string_view n = localName(k.name());
            if (n == "v")
                content.v = k;
            else if (n == "is")
                content.is = k;
            else if (n == "f")
                content.f = k;
        }
        place(a, prevCol, content);
    }
}

namespace {

// The plain reading's lexer: what the XML parser would read the same way, and
// nothing else (no references, no carriage returns, no comments or CDATA).
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// A character of an attribute name (the first one may not be a digit or a sign).
bool isNameChar(char c, bool first)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'
           || (!first && ((c >= '0' && c <= '9') || c == ':' || c == '.' || c == '-'));
}

inline std::string_view localPart(std::string_view name)
{
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

struct PlainTag {
    std::string_view local;
    bool closing = false;
    bool empty = false; // <x/>
    const char* attrs = nullptr;
    const char* attrsEnd = nullptr;
    const char* end = nullptr; // one past '>'
};

// A tag at p ('<'); false when it is anything the plain reading leaves alone.
bool plainTag(const char* p, const char* end, PlainTag* t)
{
    ++p;
    if (p < end && *p == '/') {
        t->closing = true;
        ++p;
    }
    const char* n = p;
    while (p < end && !isSpace(*p) && *p != '>' && *p != '/') {
        const char c = *p;
        if (c == '!' || c == '?' || c == '<' || c == '"' || c == '\'' || c == '=')
            return false;
        ++p;
    }
    if (p == n)
        return false;
    t->local = localPart(std::string_view(n, size_t(p - n)));
    t->attrs = p;
    // Attribute values may hold '>' and '/' inside quotes.
    char quote = 0;
    for (; p < end; ++p) {
        if (quote) {
            if (*p == quote)
                quote = 0;
            else if (*p == '<' || *p == '\t' || *p == '\n')
                return false; // an error, or blanks the parser turns to spaces
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == '>') {
            t->empty = p > t->attrs && p[-1] == '/';
            t->attrsEnd = t->empty ? p - 1 : p;
            t->end = p + 1;
            return !(t->closing && (t->empty || t->attrsEnd != t->attrs));
        } else if (*p == '<') {
            return false;
        }
    }
    return false;
}

// Calls `each(local name, value)` for every attribute; false on anything malformed.
template <typename F>
bool plainAttributes(const char* p, const char* end, F each)
{
    for (;;) {
        while (p < end && isSpace(*p))
            ++p;
        if (p == end)
            return true;
        const char* n = p;
        while (p < end && isNameChar(*p, p == n))
            ++p;
        const std::string_view name(n, size_t(p - n));
        while (p < end && isSpace(*p))
            ++p;
        if (name.empty() || p == end || *p != '=')
            return false;
        ++p;
        while (p < end && isSpace(*p))
            ++p;
        if (p == end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        const char* v = p;
        while (p < end && *p != quote)
            ++p;
        if (p == end)
            return false;
        each(localPart(name), std::string_view(v, size_t(p - v)));
        ++p;
        if (p < end && !isSpace(*p))
            return false; // attributes stand apart
    }
}

} // namespace

bool SheetBuilder::scanPlain(const char* p, const char* end)
{
    plainRows_.clear();
    plainCells_.clear();
    if (memchr(p, '&', size_t(end - p)) || memchr(p, '\r', size_t(end - p)))
        return false;
    enum { Top, InRow, InCell } where = Top;
    PlainCell* cell = nullptr;
    for (;;) {
        const char* lt = static_cast<const char*>(memchr(p, '<', size_t(end - p)));
        if (!lt)
            return where == Top;
        PlainTag t;
        if (!plainTag(lt, end, &t))
            return false;
        p = t.end;
        switch (where) {
        case Top: {
            if (t.closing || t.local != "row")
                return false;
            PlainRow r{{}, plainCells_.size(), plainCells_.size()};
            bool first = true;
            if (!plainAttributes(t.attrs, t.attrsEnd, [&](std::string_view n, std::string_view v) {
                    if (n == "r" && first) {
                        r.r = v;
                        first = false;
                    }
                }))
                return false;
            plainRows_.push_back(r);
            if (!t.empty)
                where = InRow;
            break;
        }
        case InRow: {
            if (t.closing) {
                if (t.local != "row")
                    return false;
                where = Top;
                break;
            }
            if (t.local != "c")
                return false;
            PlainCell c{{}, false, {}};
            if (!plainAttributes(t.attrs, t.attrsEnd, [&](std::string_view n, std::string_view v) {
                    if (n == "r") {
                        c.attrs.ref = v;
                        c.attrs.hasRef = true;
                    } else if (n == "t") {
                        c.attrs.type = v;
                    } else if (n == "s") {
                        c.attrs.style = v;
                        c.attrs.hasStyle = true;
                    }
                }))
                return false;
            plainCells_.push_back(c);
            plainRows_.back().endCell = plainCells_.size();
            cell = &plainCells_.back();
            if (!t.empty)
                where = InCell;
            break;
        }
        case InCell: {
            if (t.closing) {
                if (t.local != "c")
                    return false;
                where = InRow;
                break;
            }
            // One <v> holding text alone.
            if (t.local != "v" || cell->hasValue || !t.attrsEnd || t.attrs != t.attrsEnd)
                return false;
            cell->hasValue = true;
            if (t.empty)
                break;
            const char* close = static_cast<const char*>(memchr(p, '<', size_t(end - p)));
            PlainTag ct;
            if (!close || !plainTag(close, end, &ct) || !ct.closing || ct.local != "v")
                return false;
            cell->value = std::string_view(p, size_t(close - p));
            p = ct.end;
            break;
        }
        }
    }
}

namespace {

// One tag of the plain reading at p ('<'), its attributes handed to `each` as they
// come; the same tags as plainTag() and plainAttributes() take, in one pass.
template <typename F>
bool fastTag(const char*& p, const char* end, PlainTag* t, F each)
{
    const char* q = p + 1;
    if (q < end && *q == '/') {
        t->closing = true;
        ++q;
    }
    const char* n = q;
    while (q < end && !isSpace(*q) && *q != '>' && *q != '/') {
        const char c = *q;
        if (c == '!' || c == '?' || c == '<' || c == '"' || c == '\'' || c == '=')
            return false;
        ++q;
    }
    if (q == n)
        return false;
    t->local = localPart(std::string_view(n, size_t(q - n)));
    t->attrs = q;
    for (;;) {
        const char* blank = q;
        while (q < end && isSpace(*q))
            ++q;
        if (q == end)
            return false;
        if (*q == '>') {
            t->attrsEnd = q;
            t->end = q + 1;
            break;
        }
        if (*q == '/') {
            if (q + 1 == end || q[1] != '>')
                return false;
            t->empty = true;
            t->attrsEnd = q;
            t->end = q + 2;
            break;
        }
        // An attribute stands after a blank.
        if (q == blank || t->closing)
            return false;
        const char* a = q;
        while (q < end && isNameChar(*q, q == a))
            ++q;
        const std::string_view name(a, size_t(q - a));
        while (q < end && isSpace(*q))
            ++q;
        if (name.empty() || q == end || *q != '=')
            return false;
        ++q;
        while (q < end && isSpace(*q))
            ++q;
        if (q == end || (*q != '"' && *q != '\''))
            return false;
        const char quote = *q++;
        const char* v = q;
        while (q < end && *q != quote) {
            if (*q == '<' || *q == '\t' || *q == '\n')
                return false;
            ++q;
        }
        if (q == end)
            return false;
        each(localPart(name), std::string_view(v, size_t(q - v)));
        ++q;
    }
    if (t->closing && t->attrsEnd != t->attrs)
        return false;
    p = t->end;
    return true;
}

} // namespace

// The plain rows taken as they are read, without a list of them first.
bool SheetBuilder::readPlain(const char* p, const char* end)
{
    enum { Top, InRow, InCell } where = Top;
    CellAttrs attrs;
    Content content;
    content.plain = true;
    int prevCol = 0;
    for (;;) {
        // Tags mostly follow each other.
        if (p == end || *p != '<') {
            const char* lt = static_cast<const char*>(memchr(p, '<', size_t(end - p)));
            if (!lt)
                return where == Top;
            p = lt;
        }
        PlainTag t;
        switch (where) {
        case Top: {
            std::string_view r;
            bool first = true;
            if (!fastTag(p, end, &t, [&](std::string_view n, std::string_view v) {
                    if (first && n == "r") {
                        r = v;
                        first = false;
                    }
                }))
                return false;
            if (t.closing || t.local != "row")
                return false;
            startRow(r);
            prevCol = 0;
            if (!t.empty)
                where = InRow;
            break;
        }
        case InRow: {
            attrs.hasRef = attrs.hasStyle = false;
            attrs.type = {};
            if (!fastTag(p, end, &t, [&](std::string_view n, std::string_view v) {
                    if (n == "r") {
                        attrs.ref = v;
                        attrs.hasRef = true;
                    } else if (n == "t") {
                        attrs.type = v;
                    } else if (n == "s") {
                        attrs.style = v;
                        attrs.hasStyle = true;
                    }
                }))
                return false;
            if (t.closing) {
                if (t.local != "row")
                    return false;
                where = Top;
                break;
            }
            if (t.local != "c")
                return false;
            content.hasPlainValue = false;
            content.plainValue = {};
            if (t.empty)
                place(attrs, prevCol, content);
            else
                where = InCell;
            break;
        }
        case InCell: {
            if (!fastTag(p, end, &t, [](std::string_view, std::string_view) {}))
                return false;
            if (t.closing) {
                if (t.local != "c")
                    return false;
                place(attrs, prevCol, content);
                where = InRow;
                break;
            }
            // One <v> holding text alone.
            if (t.local != "v" || content.hasPlainValue || t.attrs != t.attrsEnd)
                return false;
            content.hasPlainValue = true;
            if (t.empty)
                break;
            const char* close = static_cast<const char*>(memchr(p, '<', size_t(end - p)));
            if (!close)
                return false;
            const char* valueStart = p;
            p = close;
            PlainTag ct;
            if (!fastTag(p, end, &ct, [](std::string_view, std::string_view) {}) || !ct.closing
                || ct.local != "v")
                return false;
            content.plainValue = std::string_view(valueStart, size_t(close - valueStart));
            break;
        }
        }
    }
}

bool SheetBuilder::plainRows(const char* data, size_t size)
{
    const char* const end = data + size;
    if (memchr(data, '&', size) || memchr(data, '\r', size))
        return false;
    // What the piece took is given back when it turns out not plain.
    const size_t cells = s_.cells_.size(), texts = s_.texts_.size();
    const int prevRow = prevRow_, rowNo = rowNo_;
    const bool sorted = sorted_;
    auto giveBack = [&] {
        s_.cells_.resize(cells);
        s_.texts_.resize(texts);
        prevRow_ = prevRow;
        rowNo_ = rowNo;
        sorted_ = sorted;
    };
    try {
        if (readPlain(data, end))
            return true;
    } catch (const Error&) {
        // A refused cell in a plain piece is refused here, as the parser's
        // reading would refuse it; in any other piece the parser has the last word.
        giveBack();
        if (scanPlain(data, end))
            throw;
        return false;
    }
    giveBack();
    return false;
}

void SheetBuilder::finish()
{
    auto& cells = s_.cells_;
    if (!sorted_)
        std::stable_sort(cells.begin(), cells.end(),
                         [](const SheetData::Cell& a, const SheetData::Cell& b) {
                             return a.row != b.row ? a.row < b.row : a.col < b.col;
                         });
    refuseRepeatedCells();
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

// A cell written twice (a second <row r="2">, say): only one value could be read,
// and which one the writer meant is unknown. Looked for in the sorted cells.
void SheetBuilder::refuseRepeatedCells() const
{
    const auto& cells = s_.cells_;
    for (size_t i = 1; i < cells.size(); ++i) {
        if (cells[i].row != cells[i - 1].row || cells[i].col != cells[i - 1].col)
            continue;
        QString letters;
        for (int c = cells[i].col; c > 0; c = (c - 1) / 26)
            letters.prepend(QLatin1Char(char('A' + (c - 1) % 26)));
        throw Error(QStringLiteral("Файл \"%1\" повреждён: ячейка %2%3 записана в листе дважды "
                                   "(строка %3 повторяется), какое значение верное, неизвестно")
                        .arg(fileLabel(file_), letters)
                        .arg(cells[i].row));
    }
}

Error SheetBuilder::tooMany() const
{
    return Error(QStringLiteral("Книга \"%1\" слишком велика: больше %2 заполненных ячеек; "
                                "такой файл не загружается")
                     .arg(fileLabel(file_))
                     .arg(limits_.maxCells));
}

int SheetBuilder::addText(const QString& t)
{
    s_.texts_.push_back(t);
    return int(s_.texts_.size()) - 1;
}

void SheetBuilder::cell(const Content& content, const CellAttrs& attrs, int row, int col)
{
    const std::string_view type = attrs.type;
    const pugi::xml_node& is = content.is;
    const pugi::xml_node& f = content.f;
    SheetData::Cell out{row, col, -1, SheetData::Text, 0};
    // A formula stored without its value; an empty value of a text formula
    // (t="str") is a calculated empty text.
    const bool noValue = f
                         && (!content.hasValue()
                             || (type != "str" && content.own().trimmed().isEmpty()))
                         && type != "inlineStr";
    if (noValue) {
        out.kind = SheetData::NoValue;
        out.text = addText(ownText(f).trimmed());
    } else if (type == "s") {
        int idx = -1;
        if (!content.hasValue())
            return;
        if (!parseInt(std::string_view(content.childValue()), &idx) || idx < 0 || idx >= sharedCount)
            throw Error(
                QStringLiteral("Файл \"%1\" повреждён: в ячейке ссылка на несуществующую строку")
                    .arg(fileLabel(file_)));
        if (s_.texts_[size_t(idx)].isEmpty())
            return;
        out.text = idx;
    } else if (type == "inlineStr" || (type == "str" && !content.hasValue())) {
        if (!is)
            return;
        const QString text = stringItem(is);
        if (text.isEmpty())
            return;
        out.text = addText(text);
    } else if (type == "str") {
        const QString text = decodeEscapes(content.own());
        if (text.isEmpty())
            return;
        out.text = addText(text);
    } else if (type == "e") {
        if (!content.hasValue())
            return;
        out.kind = SheetData::ErrorText;
        out.text = addText(content.own());
    } else if (type == "b") {
        if (!content.hasValue())
            return;
        out.kind = SheetData::Bool;
        out.number =
            std::string_view(content.childValue()) == "1" || std::string_view(content.childValue()) == "true";
    } else if (type == "d") {
        const QString iso = content.own().trimmed();
        if (iso.isEmpty())
            return;
        out.kind = SheetData::IsoDate;
        out.text = addText(iso);
    } else {
        if (!content.hasValue())
            return;
        const std::string_view text = content.childValue();
        if (!parseNumber(text, &out.number)) {
            const QString t = QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed();
            if (t.isEmpty())
                return;
            out.text = addText(t);
        } else {
            out.kind = SheetData::Number;
            int style = 0; // no style is the first one
            if (attrs.hasStyle && !parseInt(attrs.style, &style))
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
        throw Error(QStringLiteral("Лист \"%1\" слишком велик: в нём заполнены строки дальше %2-й "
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

} // namespace sheet

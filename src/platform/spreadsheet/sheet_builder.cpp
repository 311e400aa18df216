#include "platform/spreadsheet/sheet_builder.h"

#include "platform/spreadsheet/cell_values.h"
#include "platform/spreadsheet/package.h"
#include "platform/spreadsheet/xml_scan.h"

#include <algorithm>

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

void SheetBuilder::row(const pugi::xml_node& r)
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

void SheetBuilder::finish()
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

void SheetBuilder::cell(const pugi::xml_node& c, const CellAttrs& attrs, int row, int col)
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
            throw Error(
                QStringLiteral("Файл \"%1\" повреждён: в ячейке ссылка на несуществующую строку")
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
        out.number =
            std::string_view(v.child_value()) == "1" || std::string_view(v.child_value()) == "true";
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

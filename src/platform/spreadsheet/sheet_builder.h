#pragma once
// Fills a SheetData from the rows of a worksheet's XML, one piece at a time,
// within the limits.
#include "platform/spreadsheet/error.h"
#include "platform/spreadsheet/workbook_reader.h"

#include <QString>

#include <pugixml.hpp>

#include <string_view>
#include <vector>

namespace sheet {

class SheetBuilder {
public:
    SheetBuilder(SheetData& s, const ReadLimits& limits, const QString& file);

    std::vector<DateFormatKind> xfKinds; // the date kind of each cell style
    int sharedCount = 0;                 // texts_[0, sharedCount) are the shared strings

    void addShared(const QString& text);
    void row(const pugi::xml_node& r);
    // The rows of a run of sheetData's children read straight from the text, when
    // it holds only rows of cells with plain values (what programs write): false,
    // with nothing taken, when it holds anything else; then parse it and call
    // row() for each row.
    bool plainRows(const char* data, size_t size);
    // Orders the cells and indexes the rows; call once, after the last row.
    void finish();

private:
    Error tooMany() const;
    void refuseRepeatedCells() const;
    int addText(const QString& t);

    struct CellAttrs {
        std::string_view ref;
        bool hasRef = false;
        std::string_view type;
        std::string_view style;
        bool hasStyle = false;
    };

    // What a cell holds: its <v>, <is> and <f> elements, or for a plain cell read
    // from the text, its value's text.
    struct Content {
        pugi::xml_node v, is, f;
        bool plain = false;
        bool hasPlainValue = false;
        std::string_view plainValue;

        bool hasValue() const { return plain ? hasPlainValue : bool(v); }
        std::string_view childValue() const { return plain ? plainValue : v.child_value(); }
        QString own() const;
    };

    struct PlainRow {
        std::string_view r;
        size_t firstCell, endCell;
    };
    struct PlainCell {
        CellAttrs attrs;
        bool hasValue;
        std::string_view value;
    };

    void startRow(std::string_view r);
    void place(const CellAttrs& a, int& prevCol, const Content& content);
    void cell(const Content& content, const CellAttrs& attrs, int row, int col);
    bool scanPlain(const char* p, const char* end);
    bool readPlain(const char* p, const char* end);

    int rowNo_ = 0;
    std::vector<PlainRow> plainRows_;
    std::vector<PlainCell> plainCells_;

    SheetData& s_;
    const ReadLimits& limits_;
    QString file_;
    int prevRow_ = 0;
    bool sorted_ = true;
};

} // namespace sheet

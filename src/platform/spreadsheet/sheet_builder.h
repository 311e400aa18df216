#pragma once
// Fills a SheetData from the rows of a worksheet's XML, one piece at a time,
// within the limits.
#include "platform/spreadsheet/error.h"
#include "platform/spreadsheet/workbook_reader.h"

#include <QString>

#include <pugixml.hpp>

#include <vector>

namespace sheet {

class SheetBuilder {
public:
    SheetBuilder(SheetData& s, const ReadLimits& limits, const QString& file);

    std::vector<DateFormatKind> xfKinds; // the date kind of each cell style
    int sharedCount = 0;                 // texts_[0, sharedCount) are the shared strings

    void addShared(const QString& text);
    void row(const pugi::xml_node& r);
    // Orders the cells and indexes the rows; call once, after the last row.
    void finish();

private:
    Error tooMany() const;
    int addText(const QString& t);

    struct CellAttrs {
        const char* ref = nullptr;
        const char* type = "";
        const char* style = nullptr;
    };

    void cell(const pugi::xml_node& c, const CellAttrs& attrs, int row, int col);

    SheetData& s_;
    const ReadLimits& limits_;
    QString file_;
    int prevRow_ = 0;
    bool sorted_ = true;
};

} // namespace sheet

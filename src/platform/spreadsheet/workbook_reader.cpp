/*
 * Turns a workbook file into the SheetData of one worksheet. The first bytes sort out old or
 * encrypted files, then the package's relationships lead to the workbook part, and from there to
 * the styles, the shared strings and the chosen sheet. SheetBuilder collects what is read, in a
 * fixed order: styles and shared strings first, then the rows, then finish(). Large parts are
 * handled piece by piece, so no document tree of a whole sheet is built. Failures found here leave
 * as Error with a message for the user.
 */
#include "platform/spreadsheet/workbook_reader.h"

#include "platform/spreadsheet/cell_values.h"
#include "platform/spreadsheet/error.h"
#include "platform/spreadsheet/package.h"
#include "platform/spreadsheet/sheet_builder.h"
#include "platform/spreadsheet/xml_scan.h"

#include <QFile>
#include <QHash>

#include <pugixml.hpp>

#include <algorithm>
#include <vector>

// The workbook as a whole: which sheet it shows first, its styles and shared
// strings; the parts are read by the package, the rows by the sheet builder.

namespace sheet {

using namespace detail;

namespace {

// Gives the date kind of each cell format, indexed by its position among the xf elements of
// cellXfs. A workbook with no styles part gives an empty list.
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
    // The loop walks all siblings after the first numFmt, hence the name check inside. If an id is
    // declared twice, the later code replaces the earlier one.
    for (pugi::xml_node f = child(child(root, "numFmts"), "numFmt"); f; f = f.next_sibling()) {
        int id = 0;
        if (named(f, "numFmt") && parseInt(attribute(f, "numFmtId").value(), &id))
            codes.insert(id, attrText(f, "formatCode"));
    }
    for (pugi::xml_node xf = child(root, "cellXfs").first_child(); xf; xf = xf.next_sibling()) {
        // Only xf elements may add an entry: anything else counted here would shift the styles
        // after it.
        if (!named(xf, "xf"))
            continue;
        int id = 0;
        parseInt(attribute(xf, "numFmtId").value(), &id);
        // An id not declared in numFmts has an empty code here, so its kind can only come from the
        // id.
        kinds.push_back(dateFormatKind(id, codes.value(id)));
    }
    return kinds;
}

} // namespace

SheetData readWorkbook(const QString& filePath, const ReadLimits& limits)
{
    // The inner block closes the file before the package is opened from the same path.
    bool looksLikeZip = false;
    {
        QFile f(filePath);
        if (!f.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Не удалось открыть файл \"%1\": %2")
                            .arg(fileLabel(filePath), f.errorString()));
        const QByteArray head = f.read(8);
        looksLikeZip = head.startsWith("PK\x03\x04");
        // An encrypted .xlsx and an old .xls both come in a compound file, so the signature alone
        // can't tell them apart; the contents decide which message the user gets.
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

    // The empty part name asks for the relationships of the package itself, which name the
    // workbook part; without such an entry the customary path is tried.
    QString workbookPart = relTarget(readRels(pkg, QString()), QStringLiteral("officeDocument"));
    if (workbookPart.isEmpty())
        workbookPart = QStringLiteral("xl/workbook.xml");
    const QByteArray wbData = pkg.read(workbookPart);
    // Tested before the general message below, which would otherwise hide that the file is an
    // OpenDocument sheet. The mimetype entry is read only when there is no workbook part.
    if (wbData.isNull()
        && pkg.read(QStringLiteral("mimetype")).trimmed()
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
    // An XML boolean may be written as 1 or as true; anything else, or no attribute, means the
    // 1900 date system.
    out.date1904_ = d1904 == QLatin1String("1") || d1904 == QLatin1String("true");

    // One entry per sheet element in workbook order, chart sheets and hidden ones included,
    // because activeTab counts them all from 0.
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
    // Points into sheets, which must not grow from here on. The choice falls back in steps: the
    // active sheet if it is a visible worksheet, then the first visible worksheet, then the first
    // worksheet even if hidden. With a chart sheet, a hidden worksheet and a visible one, and
    // activeTab 0, the third is chosen.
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
    // Shared strings must all be added before any row is read, since they have to fill the start
    // of texts_, ahead of the texts that cells add. A missing part is passed over here, while a
    // missing sheet part below is an error.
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
    // A cell with a value takes 15 bytes of the part at the least ("<c><v>1</v></c>"),
    // so the cells never move while they grow; what is reserved and not filled is
    // never touched.
    out.cells_.reserve(size_t(std::min<qint64>(sheetXml.size() / 15, limits.maxCells)));
    forEachPiece(
        sheetXml, "sheetData", kBatch,
        [&](char* p, size_t n) {
            // Most sheets are plain rows of values: read straight from the text,
            // they cost half what the document tree does.
            if (builder.plainRows(p, n))
                return;
            // A refused piece has left nothing in the builder, so parsing it from its start adds
            // no cell twice. The choice is made for each piece, so one unusual row sends only its
            // own piece through the tree.
            parseFragment(piece, p, n, pkg.label(chosen->part));
            for (pugi::xml_node r = piece.first_child(); r; r = r.next_sibling())
                if (named(r, "row"))
                    builder.row(r);
        },
        pkg.label(chosen->part));
    // Needed before the data is handed out: SheetData::find() searches by the row index and cell
    // order made here.
    builder.finish();
    return out;
}

} // namespace sheet

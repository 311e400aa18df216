#pragma once
// Workbooks made by hand for the reader's tests (parts written as given, so every
// pitfall of the format can be put in), and the independent peer: openpyxl run by
// the system's Python.
#include "support/host.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <zip.h>

#include <memory>

// The peer is the system's Python, a Linux program: under wine a Windows program
// starts it but can neither wait for it nor read what it prints.
#define WBFIX_SKIP_WITHOUT_PEER() MERVANO_SKIP_ON_WINDOWS("openpyxl, the peer, is a Linux program")

namespace wbfix {

struct Part {
    QString name;
    QByteArray data;
};

// Writes a zip holding the parts; empty answer on success, else what went wrong.
inline QString writeZip(const QString& path, const QList<Part>& parts)
{
    QFile::remove(path);
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return QStringLiteral("zip_open failed: %1").arg(err);
    for (const Part& p : parts) {
        zip_source_t* src =
            zip_source_buffer(z, p.data.constData(), zip_uint64_t(p.data.size()), 0);
        const zip_int64_t idx =
            src ? zip_file_add(z, p.name.toUtf8().constData(), src, ZIP_FL_OVERWRITE) : -1;
        if (idx < 0) {
            const QString why = QString::fromUtf8(zip_strerror(z));
            zip_source_free(src);
            zip_discard(z);
            return why;
        }
        zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_DEFLATE,
                                 1); // fast: the tests write big parts
    }
    if (zip_close(z) != 0) {
        const QString why = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        return why;
    }
    return {};
}

// Makes the zip's directory declare `size` unpacked bytes for one part, as a zip
// bomb does; empty answer on success.
inline QString declareSize(const QString& path, const QByteArray& part, quint32 size)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return QStringLiteral("cannot open ") + path;
    QByteArray z = f.readAll();
    int patched = 0;
    auto put = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i)
            z[at + i] = char((size >> (8 * i)) & 0xFF);
        ++patched;
    };
    for (qsizetype at = 0; (at = z.indexOf("PK", at)) >= 0; ++at) {
        if (z.mid(at, 4) == QByteArray("PK\x03\x04", 4) && z.mid(at + 30, part.size()) == part)
            put(at + 22); // local header
        else if (z.mid(at, 4) == QByteArray("PK\x01\x02", 4) && z.mid(at + 46, part.size()) == part)
            put(at + 24); // central directory
    }
    f.seek(0);
    f.write(z);
    return patched == 2 ? QString() : QStringLiteral("part not found twice");
}

struct Book {
    QByteArray sheet;         // the worksheet part
    QByteArray sharedStrings; // none when empty
    QByteArray styles;        // none when empty
    QByteArray workbookPr;    // e.g. <workbookPr date1904="1"/>
};

inline const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline QList<Part> bookParts(const Book& b)
{
    const QByteArray rt = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    QByteArray rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\""
        + rt + "worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    if (!b.sharedStrings.isEmpty())
        rels += "<Relationship Id=\"rId2\" Type=\"" + rt
                + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    if (!b.styles.isEmpty())
        rels += "<Relationship Id=\"rId3\" Type=\"" + rt + "styles\" Target=\"/xl/styles.xml\"/>";
    rels += "</Relationships>";
    QList<Part> parts{
        {QStringLiteral("_rels/.rels"),
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\""
             + rt
             + "officeDocument\" Target=\"xl/workbook.xml\"/>"
               "</Relationships>"},
        {QStringLiteral("xl/workbook.xml"),
         QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") + kMain
             + "\" xmlns:r=\"" + kRel + "\">" + b.workbookPr
             + "<sheets><sheet name=\"Лист1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {QStringLiteral("xl/_rels/workbook.xml.rels"), rels},
        {QStringLiteral("xl/worksheets/sheet1.xml"), b.sheet},
    };
    if (!b.sharedStrings.isEmpty())
        parts << Part{QStringLiteral("xl/sharedStrings.xml"), b.sharedStrings};
    if (!b.styles.isEmpty())
        parts << Part{QStringLiteral("xl/styles.xml"), b.styles};
    return parts;
}

// A worksheet around the given <row> elements, in the default namespace.
inline QByteArray sheetXml(const QByteArray& rows)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kMain
           + "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// Runs a Python script with openpyxl; answers its standard output, or sets `error`.
inline QByteArray python(const QString& script, const QStringList& args, QString* error)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForStarted()) {
        *error = QStringLiteral("cannot start /usr/bin/python3");
        return {};
    }
    p.waitForFinished(120000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    error->clear();
    return p.readAllStandardOutput();
}

// A Python helper that prints the active sheet of a workbook as JSON: its title,
// the rows as [kind, value] pairs, and the widths of the columns that have one.
inline const char* kDumpScript = R"PY(
import json, sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
def cell(v):
    if v is None: return ["empty", None]
    if isinstance(v, bool): return ["bool", v]
    if isinstance(v, (int, float)): return ["number", v]
    if isinstance(v, datetime.datetime): return ["date", v.isoformat()]
    return ["text", v]
rows = [[cell(c.value) for c in r] for r in ws.iter_rows()]
widths = {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth}
print(json.dumps({"title": ws.title, "sheets": len(wb.worksheets), "rows": rows, "widths": widths}, ensure_ascii=False))
)PY";

} // namespace wbfix

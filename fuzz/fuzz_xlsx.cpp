// The .xlsx reader on any bytes, written to a file as an import would find it.
// Errors are sheet::Error; anything else (a crash, a sanitizer report, another
// exception) is a finding. Small limits keep each run quick.
#include "platform/spreadsheet/error.h"
#include "platform/spreadsheet/workbook_reader.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("in.xlsx"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    sheet::ReadLimits limits;
    limits.maxPartBytes = qint64(4) << 20;
    limits.maxTotalBytes = qint64(8) << 20;
    limits.maxRows = 20000;
    limits.maxCells = 100000;
    try {
        const sheet::SheetData s = sheet::readWorkbook(path, limits);
        // Every stored value converts.
        for (int r = 1; r <= s.lastRow() && r <= 200; ++r)
            for (int c = 1; c <= 30; ++c)
                (void)s.value(r, c).toString();
    } catch (const sheet::Error&) {
    }
    return 0;
}

// Writes .xlsx seeds as the program's own exports write them (WorkbookWriter).
#include "platform/spreadsheet/workbook_writer.h"

#include <QDir>

// Builds two small workbooks in the directory named by the single argument; another argument count
// returns 2 before a file is touched. Each writer has its own block and goes through the same
// order: addSheet, then cells on that sheet, then close.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    {
        sheet::WorkbookWriter w(out.filePath(QStringLiteral("export-list.xlsx")));
        w.addSheet(QStringLiteral("Лист1"));
        const char* heads[] = {"Артикул", "Наименование", "Кол-во", "Дата"};
        for (int c = 0; c < 4; ++c)
            w.writeText(0, c, QString::fromUtf8(heads[c]));
        for (int r = 1; r < 12; ++r) {
            w.writeText(r, 0, QStringLiteral("A-%1").arg(r));
            w.writeText(r, 1, QStringLiteral("Щётка «%1» o'k").arg(r));
            // With r from 1 to 11 the values run from -1.75 to 10.75, so negatives, fractions and
            // the whole number 2 (r = 4) occur.
            w.writeNumber(r, 2, r * 1.25 - 3);
            w.writeDate(r, 3, QDate(2003, 8, r));
        }
        w.setColumnWidth(1, 30);
        w.close();
    }
    {
        sheet::WorkbookWriter w(out.filePath(QStringLiteral("export-two-sheets.xlsx")));
        w.addSheet(QStringLiteral("Остатки"));
        w.writeText(0, 0, QStringLiteral("Офис"));
        w.writeNumber(0, 1, 1e15);
        w.writeDate(1, 1, QDate(1899, 12, 31));
        w.addSheet(QStringLiteral("Второй"));
        w.writeText(3, 5, QString(40, QChar(0x44F)));
        w.close();
    }
    return 0;
}

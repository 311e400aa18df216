#pragma once
// A small firm's Paradox directory for the tests of the program's conversion: the
// three tables (written by either fixture writer), a list file, and the old
// program's own files that are not brought over. Item 2's stored balance (5) does
// not follow its documents (3), so the stock check has one item to name.
#include "support/paradox_fixture.h"

#include <QDir>

namespace pxfix {

struct Firm {
    Table nomen = nomenTable(), prihod = prihodTable(), rashod = rashodTable();
    QString longMemo = QStringLiteral("Примечание о поставке, с подробностями.\r\n").repeated(60);
    QByteArray countries = QByteArray("\xd0\xee\xf1\xf1\xe8\xff\r\n"); // "Россия" in 1251

    Firm()
    {
        nomen.rows = {
            {qint64(1), QStringLiteral("AB-1"), QStringLiteral("Стекло 4 мм"),
             QStringLiteral("Россия"), 2.0, 7.5, QStringLiteral("хрупкое"),
             QStringLiteral("стекло"), QStringLiteral("Стёкла")},
            {qint64(2), QStringLiteral("ЖК-2"), QStringLiteral("Клей"), Cell{}, Cell{}, 5.0,
             longMemo, Cell{}, Cell{}},
        };
        prihod.rows = {
            {qint64(11), qint64(1), QDate(2003, 8, 5), 10.0, QStringLiteral("Поставщик"), Cell{}},
            {qint64(12), qint64(2), QDate(2003, 8, 6), 3.0, Cell{}, Cell{}},
        };
        rashod.rows = {
            {qint64(21), qint64(1), Cell{}, QDate(2003, 8, 7), 2.5, Cell{}, QStringLiteral("Цех"),
             QStringLiteral("РАСХОД"), Cell{}},
            {qint64(22), qint64(1), Cell{}, QDate(2003, 8, 8), -1.0, Cell{}, QStringLiteral("Цех"),
             QStringLiteral("ОТЧЕТ"), QStringLiteral("брак")},
        };
    }

    // Writes the directory; `pxlib`: level 7 by pxlib, else level 4 in code page 866
    // with its blocks out of order, by our own writer.
    void write(const QString& dir, bool pxlib) const
    {
        QDir().mkpath(dir);
        const auto one = [&](const QString& name, const Table& t) {
            if (pxlib) {
                writePxlib(dir, name, t);
                return;
            }
            Layout l;
            l.versionId = 6;
            l.codePage = 866;
            l.blockKb = 1;
            l.recordsPerBlock = 1;
            l.shuffled = true;
            writeOwn(dir, name, t, l);
        };
        one(QStringLiteral("nomen"), nomen);
        one(QStringLiteral("prihod"), prihod);
        one(QStringLiteral("rashod"), rashod);
        writeFile(QDir(dir).filePath(QStringLiteral("strani.txt")), countries);
        writeFile(QDir(dir).filePath(QStringLiteral("sklad.exe")), QByteArray("MZ", 2));
        writeFile(QDir(dir).filePath(QStringLiteral("nomen.PX")), QByteArray(64, '\x01'));
    }
};

} // namespace pxfix

#pragma once
// The issue tests' layer on the data directory: every window of the program
// created in it, and the small data set the tests start from.
#include "app/startup.h"
#include "catalogue/nomen.h"
#include "issues/rashodEdit.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/table.h"
#include "platform/ui/locale.h"
#include "store/tables.h"
#include "support/datadir.h"
#include "support/dialog_script.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace issuesfix {

// Items of the data set: id, article, name, country, stock balance ("NULL": empty).
// The picker lists them by id, so row n is item n + 1.
inline const char* const kItems[] = {
    "(1, 'A1', 'стекло', 'Россия', 10)",
    "(2, 'A2', 'гвозди', 'Китай', 0)",
    "(3, 'A3', 'клей', 'Италия', -2)",
    "(4, 'A4', 'краска', '', NULL)",
};

// Runs statements on the program's own connection (the item table is held
// exclusively by the program while its cursor is open).
inline void exec(const QString& sql)
{
    support::execOnProgram(sql);
}

// Sets up the side files and the windows once per test program.
inline bool start(support::DataDir& dir)
{
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    dir.writeCp1251(QStringLiteral("offices.txt"), QStringLiteral("ОФИС1\r\nОФИС2\r\n"));
    dir.writeCp1251(QStringLiteral("typ.txt"), QStringLiteral("шт\r\nна заказ\r\n"));
    test::DialogScript quiet;
    CreateForms();
    return quiet.ok();
}

inline void stop()
{
    DestroyForms();
    db::Database::instance().closeAll();
}

// Empties the documents and puts the items back as listed above.
inline void reset()
{
    db::Table& t = store::rashodTable();
    if (t.isOpen() && t.isModified())
        t.cancel();
    QStringList values;
    for (const char* v : kItems)
        values << QString::fromUtf8(v);
    exec(QStringLiteral("DELETE FROM rashod; DELETE FROM prihod; DELETE FROM nomen; "
                        "INSERT INTO nomen (Id, Artikul, Name, Strana, Ostatok) VALUES ")
         + values.join(QStringLiteral(", ")));
    t.close();
    store::nomenTable().close();
}

// Stores a document through raw SQL; returns its id.
inline qint64 addDocument(qint64 item, const QString& otchet, const QVariant& kolvo,
                          const QString& office = QStringLiteral("ОФИС1"),
                          const QString& day = QStringLiteral("2003-08-01"),
                          const QString& typ = QStringLiteral("шт"))
{
    const QString otchetSql =
        otchet.isNull() ? QStringLiteral("NULL") : QStringLiteral("'%1'").arg(otchet);
    const QString kolvoSql =
        kolvo.isNull() ? QStringLiteral("NULL") : QString::number(kolvo.toDouble(), 'g', 17);
    exec(QStringLiteral("INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, Otchet) "
                        "VALUES (%1, '%2', '%3', %4, '', '%5', %6)")
             .arg(item)
             .arg(typ, day, kolvoSql, office, otchetSql));
    db::Statement last = db::Database::instance().prepare(QStringLiteral("SELECT last_insert_rowid()"), true);
    last.step();
    return last.columnInt64(0);
}

// The stock balance of an item, read afresh; an empty QVariant when empty.
inline QVariant stock(qint64 item)
{
    db::Table& n = store::nomenTable();
    n.open();
    n.locate(item);
    return n.value(QStringLiteral("Ostatok"));
}

// Makes the editor the active window, so that focus moves between its boxes
// deliver their focus events.
inline void activate(QWidget* w)
{
    QApplication::setActiveWindow(w);
}

// The item picker closes with "OK" on this row of its list.
inline auto pickRow(int row)
{
    return [row](TForm_nomen* w) {
        w->Query1->moveTo(row);
        w->Button_ok->click();
    };
}

} // namespace issuesfix

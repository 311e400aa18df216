#pragma once
#include "types.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace db {

struct IndexDef {
    QString name;
    QString field;
    // Made on a server only, `field` being the server's own text after the table's
    // name: an order its plans read instead of sorting, which table files do without.
    bool serverOnly = false;
    bool operator==(const IndexDef&) const = default;
};

// A sum of one field of a table kept per combination of some of its fields, in
// the table's own file and in the same transaction as every write to the table:
// the kept table has the key fields, the summed field (the sum of its non-empty
// values), `Docs` (rows in the combination) and `Counted` (rows with a value).
// A combination without rows has no row. Indexes are over the kept table.
struct KeptSumDef {
    QString name;
    QStringList keys;
    QString summed;
    QString keyIndex; // unique, over the keys in their order
    QVector<IndexDef> indexes;
    bool operator==(const KeptSumDef&) const = default;
};

// One table as the layer above declares it: its name, the file it lives in, its
// fields in their order (the first is the AutoInc key), its indexes (a field list
// "A, B" makes one over both) and its kept sums.
struct TableDef {
    QString name;
    QString fileName;
    QVector<FieldDef> fields;
    QVector<IndexDef> indexes;
    QVector<KeptSumDef> keptSums = {};
    bool operator==(const TableDef&) const = default;
};

// Every table of the data directory and the format version their files carry.
// The engine knows no table of its own: it is given this before it opens.
struct Schema {
    int formatVersion = 0;
    QVector<TableDef> tables;

    QStringList tableNames() const;
    // Case-insensitive; nullptr when the schema has no such table.
    const TableDef* table(const QString& name) const;
    const TableDef* tableOfFile(const QString& fileName) const;
    // The file of a table; empty when the schema has no such table.
    QString fileName(const QString& table) const;
    bool operator==(const Schema&) const = default;
};

// The statements that make a table in an empty file: the table first, then its
// indexes. Declared types carry the field kinds back when the file is read:
// VARCHAR(n) strings, FLOAT reals, DATETEXT dates as ISO text, MEMOTEXT memos.
// Kept sums come last: their table, its filling from the rows in place, its
// indexes and the triggers that keep it.
QStringList createStatements(const TableDef& table);

// The statements that make one kept sum of a table and fill it from its rows.
QStringList keptSumStatements(const TableDef& table, const KeptSumDef& sum);
// The names of the triggers that keep a sum.
QStringList keptSumTriggers(const KeptSumDef& sum);

} // namespace db

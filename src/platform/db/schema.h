#pragma once
#include "types.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace db {

struct IndexDef {
    QString name;
    QString field;
    bool operator==(const IndexDef&) const = default;
};

// One table as the layer above declares it: its name, the file it lives in, its
// fields in their order (the first is the AutoInc key) and its indexes.
struct TableDef {
    QString name;
    QString fileName;
    QVector<FieldDef> fields;
    QVector<IndexDef> indexes;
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
QStringList createStatements(const TableDef& table);

} // namespace db

#pragma once
#include "types.h"

#include <QString>
#include <QStringList>
#include <QPair>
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
    // Text fields whose upper-cased substrings an index answers (see below).
    QStringList substringFields = {};
    // A table added after the first directories were made: its file (or server
    // table) is made empty where it is missing, and a directory or archive
    // without it is whole all the same.
    bool madeWhenMissing = false;
    // The change history (history.h): only added to, by the engine's triggers on the
    // other tables; its file or table is made where it is missing.
    bool journal = false;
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
    // The change history's table; nullptr when the schema keeps none.
    const TableDef* journal() const;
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

// The substring index of a table file: a trigram index of the table's substring
// fields, kept by triggers in the table's own file and in the same transaction as
// every write to it. The trigram tokenizer folds letter case itself, and for every
// character but a few its folding agrees with the program's Upper; a row holding
// one of those few has `kUnfoldedColumn` set, so a search takes it as a candidate
// whatever it looks for. The triggers use only SQLite's own functions, so the
// plain sqlite3 command keeps the index in step too.
QString substringIndexName(const QString& table);
inline constexpr char kUnfoldedColumn[] = "unfolded";
inline constexpr char kUnfoldedMark[] = "yes";
// The characters whose trigram folding differs from that of their Upper, as
// [first, last] code point ranges.
const QVector<QPair<char32_t, char32_t>>& unfoldedLetters();
// The statements that make the index and its triggers and fill it from the rows;
// `building`: an empty index with its build's progress (`substringIndexBuildName`,
// one row: the last key indexed) and triggers that keep only the rows up to it,
// for a file that has rows already (`SubstringIndexBuild` fills it in steps).
QStringList substringIndexStatements(const TableDef& table, bool building = false);
QString substringIndexBuildName(const QString& table);
// The statement that indexes the table's rows that `tail` (" WHERE ...") selects.
QString substringIndexFill(const TableDef& table, const QString& tail);
// The names of its triggers.
QStringList substringIndexTriggers(const TableDef& table);

} // namespace db

/*
 * Turns declared tables into the SQL that makes them in a SQLite file, and looks up tables in a
 * schema by name, file or journal flag. For one table, createStatements() puts the table and its
 * plain indexes first, then the kept sums, then the substring index, because the later parts read
 * or attach triggers to the earlier ones. Kept sums and the substring index follow one pattern: a
 * side table is filled from the rows in place, and three triggers then apply each insert, delete
 * and update to it, an update being a removal of the old row followed by an addition of the new
 * one. Nothing here runs SQL; the functions only build text, so the order within each returned
 * list is the order it must be run in.
 */
#include "platform/db/schema.h"

namespace db {

QStringList Schema::tableNames() const
{
    QStringList names;
    for (const TableDef& t : tables)
        names << t.name;
    return names;
}

// A linear scan that ignores case. The pointer goes into `tables` itself, so it holds only while
// that vector is neither changed nor destroyed.
const TableDef* Schema::table(const QString& name) const
{
    for (const TableDef& t : tables)
        if (t.name.compare(name, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

const TableDef* Schema::tableOfFile(const QString& fileName) const
{
    for (const TableDef& t : tables)
        if (t.fileName.compare(fileName, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

QString Schema::fileName(const QString& name) const
{
    const TableDef* t = table(name);
    return t ? t->fileName : QString();
}

// The first table flagged as the journal wins; a second flag would have no effect here.
const TableDef* Schema::journal() const
{
    for (const TableDef& t : tables)
        if (t.journal)
            return &t;
    return nullptr;
}

namespace {

// `size` matters to strings alone. SQLite takes DATETEXT and MEMOTEXT as text columns because the
// names contain TEXT, so ISO dates are stored as written and not turned into numbers.
QString columnType(FieldType type, int size)
{
    switch (type) {
    case FieldType::AutoInc:
        // INTEGER PRIMARY KEY makes the column the rowid itself; AUTOINCREMENT keeps the Id of a
        // deleted row from being handed out again.
        return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    case FieldType::Integer:
        return QStringLiteral("INTEGER");
    case FieldType::String:
        return QStringLiteral("VARCHAR(%1)").arg(size);
    case FieldType::Float:
        return QStringLiteral("FLOAT");
    case FieldType::Date:
        return QStringLiteral("DATETEXT");
    case FieldType::Memo:
        return QStringLiteral("MEMOTEXT");
    }
    return {};
}

const FieldDef* fieldOf(const TableDef& table, const QString& name)
{
    for (const FieldDef& f : table.fields)
        if (f.name.compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

} // namespace

QStringList createStatements(const TableDef& table)
{
    QStringList cols;
    for (const FieldDef& f : table.fields)
        cols << f.name + QLatin1Char(' ') + columnType(f.type, f.size);
    QStringList out{
        QStringLiteral("CREATE TABLE %1 (%2)").arg(table.name, cols.join(QStringLiteral(", ")))};
    // A server-only index holds the server's own syntax in `field`, which SQLite need not be able
    // to parse.
    for (const IndexDef& i : table.indexes)
        if (!i.serverOnly)
            out << QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(i.name, table.name, i.field);
    for (const KeptSumDef& k : table.keptSums)
        out << keptSumStatements(table, k);
    // Adds nothing for a table without substring fields, since the list is then empty.
    out << substringIndexStatements(table);
    return out;
}

// keptSumStatements() takes these by position: insert, delete, update.
QStringList keptSumTriggers(const KeptSumDef& sum)
{
    return {sum.name + QStringLiteral("_insert"), sum.name + QStringLiteral("_delete"),
            sum.name + QStringLiteral("_update")};
}

// The kept table starts as one grouped pass over the existing rows, and from then on the triggers
// adjust only the combination a written row belongs to. Docs decides when a combination
// disappears, Counted when its sum is back to nothing: rows with 5 and NULL give sum 5, Docs 2,
// Counted 1, and deleting the 5 leaves 0, 1, 0.
QStringList keptSumStatements(const TableDef& table, const KeptSumDef& sum)
{
    QStringList cols;
    for (const QString& k : sum.keys) {
        const FieldDef* f = fieldOf(table, k);
        // The key columns repeat the types of the table's own fields; a key not found among them
        // gets a column without a type.
        cols << k + QLatin1Char(' ') + (f ? columnType(f->type, f->size) : QString());
    }
    const QString keys = sum.keys.join(QStringLiteral(", "));
    const QString v = sum.summed;
    QStringList out;
    out << QStringLiteral("CREATE TABLE %1 (%2, %3 FLOAT, Docs INTEGER, Counted INTEGER)")
               .arg(sum.name, cols.join(QStringLiteral(", ")), v);
    // Grouped, NULLs are one combination, as IS matches them below.
    out << QStringLiteral("INSERT INTO %1 (%2, %3, Docs, Counted) SELECT %2, total(%3), "
                          "count(*), count(%3) FROM %4 GROUP BY %2")
               .arg(sum.name, keys, v, table.name);
    // SQLite lets a unique index hold several rows with NULL in a key, so for such combinations it
    // is the NOT EXISTS test in the insert trigger that keeps them single.
    out << QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3)").arg(sum.keyIndex, sum.name, keys);
    for (const IndexDef& i : sum.indexes)
        out << QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(i.name, sum.name, i.field);

    // For keys A and B and the row "new" this gives "A IS new.A AND B IS new.B". With = in place
    // of IS a NULL key would match nothing, and its combination would never be found again.
    auto match = [&](const char* row) {
        QStringList m;
        for (const QString& k : sum.keys)
            m << QStringLiteral("%1 IS %2.%1").arg(k, QLatin1String(row));
        return m.join(QStringLiteral(" AND "));
    };
    // Makes the combination with zeros if it is not there, then adds to it, so the first row and
    // later ones share one path. A first row with 5 goes from 0, 0, 0 to 5, 1, 1; a first row with
    // NULL to 0, 1, 0, since IS NOT NULL yields 1 or 0.
    const QString add =
        QStringLiteral("INSERT INTO %1 (%2, %3, Docs, Counted) SELECT %4, 0, 0, 0 WHERE NOT "
                       "EXISTS (SELECT 1 FROM %1 WHERE %5); "
                       "UPDATE %1 SET %3 = %3 + ifnull(new.%3, 0), Docs = Docs + 1, "
                       "Counted = Counted + (new.%3 IS NOT NULL) WHERE %5;")
            .arg(sum.name, keys, v,
                 QStringLiteral("new.") + sum.keys.join(QStringLiteral(", new.")), match("new"));
    // The last value gone leaves an exact 0, not what the subtractions left over.
    const QString take =
        QStringLiteral("UPDATE %1 SET %2 = CASE WHEN Counted - (old.%2 IS NOT NULL) = 0 THEN 0 "
                       "ELSE %2 - ifnull(old.%2, 0) END, Docs = Docs - 1, "
                       "Counted = Counted - (old.%2 IS NOT NULL) WHERE %3; "
                       "DELETE FROM %1 WHERE %3 AND Docs <= 0;")
            .arg(sum.name, v, match("old"));
    const QStringList trig = keptSumTriggers(sum);
    out << QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN %3 END")
               .arg(trig[0], table.name, add);
    out << QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN %3 END")
               .arg(trig[1], table.name, take);
    // The old row is taken out before the new one goes in, which also covers a row moving to
    // another combination. Changing the only row of a combination from 5 to 7 deletes the
    // combination and makes it again with 7. Updates that set neither a key nor the summed field
    // don't fire it.
    out << QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE OF %2, %3 ON %4 BEGIN %5 %6 END")
               .arg(trig[2], keys, v, table.name, take, add);
    return out;
}

QString substringIndexName(const QString& table)
{
    return table + QStringLiteral("_fts");
}

// Ranges include both ends, and a single letter is a pair with equal ends. The table is built on
// the first call and shared by reference afterwards.
const QVector<QPair<char32_t, char32_t>>& unfoldedLetters()
{
    // Mostly letters whose capital is two or three letters (ß as SS) or whose
    // small and capital forms the tokenizer's older case tables do not pair.
    static const QVector<QPair<char32_t, char32_t>> ranges = {
        {0x00DF, 0x00DF}, {0x0131, 0x0131}, {0x0149, 0x0149}, {0x01F0, 0x01F0}, {0x025C, 0x025C},
        {0x0261, 0x0261}, {0x026A, 0x026A}, {0x026C, 0x026C}, {0x0282, 0x0282}, {0x0287, 0x0287},
        {0x029D, 0x029E}, {0x0390, 0x0390}, {0x03B0, 0x03B0}, {0x03F3, 0x03F3}, {0x0529, 0x0529},
        {0x052B, 0x052B}, {0x052D, 0x052D}, {0x052F, 0x052F}, {0x0587, 0x0587}, {0x10D0, 0x10FA},
        {0x10FD, 0x10FF}, {0x13F8, 0x13FD}, {0x1C80, 0x1C88}, {0x1D8E, 0x1D8E}, {0x1E96, 0x1E9A},
        {0x1F50, 0x1F50}, {0x1F52, 0x1F52}, {0x1F54, 0x1F54}, {0x1F56, 0x1F56}, {0x1F80, 0x1FAF},
        {0x1FB2, 0x1FB4}, {0x1FB6, 0x1FB7}, {0x1FBC, 0x1FBC}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FC7},
        {0x1FCC, 0x1FCC}, {0x1FD2, 0x1FD3}, {0x1FD6, 0x1FD7}, {0x1FE2, 0x1FE4}, {0x1FE6, 0x1FE7},
        {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FF7}, {0x1FFC, 0x1FFC}, {0x2C5F, 0x2C5F}, {0xA699, 0xA699},
        {0xA69B, 0xA69B}, {0xA794, 0xA794}, {0xA797, 0xA797}, {0xA799, 0xA799}, {0xA79B, 0xA79B},
        {0xA79D, 0xA79D}, {0xA79F, 0xA79F}, {0xA7B5, 0xA7B5}, {0xA7B7, 0xA7B7}, {0xA7B9, 0xA7B9},
        {0xA7BB, 0xA7BB}, {0xA7BD, 0xA7BD}, {0xA7BF, 0xA7BF}, {0xA7C1, 0xA7C1}, {0xA7C3, 0xA7C3},
        {0xA7C8, 0xA7C8}, {0xA7CA, 0xA7CA}, {0xA7D1, 0xA7D1}, {0xA7D7, 0xA7D7}, {0xA7D9, 0xA7D9},
        {0xA7F6, 0xA7F6}, {0xAB53, 0xAB53}, {0xAB70, 0xABBF}, {0xFB00, 0xFB06}, {0xFB13, 0xFB17},
        {0x104D8, 0x104FB}, {0x10597, 0x105A1}, {0x105A3, 0x105B1},
        {0x105B3, 0x105B9}, {0x105BB, 0x105BC}, {0x10CC0, 0x10CF2}, {0x118C0, 0x118DF},
        {0x16E60, 0x16E7F}, {0x1E922, 0x1E943},
    };
    return ranges;
}

QStringList substringIndexTriggers(const TableDef& table)
{
    const QString n = substringIndexName(table.name);
    return {n + QStringLiteral("_insert"), n + QStringLiteral("_delete"), n + QStringLiteral("_update")};
}

namespace {

// The mark of a row with an unfolded letter in any of its substring fields, as an
// expression over the row `row` ("new.", "old." or nothing). The first test is
// cheap and lets ASCII and Cyrillic texts through at once.
QString unfoldedMark(const TableDef& table, const QString& row)
{
    // In SQL, text joined to NULL is NULL, so without ifnull one empty field would hide an
    // unfolded letter in another.
    QStringList parts;
    for (const QString& f : table.substringFields)
        parts << QStringLiteral("ifnull(%1%2, '')").arg(row, f);
    const QString all = parts.join(QStringLiteral(" || "));
    QString set;
    // Builds the inside of a GLOB character class: U+FB00 to U+FB06 goes in as a range with a
    // dash, U+00DF as the letter alone.
    for (const auto& [first, last] : unfoldedLetters()) {
        set += QString::fromUcs4(&first, 1);
        if (last != first)
            set += QLatin1Char('-') + QString::fromUcs4(&last, 1);
    }
    // The first GLOB asks for a character outside space to ~ and U+0400 to U+045F, the second for
    // one from the list. "Straße" passes both and is marked; "Мука" fails the first. Without an
    // ELSE, an unmarked row gets NULL.
    return QStringLiteral("CASE WHEN %1 GLOB '*[^ -~%2-%3]*' AND %1 GLOB '*[%4]*' THEN '%5' END")
        .arg(all, QString(QChar(0x400)), QString(QChar(0x45f)), set, QLatin1String(kUnfoldedMark));
}

} // namespace

QString substringIndexBuildName(const QString& table)
{
    return substringIndexName(table) + QStringLiteral("_build");
}

namespace {

// The mark comes last, in the same order as substringIndexValues(); the two lists are paired by
// position in every INSERT.
QString substringIndexColumns(const TableDef& table)
{
    return table.substringFields.join(QStringLiteral(", ")) + QStringLiteral(", ") + QLatin1String(kUnfoldedColumn);
}

// The indexed values of the row `row` ("new.", "old." or nothing).
QString substringIndexValues(const TableDef& table, const QString& row)
{
    QStringList v;
    for (const QString& f : table.substringFields)
        v << row + f;
    return v.join(QStringLiteral(", ")) + QStringLiteral(", ") + unfoldedMark(table, row);
}

} // namespace

// The table's first field becomes the index's rowid, so a match leads straight back to its row.
// `tail` is appended directly after the table name and must bring its own leading space.
QString substringIndexFill(const TableDef& table, const QString& tail)
{
    return QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT %3, %4 FROM %5%6")
        .arg(substringIndexName(table.name), substringIndexColumns(table), table.fields.first().name,
             substringIndexValues(table, QString()), table.name, tail);
}

QStringList substringIndexStatements(const TableDef& table, bool building)
{
    if (table.substringFields.isEmpty())
        return {};
    const QString name = substringIndexName(table.name);
    const QString key = table.fields.first().name;
    const QStringList fields = table.substringFields;
    const QString cols = substringIndexColumns(table);
    // While the index is built, a row counts once the build has passed its key; the
    // build takes the rows after it as they are when it reaches them.
    const QString build = substringIndexBuildName(table.name);
    // With upto at 100, a write to row 80 reaches the index, while one to row 150 is left for the
    // build, which will read that row as it then stands. Were row 150 removed from the index now,
    // it would be removed without having been indexed.
    auto passed = [&](const char* row) {
        return building ? QStringLiteral(" WHERE %1.%2 <= (SELECT upto FROM %3)").arg(QLatin1String(row), key, build)
                        : QString();
    };
    // Contentless: the texts stay in the table alone; a removal names what was
    // indexed, which the old row gives.
    auto row = [&](const char* which, const QString& first) {
        // The condition needs a SELECT, as VALUES can't carry a WHERE.
        const QString values = first + QStringLiteral(", ")
                               + substringIndexValues(table, QLatin1String(which) + QLatin1Char('.'));
        return building ? QStringLiteral("SELECT %1%2").arg(values, passed(which))
                        : QStringLiteral("VALUES (%1)").arg(values);
    };
    const QString add = QStringLiteral("INSERT INTO %1 (rowid, %2) %3;")
                            .arg(name, cols, row("new", QStringLiteral("new.") + key));
    // FTS5 takes a 'delete' in the column named after the table as a command, not a row. The
    // values must equal those indexed, mark included, or the index goes out of step with its
    // contents; the mark is therefore worked out again from the old row.
    const QString take = QStringLiteral("INSERT INTO %1 (%1, rowid, %2) %3;")
                             .arg(name, cols, row("old", QStringLiteral("'delete', old.") + key));
    const QStringList trig = substringIndexTriggers(table);
    // While building, the second entry holds two statements in one string and starts upto at the
    // smallest 64-bit integer, below the keys in use, so the triggers pass no row yet. The key is
    // among the updated columns because it is the rowid: with upto at 100, moving row 80 to 150
    // removes it from the index and leaves 150 to the build.
    return {
        QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(%2, content='', tokenize='trigram')").arg(name, cols),
        building ? QStringLiteral("CREATE TABLE %1 (upto INTEGER); INSERT INTO %1 VALUES (-9223372036854775808)")
                       .arg(build)
                 : substringIndexFill(table, QString()),
        QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN %3 END").arg(trig[0], table.name, add),
        QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN %3 END").arg(trig[1], table.name, take),
        QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE OF %2, %3 ON %4 BEGIN %5 %6 END")
            .arg(trig[2], key, fields.join(QStringLiteral(", ")), table.name, take, add),
    };
}

} // namespace db

#include "platform/db/dialect.h"

#include "platform/db/database.h"
#include "platform/db/sql/passes.h"
#include "text/filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace db {

namespace {

class DatabaseCatalog : public sql::Catalog {
public:
    explicit DatabaseCatalog(Database& db) : db_(db), known_(Database::tableNames()) {}
    bool usable(const QString& table) const override
    {
        if (!known_.contains(table, Qt::CaseInsensitive))
            return false;
        db_.fields(table); // a missing or unusable table fails here, naming its file
        return true;
    }
    const FieldDef* field(const QString& table, const QString& column) const override
    {
        return db_.field(table, column);
    }
    QStringList substringFields(const QString& table) const override
    {
        // A file the program could not complete (read-only), or whose index is
        // still being built, searches by a scan.
        const TableDef* def = db_.schema().table(table);
        if (!def || def->substringFields.isEmpty() || !db_.hasTable(substringIndexName(def->name))
            || db_.hasTable(substringIndexBuildName(def->name)))
            return {};
        return def->substringFields;
    }
    bool narrows(const QString& table, const QString& match) const override
    {
        // A scan reads rows/m rows for each of m matches in its screen; the index
        // hands over all m. They cost alike near the square root of the rows.
        Statement size = db_.prepare(QStringLiteral("SELECT max(rowid) FROM %1").arg(table), true);
        const double rows = size.step() ? double(size.columnInt64(0)) : 0;
        const qint64 limit = std::max<qint64>(64, qint64(std::sqrt(4 * rows)));
        const QString index = substringIndexName(table);
        Statement found = db_.prepare(
            QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 WHERE %1 MATCH ?1 LIMIT ?2)").arg(index), true);
        found.bindText(1, match).bindInt64(2, limit);
        return found.step() && found.columnInt64(0) < limit;
    }

private:
    Database& db_;
    QStringList known_;
};

} // namespace

QString translateSql(const QString& sql, Database& db, bool substringIndex)
{
    sql::Rewrite r(sql);
    const sql::ColumnRefs refs = sql::resolveColumns(r.t, DatabaseCatalog(db));
    if (refs.from.isEmpty())
        return sql;
    sql::isoDates(r, refs);
    sql::collateTextSorts(r, refs, QLatin1String(kTextCollation));
    // Before the qualifiers go into the column names it reads.
    if (substringIndex)
        sql::substringIndex(r, refs, DatabaseCatalog(db));
    sql::qualifySharedColumns(r, refs);
    return r.text();
}

QString roundSums(const QString& sql, int fraction)
{
    sql::Rewrite r(sql);
    sql::roundSums(r, fraction);
    return r.text();
}

namespace {

// Sort weights of the text collation: other signs, then digits, Latin letters and
// Cyrillic letters in alphabet order. Letter case, Ё against Е and marks on Latin
// letters count only between texts that are otherwise equal (small before capital,
// plain before marked), and after them the bytes, so that the order is total.
constexpr quint32 kDigits = 0x200000;
// The groups lie far enough apart not to overlap. A character that is no letter or digit weighs
// its own code point, which stays below kDigits, and even the largest code point added to
// kOtherLetters still fits under kPrimary.
constexpr quint32 kLatin = 0x300000;
constexpr quint32 kCyrillic = 0x400000;
constexpr quint32 kOtherLetters = 0x500000;
constexpr quint32 kPrimary = 0xffffff;
// Both flags lie above the 24 bits of kPrimary, so masking removes them. The mark outweighs the
// capital, which gives the order е, Е, ё, Ё among otherwise equal texts.
constexpr quint32 kCapital = 1u << 24;
constexpr quint32 kMarked = 2u << 24;
// Code points below this get their weight from the table, the basic Cyrillic block included; the
// others are computed each time.
constexpr char32_t kTableSize = 0x500;

// Letters that differ only in case share the low 24 bits: б weighs 0x400001 and Б 0x1400001. That
// is what lets the first comparison ignore case.
quint32 computeWeight(char32_t cp)
{
    if (cp >= '0' && cp <= '9')
        return kDigits + (cp - '0');
    if (cp > 0x10ffff || !QChar::isLetter(cp))
        return cp;
    const char32_t lower = QChar::toLower(cp);
    const quint32 capital = lower != cp ? kCapital : 0;
    if (lower >= 'a' && lower <= 'z')
        return (kLatin + (lower - 'a')) | capital;
    // ё takes the place of е, 0x400005, plus the mark. Its own code point lies after я and would
    // sort it there.
    if (lower == 0x451) // ё
        return (kCyrillic + (0x435 - 0x430)) | kMarked | capital;
    if (lower >= 0x430 && lower <= 0x44f) // а to я, in alphabet order already
        return (kCyrillic + (lower - 0x430)) | capital;
    // A marked letter is filed under its base: é decomposes to e and an accent, so it weighs as a
    // marked e. A letter without such a decomposition, like ø, goes on to the other letters.
    if (lower >= 0xc0 && lower < 0x250) {
        const QString base = QChar::decomposition(lower);
        if (!base.isEmpty() && base.at(0) >= QLatin1Char('a') && base.at(0) <= QLatin1Char('z'))
            return (kLatin + (base.at(0).unicode() - 'a')) | kMarked | capital;
    }
    // The remaining Cyrillic letters follow я: the added 0x100 and the code point itself put them
    // well above the 32 places of the alphabet.
    if (lower >= 0x400 && lower < 0x530)
        return (kCyrillic + 0x100 + lower) | capital;
    return (kOtherLetters + QChar::toCaseFolded(cp)) | capital;
}

// Built at the first call. The language makes the initialisation of a local static safe between
// threads, so comparisons on several connections can share the table.
const quint32* weightTable()
{
    static const auto table = [] {
        std::array<quint32, kTableSize> w{};
        for (char32_t c = 0; c < kTableSize; ++c)
            w[c] = computeWeight(c);
        return w;
    }();
    return table.data();
}

// The next code point of UTF-8 text; a stray byte stands for itself.
char32_t nextCodePoint(const unsigned char*& p, const unsigned char* end)
{
    // Needs at least one byte to read, and moves past it at once. Every early return below
    // therefore consumes exactly one byte, so a caller's loop advances even on broken text.
    const unsigned char c = *p++;
    if (c < 0x80)
        return c;
    int more = 0;
    char32_t cp = 0;
    if ((c & 0xe0) == 0xc0) {
        more = 1;
        cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        more = 2;
        cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        more = 3;
        cp = c & 0x07;
    } else {
        return c;
    }
    if (end - p < more)
        return c;
    for (int i = 0; i < more; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return c;
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    // The pointer skips the continuation bytes only after all of them have been checked; otherwise
    // a damaged sequence would swallow the character after it.
    p += more;
    return cp;
}

quint32 nextWeight(const quint32* table, const unsigned char*& p, const unsigned char* end)
{
    if (*p < 0x80)
        return table[*p++];
    // Two bytes (Cyrillic among them), the common case after ASCII.
    if (*p >= 0xc2 && *p < 0xe0 && end - p >= 2 && (p[1] & 0xc0) == 0x80) {
        // For Б, bytes D0 91, this gives 0x10 << 6 | 0x11 = 0x411.
        const char32_t cp = (char32_t(p[0] & 0x1f) << 6) | (p[1] & 0x3f);
        p += 2;
        return cp < kTableSize ? table[cp] : computeWeight(cp);
    }
    const char32_t cp = nextCodePoint(p, end);
    return cp < kTableSize ? table[cp] : computeWeight(cp);
}

// Compares by the letters (mask kPrimary), or by the whole weights. Aligned, as
// textCollation is.
[[gnu::aligned(32)]] int compareWeights(const void* a, int na, const void* b, int nb, quint32 mask)
{
    const quint32* table = weightTable();
    const auto* pa = static_cast<const unsigned char*>(a);
    const auto* pb = static_cast<const unsigned char*>(b);
    const unsigned char* ea = pa + na;
    const unsigned char* eb = pb + nb;
    while (pa < ea && pb < eb) {
        const quint32 wa = nextWeight(table, pa, ea) & mask;
        const quint32 wb = nextWeight(table, pb, eb) & mask;
        if (wa != wb)
            return wa < wb ? -1 : 1;
    }
    if (pa < ea || pb < eb)
        return pa < ea ? 1 : -1;
    return 0;
}

} // namespace

// A sort by a text column runs this for every comparison: where its loops' jumps
// fall against 32-byte lines makes a tenth of a list's refresh (some processors
// fetch a jump across a line slowly). Aligned, other code moving leaves it be.
[[gnu::aligned(32)]] int textCollation(void*, int na, const void* a, int nb, const void* b)
{
    // A common beginning weighs the same on both sides: start at the character in
    // which the bytes first differ (list texts often share long beginnings).
    const auto* ua = static_cast<const unsigned char*>(a);
    const auto* ub = static_cast<const unsigned char*>(b);
    const int n = std::min(na, nb);
    int k = 0;
    while (k < n && ua[k] == ub[k])
        ++k;
    if (k == na && k == nb)
        return 0;
    auto inside = [](const unsigned char* t, int len, int i) {
        return i < len && (t[i] & 0xc0) == 0x80;
    };
    while (k > 0 && (inside(ua, na, k) || inside(ub, nb, k)))
        --k;
    if (const int c = compareWeights(ua + k, na - k, ub + k, nb - k, kPrimary))
        return c;
    if (const int c = compareWeights(ua + k, na - k, ub + k, nb - k, ~0u))
        return c;
    const int c = std::memcmp(a, b, size_t(std::min(na, nb)));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

// Negative, zero or positive, as the collation answers for the same texts in UTF-8; zero only when
// they are identical.
int compareText(const QString& a, const QString& b)
{
    const QByteArray ua = a.toUtf8(), ub = b.toUtf8();
    return textCollation(nullptr, int(ua.size()), ua.constData(), int(ub.size()), ub.constData());
}

QString resultColumnName(const QString& sqliteName)
{
    // One aggregate over one column, a qualified one or "*": the function's name in
    // capitals and the column's without its table.
    const sql::Tokens t = sql::tokenize(sqliteName);
    auto next = [&](int i) {
        do
            ++i;
        while (i < t.size() && t[i].kind == sql::Kind::Space);
        return i < t.size() ? i : -1;
    };
    // Letters, digits and "_" of ASCII: what a column of ours is named with.
    auto plain = [](const QString& name) {
        return !name.isEmpty() && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
            return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'_');
        });
    };
    const int fn = next(-1);
    if (fn < 0 || t[fn].kind != sql::Kind::Word)
        return sqliteName;
    static const QStringList aggregates = {QStringLiteral("sum"), QStringLiteral("count"), QStringLiteral("avg"),
                                           QStringLiteral("min"), QStringLiteral("max")};
    if (!aggregates.contains(t[fn].text.toLower()))
        return sqliteName;
    const int open = next(fn);
    if (open < 0 || !t[open].isOp("("))
        return sqliteName;
    int i = next(open);
    if (i >= 0 && t[i].is("distinct") && i + 1 < t.size() && t[i + 1].kind == sql::Kind::Space) {
        const int after = next(i);
        if (after >= 0 && !t[after].isOp(")"))
            i = after;
    }
    // A table before the column.
    if (i >= 0 && t[i].isName()) {
        const int dot = next(i);
        if (dot >= 0 && t[dot].isOp(".")) {
            i = next(dot);
        }
    }
    if (i < 0)
        return sqliteName;
    QString column;
    if (t[i].isOp("*"))
        column = t[i].text;
    else if ((t[i].isName() || t[i].kind == sql::Kind::Number) && plain(t[i].name()))
        column = t[i].name();
    else
        return sqliteName;
    const int close = next(i);
    if (close < 0 || !t[close].isOp(")") || next(close) >= 0)
        return sqliteName;
    return t[fn].text.toUpper() + QStringLiteral(" OF ") + column;
}

} // namespace db

#include "platform/db/dialect.h"

#include "platform/db/database.h"
#include "platform/db/sql/passes.h"
#include "platform/db/sqlite_engine.h"
#include "text/filters.h"

#include <QRegularExpression>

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
constexpr quint32 kLatin = 0x300000;
constexpr quint32 kCyrillic = 0x400000;
constexpr quint32 kOtherLetters = 0x500000;
constexpr quint32 kPrimary = 0xffffff;
constexpr quint32 kCapital = 1u << 24;
constexpr quint32 kMarked = 2u << 24;
constexpr char32_t kTableSize = 0x500;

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
    if (lower == 0x451) // ё
        return (kCyrillic + (0x435 - 0x430)) | kMarked | capital;
    if (lower >= 0x430 && lower <= 0x44f) // а to я, in alphabet order already
        return (kCyrillic + (lower - 0x430)) | capital;
    if (lower >= 0xc0 && lower < 0x250) {
        const QString base = QChar::decomposition(lower);
        if (!base.isEmpty() && base.at(0) >= QLatin1Char('a') && base.at(0) <= QLatin1Char('z'))
            return (kLatin + (base.at(0).unicode() - 'a')) | kMarked | capital;
    }
    if (lower >= 0x400 && lower < 0x530)
        return (kCyrillic + 0x100 + lower) | capital;
    return (kOtherLetters + QChar::toCaseFolded(cp)) | capital;
}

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
    p += more;
    return cp;
}

quint32 nextWeight(const quint32* table, const unsigned char*& p, const unsigned char* end)
{
    if (*p < 0x80)
        return table[*p++];
    // Two bytes (Cyrillic among them), the common case after ASCII.
    if (*p >= 0xc2 && *p < 0xe0 && end - p >= 2 && (p[1] & 0xc0) == 0x80) {
        const char32_t cp = (char32_t(p[0] & 0x1f) << 6) | (p[1] & 0x3f);
        p += 2;
        return cp < kTableSize ? table[cp] : computeWeight(cp);
    }
    const char32_t cp = nextCodePoint(p, end);
    return cp < kTableSize ? table[cp] : computeWeight(cp);
}

// Compares by the letters (mask kPrimary), or by the whole weights.
int compareWeights(const void* a, int na, const void* b, int nb, quint32 mask)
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

int textCollation(void*, int na, const void* a, int nb, const void* b)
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

// RoundToFraction of the shared helpers, for sums the engine computes. The fraction
// comes from Query::setRoundedSums, an int.
void roundFraction(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const long double x = sqlite3_value_double(argv[0]);
    const int n = static_cast<int>(sqlite3_value_int64(argv[1]));
    sqlite3_result_double(ctx, static_cast<double>(RoundToFraction(n, x)));
}

// ASCII and the Cyrillic block U+0400-U+045F are mapped byte by byte (every such
// letter keeps its two-byte length); a text with anything else, invalid UTF-8
// included, goes whole through Unicode case mapping, so that results never differ.
// Writes n bytes to out, or answers false for the fallback.
template <bool Upper>
bool mapDirect(const unsigned char* p, int n, unsigned char* out)
{
    for (int i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (Upper)
                out[i] = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
            else
                out[i] = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
            continue;
        }
        if (i + 1 >= n)
            return false;
        const unsigned char d = p[i + 1];
        // D0 80-BF: U+0400-U+043F; D1 80-9F: U+0440-U+045F.
        if (!((c == 0xd0 && d >= 0x80 && d <= 0xbf) || (c == 0xd1 && d >= 0x80 && d <= 0x9f)))
            return false;
        char32_t cp = (char32_t(c & 0x1f) << 6) | (d & 0x3f);
        if (Upper) {
            if (cp >= 0x430 && cp <= 0x44f)
                cp -= 0x20; // а-я
            else if (cp >= 0x450)
                cp -= 0x50; // ѐ-џ, ё among them
        } else {
            if (cp >= 0x410 && cp <= 0x42f)
                cp += 0x20; // А-Я
            else if (cp < 0x410)
                cp += 0x50; // Ѐ-Џ, Ё among them
        }
        out[i] = static_cast<unsigned char>(0xc0 | (cp >> 6));
        out[i + 1] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
        ++i;
    }
    return true;
}

template <bool Upper>
void caseFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* p = sqlite3_value_text(argv[0]);
    const int n = sqlite3_value_bytes(argv[0]);
    auto* out = static_cast<unsigned char*>(sqlite3_malloc(n + 1));
    if (!out) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    if (mapDirect<Upper>(p, n, out)) {
        out[n] = 0;
        sqlite3_result_text(ctx, reinterpret_cast<const char*>(out), n, sqlite3_free);
        return;
    }
    sqlite3_free(out);
    const QString s = QString::fromUtf8(reinterpret_cast<const char*>(p), n);
    const QByteArray mapped = (Upper ? s.toUpper() : s.toLower()).toUtf8();
    sqlite3_result_text(ctx, mapped.constData(), int(mapped.size()), SQLITE_TRANSIENT);
}

// The library's memory statistics take one process-wide lock on every allocation:
// a list read while its count runs on another thread spent more time waiting for
// it than reading. Nothing here asks for the statistics. It must be set before
// the library's first use, so before main().
[[maybe_unused]] const bool kStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

} // namespace

void registerDialect(sqlite3* h)
{
    // SQLite's own upper() knows only ASCII letters.
    sqlite3_create_function_v2(h, "upper", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, caseFunc<true>,
                               nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(h, "lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, caseFunc<false>,
                               nullptr, nullptr, nullptr);
    sqlite3_exec(h, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
    sqlite3_create_collation_v2(h, kTextCollation, SQLITE_UTF8, nullptr, textCollation, nullptr);
    sqlite3_create_function_v2(h, "round_fraction", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               roundFraction, nullptr, nullptr, nullptr);
}

int compareText(const QString& a, const QString& b)
{
    const QByteArray ua = a.toUtf8(), ub = b.toUtf8();
    return textCollation(nullptr, int(ua.size()), ua.constData(), int(ub.size()), ub.constData());
}

QString resultColumnName(const QString& sqliteName)
{
    static const QRegularExpression agg(
        QStringLiteral("^\\s*(sum|count|avg|min|max)\\s*\\(\\s*(?:distinct\\s+)?(?:[\\w\"]+\\s*\\.\\s*)?\"?([\\w*]+)\"?\\s*\\)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = agg.match(sqliteName);
    if (m.hasMatch())
        return m.captured(1).toUpper() + QStringLiteral(" OF ") + m.captured(2);
    return sqliteName;
}

} // namespace db

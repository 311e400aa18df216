#include "platform/db/sqlite/functions.h"

#include "platform/db/dialect.h"
#include "text/filters.h"

#include <QByteArray>
#include <QString>

namespace db {

namespace {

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

// A name filter runs it on every row: aligned, so that its loop's jumps fall on
// 32-byte lines the same way wherever other code moves it (as textCollation).
template <bool Upper>
[[gnu::aligned(32)]] void caseFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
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

} // namespace db

// One two-table commit (every item's balance moved, a receipt for each) through the
// engine, killed by SIGKILL at the Nth sync or delete that SQLite asks of the file
// system. Without N (or past the last) it finishes and prints how many there were.
#include "platform/db/database.h"
#include "store/tables.h"
#include "../support/host.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The VFS that does the real work. main looks it up before the shim becomes the default; looked up
// afterwards it would be the shim itself, and shimOpen would call itself without end.
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_shim;
int g_calls = 0;
// Zero never matches, because hit raises the counter to at least 1 before comparing, so a run
// without N goes to its end.
int g_killAt = 0;

// Called before the real operation: with N = 3, two syncs or deletes have been passed on and the
// third has not happened at all.
void hit()
{
    if (++g_calls == g_killAt)
        support::killSelf();
}

// SQLite allocates szOsFile bytes for each file and knows only the sqlite3_file at their start, so
// base must stay the first member for the casts to hold. real is a separate allocation, owned from
// shimOpen to shimClose.
struct ShimFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real(sqlite3_file* f)
{
    return reinterpret_cast<ShimFile*>(f)->real;
}

int shimClose(sqlite3_file* f)
{
    const int rc = real(f)->pMethods->xClose(real(f));
    sqlite3_free(real(f));
    return rc;
}
int shimRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o)
{
    return real(f)->pMethods->xRead(real(f), b, n, o);
}
int shimWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
{
    return real(f)->pMethods->xWrite(real(f), b, n, o);
}
int shimTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    return real(f)->pMethods->xTruncate(real(f), size);
}
int shimSync(sqlite3_file* f, int flags)
{
    hit();
    return real(f)->pMethods->xSync(real(f), flags);
}
int shimFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return real(f)->pMethods->xFileSize(real(f), size);
}
int shimLock(sqlite3_file* f, int l)
{
    return real(f)->pMethods->xLock(real(f), l);
}
int shimUnlock(sqlite3_file* f, int l)
{
    return real(f)->pMethods->xUnlock(real(f), l);
}
int shimCheckReserved(sqlite3_file* f, int* out)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int shimFileControl(sqlite3_file* f, int op, void* arg)
{
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int shimSectorSize(sqlite3_file* f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}
int shimDevice(sqlite3_file* f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

// Version 1 tells SQLite there are no shared-memory or mapping methods, so the null entries are
// not called and file contents go through shimRead and shimWrite.
const sqlite3_io_methods kMethods = {1,
                                     shimClose,
                                     shimRead,
                                     shimWrite,
                                     shimTruncate,
                                     shimSync,
                                     shimFileSize,
                                     shimLock,
                                     shimUnlock,
                                     shimCheckReserved,
                                     shimFileControl,
                                     shimSectorSize,
                                     shimDevice,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

int shimOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    auto* s = reinterpret_cast<ShimFile*>(f);
    // SQLite calls xClose even after a failed open if pMethods is set. Null here keeps it from
    // closing a file whose real handle was never allocated.
    s->base.pMethods = nullptr;
    s->real = static_cast<sqlite3_file*>(sqlite3_malloc(g_real->szOsFile));
    if (!s->real)
        return SQLITE_NOMEM;
    s->real->pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, s->real, flags, outFlags);
    // A real open that left no methods needs no close, so its memory is freed here. One that set
    // them, even with an error in rc, gets kMethods below and is freed by shimClose.
    if (s->real->pMethods == nullptr) {
        sqlite3_free(s->real);
        return rc;
    }
    s->base.pMethods = &kMethods;
    return rc;
}

int shimDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    hit();
    return g_real->xDelete(g_real, name, syncDir);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    g_killAt = argc > 2 ? std::atoi(argv[2]) : 0;
    g_real = sqlite3_vfs_find(nullptr);
    // The copy keeps the real VFS's pAppData and remaining functions, so only opening and deleting
    // are replaced.
    g_shim = *g_real;
    g_shim.zName = "killshim";
    g_shim.szOsFile = sizeof(ShimFile);
    g_shim.xOpen = shimOpen;
    g_shim.xDelete = shimDelete;
    sqlite3_vfs_register(&g_shim, 1);
    try {
        db::Database& db = db::Database::instance();
        store::declareTables();
        db.setDirectory(QString::fromLocal8Bit(argv[1]));
        db.connect();
        g_calls = 0; // only the commit's own calls count
        db.begin();
        // The 5 added here equals the Kolvo of each receipt below, so a move without its receipt,
        // or the reverse, shows when the two tables are compared.
        db.execRaw(QStringLiteral("UPDATE nomen_db.nomen SET Ostatok = Ostatok + 5"));
        db.execRaw(QStringLiteral("INSERT INTO prihod_db.prihod (Nomen_id, DayPR, Kolvo, Ot) "
                                  "SELECT Id, '2024-05-01', 5, 'move' FROM nomen_db.nomen"));
        // Its triggers write the kept office balance in the same transaction.
        db.execRaw(QStringLiteral("INSERT INTO rashod_db.rashod (Nomen_id, Typ, DayR, Kolvo, "
                                  "Office, Otchet) SELECT Id, 'шт', '2024-05-01', 2, 'move', "
                                  "'РАСХОД' FROM nomen_db.nomen"));
        db.commit();
        db.closeAll();
    } catch (const db::Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    // Printed after closeAll, so any sync or delete made while closing is counted too.
    std::printf("%d\n", g_calls);
    return 0;
}

#pragma once
#include <QString>

// Creates every window of the program once, in its fixed order, the main window
// first; the list windows open their first queries on the way, so a missing table
// ends here with db::Error. Windows created before a failure are destroyed again.
void CreateForms();
// Destroys the windows in the reverse order (at the end of the run, and in tests).
void DestroyForms();

// Takes the data directory for this process before anything reads or writes it,
// so that a second program is refused at start rather than at its first write.
// The lock (on the directory itself) lasts until the process ends; a holder gets
// a few seconds to end first (the backup restarts the program that way). Returns
// why it cannot be taken; empty when taken.
// On a server (`shared`) copies share it: only the directory's own tables need it whole.
QString LockDataDirectory(const QString& dir, bool shared = false);
// Completes or undoes a restore from an archive that was cut off in `dir` (the
// lock held, before any table is opened), and clears what killed backups and
// restores left there. `message` says what was done (empty: nothing to do);
// `failed`: neither could be done, and the tables must not be used.
struct RestoreOutcome {
    bool failed = false;
    QString message;
};
RestoreOutcome FinishInterruptedRestore(const QString& dir);
// Why the table files of `dir` cannot be used (missing, truncated, not a database,
// another version), one line per file; empty when all can. Reads only.
QString CheckTables(const QString& dir);
// Starts the quick check of every table (off the interface thread, as it reads
// whole files; small tables are checked whole, large ones whole afterwards); a
// damaged table is named in an error message when the check ends, and nothing
// writes to it for the rest of the run; indexes out of step with their rows are
// rebuilt and the user is told so. Call it after CheckTables.
void StartTableChecks();

#pragma once
#include <QString>
#include <QStringList>

// Replacing several files of a directory by new ones as one step. The new files
// wait, complete and on disk, in a staging folder inside the directory; a small
// record in the directory (written and synced before the first file moves) names
// the staging folder and the files. The old files step aside into the staging
// folder's ".old" and the new ones take their names; only then do the old ones go,
// and the record last. The record also holds what each new and old file holds (its
// size and a hash), so that whoever finds it next (the next start, the next
// restore) knows which file at a name is the new one and which the old one,
// whatever else went missing. It
// completes the step before anything reads the files, or, when a new file has gone
// missing, puts the old ones back; when neither can be done wholly it touches
// nothing and says so.
namespace proc {

extern const char* const kStagingPrefix; // ".mervano-restore-"
extern const char* const kSwitchRecord;  // the record's file name

// fsync of a file or a directory; false with errno set on failure.
bool syncPath(const QString& path);

// Which file a name holds: a rename keeps the mark, a copy or a rewrite does not.
struct FileMark {
    quint64 inode = 0;
    qint64 size = -1; // -1: no file
    qint64 mtimeNs = 0;
    bool isNull() const { return size < 0; }
    bool operator==(const FileMark&) const = default;
};
FileMark markOf(const QString& path);

struct SwitchResult {
    enum State {
        Placed, // the new files are in place; a non-empty `why` is a failed clean-up
                // after it, which the next start finishes
        Kept,   // the old files are in place: `why` says what failed
        Pending // neither wholly: the record stays for the next start to decide
    };
    State state = Kept;
    QString why;
};

// Moves `names` from the staging folder `stagingName` (a folder directly inside
// `dir`, holding every one of them, already synced) into `dir`; on a failure the
// old files are put back.
SwitchResult switchFiles(const QString& dir, const QString& stagingName, const QStringList& names);

struct Recovery {
    enum Kind {
        Nothing,   // no interrupted restore
        Discarded, // interrupted before any file moved: leftovers removed, data unchanged
        Finished,  // completed: the new files are in place
        Undone,    // the old files are back
        Failed     // neither could be done: `message` says why; nothing was removed
    };
    Kind kind = Nothing;
    QStringList files;
    QString message; // for the user; empty for Nothing
};

// Completes or undoes an interrupted switch in `dir` and removes staging folders
// that no switch needs any more. The caller must hold the directory's lock.
Recovery recoverInterruptedSwitch(const QString& dir);

// Removes the folders `prefix`* directly inside `dir` that no running job holds
// (a job holds the flock of its folder while it works).
void removeStaleFolders(const QString& dir, const QString& prefix);

// Holds the flock of a work folder for as long as it lives.
class FolderHold {
public:
    explicit FolderHold(const QString& path);
    ~FolderHold();
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

private:
    qintptr fd_ = -1;
};

} // namespace proc

#pragma once
#include <QString>

namespace proc {

// Takes the data directory for this process: an exclusive advisory lock on the
// directory itself, held until the process ends. A holder gets five seconds to
// let go first (the backup's restart starts the new program just before the old
// one ends). Returns why it cannot be taken; empty when taken (or already held).
//
// A child started while a LockHandOff of the same directory is alive shares its
// parent's lock instead of waiting for it: the backup window runs the archiver
// on the directory that the program itself holds.
//
// `shared`: the copies whose tables are on a server use the directory only for what
// is local (SQL.err, exports); they share the lock among themselves, and a copy
// working on the directory's own tables still excludes them and they it.
// `heldElsewhere`, when given, tells that another copy holds it (the caller may
// say so in its own words).
QString lockDataDirectory(const QString& dir, bool shared = false, bool* heldElsewhere = nullptr);

class LockHandOff {
public:
    explicit LockHandOff(const QString& dir);
    ~LockHandOff();
    LockHandOff(const LockHandOff&) = delete;
    LockHandOff& operator=(const LockHandOff&) = delete;

private:
    qintptr fd_ = -1; // a descriptor, or a Windows handle
    QByteArray previous_;
    bool hadPrevious_ = false;
};

} // namespace proc

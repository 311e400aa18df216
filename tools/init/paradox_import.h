#pragma once
#include <QString>

namespace init {

// mervano-init NEW_DIR --from-paradox OLD_DIR, and with `server` set (NEW_DIR
// empty) the same into the firm's database on that server: the three Paradox
// tables of OLD_DIR with their memos, the list files and (for a directory) the
// column-width files. OLD_DIR is only read. Prints what was brought and the items
// whose balance differs from their documents. Returns the exit status.
int fromParadox(const QString& newDir, const QString& server, const QString& oldDir);

} // namespace init

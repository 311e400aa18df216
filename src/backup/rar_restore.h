#pragma once
// Old backups made as RAR archives of a Paradox data directory: extracted with
// RAR's own unrar into a staging folder and converted into a new data directory.
#include <QString>

class TForm_packer;

namespace backup {

// By its signature, else by its ".rar" name.
bool isRarArchive(const QString& path);

struct Unrar {
    QString program;       // empty when no unrar that opens encrypted headers is installed
    bool freeOnly = false; // only unrar-free was found
};
// RAR's own unrar: "unrar-nonfree" or "unrar" beside this program or on PATH, but
// not Debian's unrar-free (which "unrar" may point to), as it cannot open archives
// whose names are encrypted, and every backup with a password has them so.
Unrar findUnrar();
// What to install, in Russian.
QString noUnrarMessage(bool freeOnly);

// The restore window's path for a RAR archive: into a new directory only, through
// the directory picker, then the questions about starting the copy that every
// restore into a new directory asks.
void restoreRarArchive(TForm_packer* window, const QString& archive, const QString& password);

} // namespace backup

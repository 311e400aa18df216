#pragma once
#include <QString>
#include <QStringList>

namespace archiver {

// One archiver command as the backup window writes it:
//   a <archive> <masks...> [-hp]
//   x <archive> [<masks...>] [<destination>/] [-o+] [-hp] [-pgdump]
// "-hp" means: the archive is encrypted and the password is the first line of
// standard input. A password written into the arguments is refused.
struct Request {
    enum class Command { Add, Extract };
    Command command = Command::Add;
    QString archive;
    QStringList masks;   // file-name patterns, letter case ignored; "*.*" = every file
    QString destination; // extract only; empty: the current directory
    bool encrypted = false;
    bool overwrite = false;
    // Extract: a server archive's dump comes out as it is (for a restore into a
    // server database) instead of as the tables and list files of a data directory.
    bool keepDump = false;
};

// Empty on success, else what is wrong with the arguments.
QString parseArguments(const QStringList& args, Request* out);

QString usage();

} // namespace archiver

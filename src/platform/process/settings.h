#pragma once
#include <QSettings>

// The user's own settings file (~/.config/mervano/mervano.conf): the archive
// password default, the data directory or server of the desktop start, the firm's
// name for slips and, on a server, the column widths.
namespace proc {

// For reading: a missing file is not made.
QSettings userSettings();

// For writing, by every writer. The file may hold the archive password, so a
// missing one (and each missing folder above it) is made readable by the user
// alone before anything is written, whatever the umask; the settings' rewrite keeps
// the mode of a file that exists, so a mode the user chose stays.
QSettings settingsForWriting();

} // namespace proc

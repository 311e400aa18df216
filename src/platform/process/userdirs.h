#pragma once
#include <QString>

namespace proc {

// The folder a first start offers for the data: where a user of this system looks
// for their own files (~/.local/share/mervano on Linux, Documents\Склад on Windows).
QString offeredDataDirectory();

// Whether a path in the home folder is shown short, as "~/...": a shell's habit
// that Linux users read and Windows users do not.
bool homeShownAsTilde();

// Whether the system's print dialog needs an installed printer to print at all:
// Windows' own dialog lists the installed printers only, where Qt's dialog on Linux
// can always write the document to a PDF file.
bool printDialogNeedsAPrinter();

} // namespace proc

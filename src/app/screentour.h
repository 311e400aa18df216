#pragma once
#include <QString>

// Pictures of every window for the user guide (scripts/screenshots). Only when the
// environment variable MERVANO_SCREENSHOTS names a directory: after start the
// program opens each window once through its own buttons and menu commands, saves
// a picture of it there as <window name>.png, closes it again without changing any
// data, and ends. Questions that come up on the way are answered as closed.
namespace screentour {

// The directory from MERVANO_SCREENSHOTS; empty when the tour is not wanted.
QString requestedDirectory();
// Queues the tour to run once the event loop runs; the program then ends with 0
// when every picture was saved, else 1.
void start(const QString& dir);

} // namespace screentour

#pragma once
#include <QString>

class QWidget;

namespace indexbuild {

// Fills the substring indexes that the data directory's table files still lack
// (an older directory, a build cut short) on a thread of its own, beside a small
// window that says how far it is; the program works meanwhile, its lists search
// by a scan until a table's index is complete. Nothing on a server or when every
// index is whole. Returns the window, or nullptr.
QWidget* start(const QString& dataDir, QWidget* parent);

} // namespace indexbuild

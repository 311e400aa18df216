#pragma once
#include <QString>

#include <functional>

namespace sheet {

// Shows a workbook file in the desktop's spreadsheet program. Without a display
// (platform "offscreen" or "minimal", no GUI application) nothing happens and the
// answer is false; the file stays where it is.
bool showInDesktop(const QString& filePath);

// Test seam: when set, every request goes here instead of the desktop.
using DesktopOpener = std::function<bool(const QString& filePath)>;
void setDesktopOpener(DesktopOpener opener);

} // namespace sheet

#pragma once

namespace ui {

// Puts the program's own accessible interfaces for labels and combo boxes before
// Qt's: a label is read as the text it shows (Qt reads an empty one as the title of
// the group box around it), and a combo box by its label, with its text as its value
// (Qt on Linux publishes the text as the name). Needs the application object; the
// first window calls it, later calls do nothing.
void installAccessibility();

} // namespace ui

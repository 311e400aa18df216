#pragma once

class QAbstractItemView;

namespace ui {

// Puts the program's own accessible interfaces for labels and combo boxes before
// Qt's: a label is read as the text it shows (Qt reads an empty one as the title of
// the group box around it), and a combo box by its label, with its text as its value
// (Qt on Linux publishes the text as the name). Needs the application object; the
// first window calls it, later calls do nothing.
void installAccessibility();

// A row selected without becoming current (a screen reader's Toggle on a cell)
// becomes current, as a click on it makes it. Clicks and keys move the current row
// before they select, so they are not changed.
void currentFollowsSelection(QAbstractItemView* view);

} // namespace ui

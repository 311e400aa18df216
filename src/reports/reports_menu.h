#pragma once

class QMenu;
class QMenuBar;

namespace reports {

// The "отчёты" menu of a list window: made at the right end of its menu bar on
// first use, so the window's own menus keep their places and keys.
QMenu* reportsMenu(QMenuBar* bar);

} // namespace reports

#pragma once
class QApplication;
class QCoreApplication;
class QLocale;

namespace ui {

// Numbers and dates follow the user's locale; with no locale chosen (C or POSIX)
// the program uses Russian conventions, as its interface is Russian. Numbers never
// carry group separators. Code reads the result through QLocale() (the default),
// never QLocale::system().
QLocale programLocale(const QLocale& system);
// Sets QLocale::setDefault(programLocale(QLocale::system())).
void applyLocaleRule();

// Loads Qt's own Russian translations (standard buttons, dialogs, context menus)
// from the system's Qt translations; returns false when none were found.
bool installQtTranslations(QCoreApplication& app);

} // namespace ui

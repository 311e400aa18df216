#pragma once
// What the window benchmarks share: the program pointed at a data directory as its
// start-up points it, and every message a window would show kept, to be reported.
#include "platform/db/database.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"

#include <QDir>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace bench {

// The program's locale, its tables in `dir`, and `dir` the working directory (side
// files lie there).
inline void useDirectory(const QString& dir)
{
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    db::Database::instance().setDirectory(dir);
    QDir::setCurrent(dir);
}

// Every message answered with its default; its text added to `shown`.
inline void keepMessages(QStringList& shown)
{
    ui::dlg::setSeam([&shown](const ui::dlg::Request& r) {
        shown << r.text;
        return ui::dlg::Answer{};
    });
}

} // namespace bench

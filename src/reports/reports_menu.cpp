#include "reports/reports_menu.h"

#include <QMenu>
#include <QMenuBar>

namespace reports {

QMenu* reportsMenu(QMenuBar* bar)
{
    const QString name = QStringLiteral("N_reports");
    if (auto* existing = bar->findChild<QMenu*>(name, Qt::FindDirectChildrenOnly))
        return existing;
    QMenu* menu = bar->addMenu(QStringLiteral("отчёты"));
    menu->setObjectName(name);
    return menu;
}

} // namespace reports

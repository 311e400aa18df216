#pragma once
// Driving a list window: its typing timer, its grid's column titles, the ids it lists.
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QList>
#include <QPoint>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace test {

// Fires the typing timer as its tick would.
inline void fire(QTimer* t)
{
    QVERIFY(t->isActive());
    QMetaObject::invokeMethod(t, "timeout");
}

// Shows the window as the active one, so that focus moves deliver their events.
inline void activate(QWidget* w)
{
    w->show();
    QApplication::setActiveWindow(w);
    w->activateWindow();
}

inline QPoint titleCentre(QHeaderView* h, int col)
{
    return QPoint(h->sectionViewportPosition(col) + h->sectionSize(col) / 2, h->height() / 2);
}

inline QPoint titleCentre(ui::DBGrid* g, int col)
{
    return titleCentre(g->horizontalHeader(), col);
}

// The ids listed, in order.
inline QList<qint64> ids(db::Query* q)
{
    QList<qint64> out;
    if (!q->isActive())
        return out;
    const int col = q->fieldIndex(QStringLiteral("id"));
    for (int r = 0; r < q->recordCount(); ++r)
        out << q->valueAt(r, col).toLongLong();
    return out;
}

inline QSet<qint64> idSet(db::Query* q)
{
    const QList<qint64> l = ids(q);
    return QSet<qint64>(l.begin(), l.end());
}

} // namespace test

/*
 * Pushes a wait cursor on Qt's override stack and pops it on destruction, so nested instances
 * balance; without a QGuiApplication it does nothing.
 */
#include "platform/ui/hourglass.h"

#include <QCursor>
#include <QGuiApplication>

namespace ui {

namespace {
bool haveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }
} // namespace

Hourglass::Hourglass()
{
    if (haveGui())
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

Hourglass::~Hourglass()
{
    if (haveGui())
        QGuiApplication::restoreOverrideCursor();
}

} // namespace ui

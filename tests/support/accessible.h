#pragma once
// What a screen reader reads as a control's name: the accessible interface's name,
// which for a label without a name of its own is the text it shows.
#include <QAccessible>
#include <QString>
#include <QWidget>

namespace test {

inline QString accessibleName(QWidget* w)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

} // namespace test

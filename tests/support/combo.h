#pragma once
// The texts a combo box offers, in its order.
#include <QComboBox>
#include <QStringList>

namespace test {

inline QStringList comboItems(const QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

} // namespace test

#pragma once
// The item list as the editors' item picker: one showing in "select" mode.
#include <QString>
#include <QVariant>

#include <optional>

namespace catalogue {

struct PickedItem {
    qint64 id = 0;
    QString artikul;
    QString name;
    QString strana;
    QVariant ostatok; // empty when the item has no balance yet
};

struct ItemPick {
    QString mode;       // Label_P as the picker left it: "OK", "отмена", or still "select"
    bool onRow = false; // the item list stood on a row when it closed, however it closed
    // That row; none on an empty list, or when it could not be read (`error` says why).
    std::optional<PickedItem> row;
    QString error;

    // The user confirmed a row (Enter, double click, "OK"); "OK" on an empty list
    // confirms nothing.
    bool chosen() const { return mode == QStringLiteral("OK") && onRow; }
};

// Shows the item list modally as the picker, with `help` as its heading for this
// showing. The heading is put back however the showing ends, an exception included.
ItemPick PickItem(const QString& help);

} // namespace catalogue

#pragma once
// Walking every window of the program as a user meets them, for the sweeps over
// all windows' controls.
#include "platform/ui/form.h"
#include "support/dialog_script.h"
#include "support/modal_script.h"

#include <QApplication>
#include <QWidget>

#include <functional>

namespace support {

// "window:control", the control by its designer name or else its class.
inline QString controlName(QWidget* w)
{
    const QString n = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                : w->objectName();
    return w->window()->objectName() + QLatin1Char(':') + n;
}

// Shows each window in turn as the user would find it, runs `fn` on it, hides it.
// What the windows ask or open on the way is answered and closed unseen.
inline void forEachForm(const std::function<void(ui::Form*)>& fn)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<ui::Form*>(top);
        if (!form)
            continue;
        test::DialogScript quiet;
        test::ModalScript closeNested;
        form->show();
        QApplication::setActiveWindow(form);
        fn(form);
        form->hide();
    }
}

} // namespace support

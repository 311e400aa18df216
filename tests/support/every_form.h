#pragma once
// Walking every window of the program as a user meets them, for the sweeps over
// all windows' controls.
#include "app/startup.h"
#include "platform/ui/form.h"
#include "support/datadir.h"
#include "support/dialog_script.h"
#include "support/modal_script.h"

#include <QApplication>
#include <QWidget>

#include <functional>

namespace support {

// Every window of the program, created over the demo data that the real mervano-init
// (`initProgram`) makes, and destroyed before the data directory goes.
class DemoForms {
public:
    explicit DemoForms(const QString& initProgram) : data_(DataDir::Demo{initProgram})
    {
        CreateForms();
    }
    ~DemoForms() { DestroyForms(); }
    DemoForms(const DemoForms&) = delete;
    DemoForms& operator=(const DemoForms&) = delete;

    const DataDir& data() const { return data_; }

private:
    DataDir data_;
};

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

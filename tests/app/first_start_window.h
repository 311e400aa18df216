#pragma once
// The first-start window among the windows a modal script is shown.
#include "app/firststart.h"

#include <QtGlobal>

inline TForm_first_start* firstStart(ui::Form* f)
{
    auto* w = qobject_cast<TForm_first_start*>(f);
    if (!w)
        qWarning("a window other than the first-start window was shown");
    return w;
}

#pragma once
#include "platform/ui/form.h"

// The receipt editor.
class TF_prihod_edit : public ui::Form {
    Q_OBJECT
public:
    explicit TF_prihod_edit(QWidget* parent = nullptr);
};

extern TF_prihod_edit* F_prihod_edit;

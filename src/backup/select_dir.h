#pragma once
#include "platform/ui/form.h"

// The directory picker of the backup window.
class TForm_select_dir : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_select_dir(QWidget* parent = nullptr);
};

extern TForm_select_dir* Form_select_dir;

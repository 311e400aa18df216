#pragma once
#include "platform/ui/form.h"

// The backup window: packs the tables, archives the working directory and
// restores archives.
class TForm_packer : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_packer(QWidget* parent = nullptr);
};

extern TForm_packer* Form_packer;

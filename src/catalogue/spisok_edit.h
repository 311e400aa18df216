#pragma once
#include "platform/ui/form.h"

// The editor of a suggestion list file.
class TForm_spisok_edit : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_spisok_edit(QWidget* parent = nullptr);
};

extern TForm_spisok_edit* Form_spisok_edit;

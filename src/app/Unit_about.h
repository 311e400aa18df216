#pragma once
#include "platform/ui/form.h"

class QPlainTextEdit;
class QPushButton;

// "О программе!": a few lines about what the program is for.
class TForm_about : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_about(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1;
    QPushButton* Button1; // "ОК"

    void Button1Click();
};

extern TForm_about* Form_about;

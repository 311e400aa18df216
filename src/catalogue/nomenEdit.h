#pragma once
#include "platform/ui/form.h"

class QComboBox;

// The item editor.
class TForm_nonenEdit : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_nonenEdit(QWidget* parent = nullptr);

    QComboBox* DBComboBox1; // maker country, suggestions from "strani.txt"
    QComboBox* DBComboBox2; // type, from "typNomen.txt"
    QComboBox* DBComboBox3; // category, from "page.txt"

private:
    void FormCreate();
};

extern TForm_nonenEdit* Form_nonenEdit;

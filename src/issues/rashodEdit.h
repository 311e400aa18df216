#pragma once
#include "platform/ui/form.h"

class QComboBox;

// The editor of one issue or report.
class TForm_rashod_edit : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_rashod_edit(QWidget* parent = nullptr);

    QComboBox* DBComboBox1; // type, suggestions from "typ.txt"
    QComboBox* DBComboBox2; // office, from "offices.txt"

private:
    void FormCreate();
};

extern TForm_rashod_edit* Form_rashod_edit;

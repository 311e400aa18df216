#pragma once
#include "platform/ui/form.h"

class QComboBox;
namespace db {
class Query;
}

// Office balances: what every office holds of each item, summed from the issues
// and reports. Shown beside the main window, not modally.
class TForm_office_bal : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_office_bal(QWidget* parent = nullptr);

    db::Query* Query1;     // the balances
    db::Query* Query2;     // the document types, at creation
    QComboBox* ComboBox2;  // operator of the type condition: "=" or "<>"
    QComboBox* ComboBox1;  // document type of the condition

private:
    void FormCreate();
};

extern TForm_office_bal* Form_office_bal;

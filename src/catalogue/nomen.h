#pragma once
#include "platform/ui/form.h"

class QLabel;
namespace db {
class Query;
}

// The item list: the catalogue of goods and materials, also the item picker of the
// editors.
class TForm_nomen : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_nomen(QWidget* parent = nullptr); // opens Query1; throws db::Error

    db::Query* Query1;
    // Mode text of the item picker protocol ("edit", "select", "OK", "отмена"),
    // written by the callers before they show the window. Never visible.
    QLabel* Label_P;
};

extern TForm_nomen* Form_nomen;

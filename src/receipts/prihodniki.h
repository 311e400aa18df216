#pragma once
#include "platform/ui/form.h"

namespace db {
class Query;
}

// The receipt list: goods received into the main store.
class TForm_prihod : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_prihod(QWidget* parent = nullptr); // opens Query1; throws db::Error

    db::Query* Query1;

    // Rebuilds and reopens the list; a failing statement is shown as its text.
    void N_updateClick();
};

extern TForm_prihod* Form_prihod;

#pragma once
#include "platform/ui/form.h"

namespace db {
class Query;
}

// The list of issues to offices and reports written off their balances.
class TForm_rashodniki : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_rashodniki(QWidget* parent = nullptr); // opens Query1; throws db::Error

    db::Query* Query1;

    // Rebuilds and reopens the list; a failing statement is shown as its text.
    void N_updateClick();
};

extern TForm_rashodniki* Form_rashodniki;

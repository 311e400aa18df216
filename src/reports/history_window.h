#pragma once
// The change history ("история"): what became of one row of the item, receipt or
// issue table, newest first, opened from its list, its editor and the item card;
// and the journal of the whole firm ("журнал изменений") with its filters.
#include "platform/ui/form.h"

#include <QString>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QWidget;
namespace db {
class Query;
}
namespace ui {
class DatePicker;
class DBGrid;
} // namespace ui

class TForm_history : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_history(QWidget* parent = nullptr);

    // The history of row `id` of `table` ("nomen", "prihod", "rashod"), shown modally.
    void showFor(const QString& table, qint64 id);
    // The journal of every table, shown modally with its filters.
    void showJournal();

    // The statement's lines for the filters as they stand (the journal), or for the
    // row shown.
    QStringList statement() const;
    // Reads the rows again; false (after a message) when the statement failed.
    bool refresh();

    QMenuBar* MainMenu1;
    QAction* N_update; // "обновить", F5
    QAction* N_excel;  // "в Excel", Ctrl+P
    QAction* N_close;

    QWidget* Panel_filters; // the journal's filters; hidden for one row
    QCheckBox* CheckBox_period;
    ui::DatePicker* DatePicker_from;
    ui::DatePicker* DatePicker_to;
    QComboBox* ComboBox_user; // editable: any part of the name
    QComboBox* ComboBox_table; // "все", "номенклатура", "приходы", "расходы"
    QComboBox* ComboBox_kind; // "все", "добавление", "изменение", "удаление"
    QLineEdit* Edit_text; // any part of the command, field or values
    QPushButton* Button_show;
    QLabel* Label_rows;
    db::Query* Query1;
    ui::DBGrid* DBGrid1;

private:
    void fillUsers();
    QString table_; // empty: the journal
    qint64 id_ = 0;
};

extern TForm_history* Form_history;

namespace reports {
// Puts "история" (Ctrl+H) and "журнал изменений" into the "отчёты" menu of the item,
// receipt and issue lists, and Ctrl+H into their editors and the item card.
void installHistory();
// The Russian name of a table in the history ("номенклатура" for "nomen").
QString historyTableName(const QString& table);
} // namespace reports

#pragma once
// The list of counts with their state, the window that starts one, and the
// item list's menu "инвентаризация" that reaches both.
#include "platform/ui/form.h"

class QAction;
class QComboBox;
class QMenu;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QTableWidget;
class TForm_nomen;

// Starts a count: the place (the main store or an office) and which items.
class TForm_invent_start : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_invent_start(QWidget* parent = nullptr);

    QComboBox* ComboBox_place; // "главный склад", then the offices
    QRadioButton* Radio_all;
    QRadioButton* Radio_list; // as the item list is filtered now
    QRadioButton* Radio_pg;
    QComboBox* ComboBox_pg;
    QRadioButton* Radio_typ;
    QComboBox* ComboBox_typ;
    QPushButton* Button_ok;
    QPushButton* Button_cancel;

    // The item list's WHERE clause as it stands, given before the window shows.
    void setListFilter(const QString& where, const QString& described);
    // The count started by the last OK; 0 when none.
    qint64 started() const { return started_; }

protected:
    void formShow() override;

private:
    void okClick();

    QString listWhere_;
    QString listDescribed_;
    qint64 started_ = 0;
};

class TForm_invents : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_invents(QWidget* parent = nullptr);

    QMenuBar* MainMenu1;
    QAction* N_start;  // "начать инвентаризацию...", Insert
    QAction* N_open;   // "открыть", Enter in the grid
    QAction* N_cancel; // "отменить"
    QAction* N_result; // "результаты в PDF..."
    QAction* N_refresh;
    QTableWidget* Grid1;

    void refresh();
    // The count of the current row; 0 when none.
    qint64 currentCount() const;
    void startClick();
    void openClick();

protected:
    void formShow() override;
};

extern TForm_invent_start* Form_invent_start;
extern TForm_invents* Form_invents;

namespace stocktaking {

// The menu "инвентаризация" at the right end of the item list's menu bar.
void installMenu(TForm_nomen* list);

} // namespace stocktaking

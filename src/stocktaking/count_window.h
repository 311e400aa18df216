#pragma once
// The count's window: its lines with "фактически" to be entered, a find box for an
// article or a name (a scanner's article and Enter land on its line), the
// documents of the counted items stored since the count started, and the sheet's
// and the posting's commands. Every entry is written at once, so that the count
// can be left and taken up again, here or on another copy.
#include "platform/ui/form.h"

#include "stocktaking/counts.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QTableWidget;
class QTableWidgetItem;

class TForm_invent : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_invent(QWidget* parent = nullptr);

    // Reads the count and shows the window: modally over a window shown modally
    // (the item list as the main window opens it), which would take no input else.
    void showCount(qint64 countId);
    qint64 countId() const { return count_.id; }
    // The grid's row of an item; -1 when the count has none.
    int rowOfItem(qint64 item) const;

    enum Column { ColN, ColId, ColArtikul, ColName, ColUchet, ColFakt, ColDiff, ColumnCount };

    QMenuBar* MainMenu1;
    QMenu* N_invent;
    QAction* N_refresh; // "обновить", F5
    QAction* N_preview; // "опись: просмотр и печать..."
    QAction* N_print;   // "опись на принтер..."
    QAction* N_pdf;     // "опись в PDF..."
    QAction* N_excel;   // "опись в Excel"
    QAction* N_load;    // "загрузить фактические из Excel..."
    QAction* N_post;    // "провести"
    QAction* N_cancel;  // "отменить инвентаризацию"
    QAction* N_result;  // "результаты в PDF..." (a posted count)
    QLabel* Label_head;
    QLineEdit* Edit_find;
    QTableWidget* Grid1; // the lines
    QLabel* Label_moved;
    QTableWidget* Grid2; // documents since the start

    void reload();
    void postClick();
    void cancelClick();
    // Asks, then cancels the count (not necessarily the one shown).
    void askAndCancel(qint64 countId);

protected:
    void formShow() override;

private:
    void findTyped(const QString& text);
    void findEntered();
    void cellChanged(QTableWidgetItem* cell);
    void showDifference(int row, const stocktaking::Line& l);
    void fillMoved();
    void setRunning(bool running);

    stocktaking::Count count_;
    QVector<stocktaking::Line> lines_;
    bool filling_ = false;
    bool scanned_ = false; // the open editor is a found line's
};

extern TForm_invent* Form_invent;

namespace stocktaking {
// Shows `w` modally when another window is shown modally now, else modeless.
void showOverModal(ui::Form* w);
} // namespace stocktaking

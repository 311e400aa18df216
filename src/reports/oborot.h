#pragma once
// The turnover statement's window: the period, the view and the filter boxes over a
// grid of the statement's rows with their totals, sorted by a title click; the
// workbook, the print preview, the printer and a PDF of what it shows.
#include "platform/ui/form.h"
#include "reports/turnover_data.h"

class QAction;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QRadioButton;
class QTableView;
class QTimer;

class OborotModel;

class TForm_oborot : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_oborot(QWidget* parent = nullptr);
    ~TForm_oborot() override;

    QMenuBar* MainMenu1;
    QMenu* Menu_statement; // "ведомость"
    QAction* N_update;     // "сформировать", F5
    QAction* N_items;      // "по позициям"
    QAction* N_offices;    // "по отделам"
    QAction* N_close;      // "закрыть"
    QMenu* Menu_print;     // "печать"
    QAction* N_excel;      // "в Excel", Ctrl+P
    QAction* N_preview;    // "предварительный просмотр..."
    QAction* N_print;      // "на принтер...", Ctrl+Shift+P
    QAction* N_pdf;        // "в PDF..."

    QWidget* Panel1;
    QDateEdit* DatePicker_from;
    QDateEdit* DatePicker_to;
    QRadioButton* RadioButton_items;
    QRadioButton* RadioButton_offices;
    QCheckBox* CheckBox_moved; // "только с движением"
    QLineEdit* Edit_office;    // shown in the office view only
    QLineEdit* Edit_category;
    QLineEdit* Edit_article;
    QLineEdit* Edit_name;
    QLineEdit* Edit_type;
    QLabel* Label_period; // what is shown, or why nothing changed (red)
    QLabel* Label_recodcount;
    QTableView* DBGrid1;
    QTimer* Timer_typing;

    // The request as the controls stand now.
    reports::OborotRequest request() const;
    // What the window shows: the statement's result, rows in the order shown (the
    // totals row is not among them).
    const reports::OborotResult& result() const { return result_; }
    QVector<reports::OborotRow> shownRows() const;
    // Texts of the grid as shown, the totals row last.
    int columnCount() const;
    QString title(int col) const;
    QString cellText(int row, int col) const;
    int rowCount() const; // with the totals row
    // The sort in force: the column clicked last (-1: none) and its direction.
    int sortColumn() const;
    bool sortDescending() const;
    // The title marks of the sort: bold, and blue when descending.
    bool titleBold(int col) const;
    bool titleBlue(int col) const;

    // The HTML page that printing sends.
    QString printPage() const;

public slots:
    // Rebuilds the statement; false when nothing changed (a bad period or a failed
    // statement, both told). `asked`: the user's command, told in a message box;
    // otherwise (after typing) in the red line above the grid.
    bool N_updateClick(bool asked = true);
    void FilterChange(); // any box or date: the typing timer starts again
    void TypingTimer();
    void TitleClick(int col);
    void N_excelClick();

protected:
    void formShow() override;

private:
    void setView(reports::OborotView view);
    void placeBoxes();
    void print(int target);

    OborotModel* model_;
    reports::OborotResult result_;
    reports::OborotRequest shown_;
    bool dated_ = false; // the period has been set once
};

extern TForm_oborot* Form_oborot;

namespace reports {
// The entries of the "отчёты" menus of the item list and of the issue and report
// list that open the statement; once, after the windows are made.
void installOborot();
} // namespace reports

#pragma once
// The turnover statement ("оборотная ведомость") for a period: per item, the main
// store's balance before the period, what came in and went out in it and the balance
// after it; or per office and item, the office's balance before, what it was issued,
// what it wrote off and its balance after. Each view is one grouped statement read
// whole into memory, so sorting and the totals row cost no second statement.
#include "platform/ui/form.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>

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

namespace reports {

enum class OborotView { Items, Offices };

// What the statement is asked for: the period (both days included) and the boxes.
struct OborotRequest {
    OborotView view = OborotView::Items;
    QDate from, to;
    QString pg, artikul, name, typ, office; // filter texts, as typed (capitals)
    bool onlyMoved = false;                 // "только с движением"
};

// One line of the statement. Items: before = receipts − issues before the period,
// in = receipts in it, out = issues in it. Offices: before = the plain sum of the
// office's rows before it, in = what was issued (every row but a report), out = what
// reports wrote off (positive). after = before + in − out. Sums are rounded to four
// places, as a stock balance is.
struct OborotRow {
    QString office; // Offices only
    qint64 id = 0;
    QString pg, artikul, name, typ;
    double before = 0, in = 0, out = 0, after = 0;
    bool moved = false; // a document of the view dated within the period
};

struct OborotResult {
    QVector<OborotRow> rows; // in the statement's order: office, then item id
    OborotRow totals;
    bool anyMoved = false;
};

// The statement's lines for a request, as shown when it fails.
QStringList oborotSql(const OborotRequest& request);
// Runs the statement on a reader of its own; throws db::Error.
OborotResult readOborot(const OborotRequest& request);

} // namespace reports

class OborotModel;

class TForm_oborot : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_oborot(QWidget* parent = nullptr);
    ~TForm_oborot() override;

    QMenuBar* MainMenu1;
    QMenu* N1;          // "ведомость"
    QAction* N_update;  // "сформировать", F5
    QAction* N_items;   // "по позициям"
    QAction* N_offices; // "по отделам"
    QAction* N_close;   // "закрыть"
    QMenu* N2;          // "печать"
    QAction* N_excel;   // "в Excel", Ctrl+P
    QAction* N_preview; // "предварительный просмотр..."
    QAction* N_print;   // "на принтер...", Ctrl+Shift+P
    QAction* N_pdf;     // "в PDF..."

    QWidget* Panel1;
    QDateEdit* DateTimePicker1; // from
    QDateEdit* DateTimePicker2; // to
    QRadioButton* RadioButton1; // "по позициям"
    QRadioButton* RadioButton2; // "по отделам"
    QCheckBox* CheckBox1;       // "только с движением"
    QLineEdit* Edit1;           // office (office view)
    QLineEdit* Edit2;           // category
    QLineEdit* Edit3;           // article
    QLineEdit* Edit4;           // name
    QLineEdit* Edit5;           // type
    QLabel* Label_period;       // what is shown, or why nothing changed (red)
    QLabel* Label_recodcount;
    QTableView* DBGrid1;
    QTimer* Timer1; // the typing delay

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
    void Edit1Change(); // any box or date: the typing timer starts again
    void Timer1Timer();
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

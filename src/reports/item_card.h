#pragma once
// The item card ("карточка движения"): what happened to one item and why its balance
// is what it is. Opened from the item list for its current row.
#include "platform/ui/form.h"
#include "reports/card_data.h"
#include "reports/print_out.h"

#include <QList>
#include <QVariantList>

class QAction;
class QChartView;
class QCheckBox;
class QLabel;
class QListWidget;
class QMenuBar;
class QPushButton;
class QTabWidget;
class QTableView;
class TForm_nomen;
namespace ui {
class DatePicker;
}
namespace reports {
class CardDocsModel;
class CardOfficesModel;
}

class TForm_card : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_card(QWidget* parent = nullptr);

    // Reads the item's card and shows it modally; a message and no window when the
    // item is gone or its documents cannot be read.
    void showFor(qint64 itemId);
    // Reads the card of an item; false (after a message, the card as it was) when
    // the item is gone or reading fails.
    bool load(qint64 itemId);
    // Whether a recount of the shown item wrote its balance since showFor.
    bool recounted() const { return recounted_; }

    const reports::ItemCard& card() const { return card_; }
    const std::vector<reports::Curve>& curves() const { return curves_; }

    QMenuBar* MainMenu1;
    QAction* N_update;  // "обновить", F5: read the item and its documents again
    QAction* N_recount; // "пересчитать остаток"
    QAction* N_close;
    QAction* N_excel;   // "в Excel", Ctrl+P
    QAction* N_preview; // "просмотр печати..."
    QAction* N_print;   // "печать..."
    QAction* N_pdf;     // "в PDF..."

    QLabel* Label_item;
    QLabel* Label_ostatok;
    QLabel* Label_docs;
    QLabel* Label_differs; // red, only while the two balances differ
    QPushButton* Button_recount;
    QCheckBox* CheckBox_period;
    ui::DatePicker* DatePicker_from;
    ui::DatePicker* DatePicker_to;
    QPushButton* Button_show;
    QLabel* Label_note; // an empty period, the number of documents
    QTabWidget* PageControl1;
    QTableView* Grid_docs;
    QTableView* Grid_offices;
    QChartView* Chart1; // built when its page is first shown after a reading
    QListWidget* List_offices; // offices' lines of the chart, checked to show

    void N_updateClick();
    void Button_showClick(); // applies the period
    void Button_recountClick();
    void N_excelClick();
    void printTo(reports::PrintTarget target);

    // What the export and the print carry: the header, the documents, the offices.
    QList<QVariantList> sheetRows() const;
    QString html() const;

private:
    void showCard();
    void buildChart();
    bool itemStillThere();
    QString title() const;

    qint64 id_ = 0;
    bool recounted_ = false;
    bool chartBuilt_ = false;
    std::vector<reports::CardDoc> docs_;
    reports::ItemCard card_;
    std::vector<reports::Curve> curves_;
    reports::CardDocsModel* docsModel_;
    reports::CardOfficesModel* officesModel_;
};

extern TForm_card* Form_card;

namespace reports {
// Puts "карточка движения" (F9) into the item list's "отчёты" menu, for its current row.
void installItemCard(TForm_nomen* list);
} // namespace reports

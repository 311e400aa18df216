// A move to the end of the receipt list made before its count is known: the list
// is longer than what a refresh reads at once, and the keys and the scroll bar are
// used before the count's arrival is let through, as a user does while the counter
// has no number yet.
#include "lists/listwindow.h"
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"
#include "receipts/prihodniki.h"
#include "support/datadir.h"

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

namespace {

constexpr int kRows = 40000; // more than a refresh reads before it shows the first screen

QHash<QString, QStringList> receipts()
{
    const QString day = support::onServer() ? QStringLiteral("DATE '2020-01-01' + i%900")
                                            : QStringLiteral("date('2020-01-01', '+'||(i%900)||' days')");
    return {
        {QStringLiteral("nomen"),
         {QStringLiteral("INSERT INTO nomen (Id, Artikul, Name) VALUES (1, 'A1', 'Клей'), "
                         "(2, 'A2', 'Стекло'), (3, 'A3', 'Молоток')")}},
        {QStringLiteral("prihod"),
         {QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%1) "
                         "INSERT INTO prihod (Id, Nomen_id, DayPR, Kolvo, Ot) "
                         "SELECT i, 1+i%3, %2, i%50, 'П' FROM n")
              .arg(kRows)
              .arg(day)}},
    };
}

// Presses the scroll bar's handle and drags it past the bar's lower end.
void dragToEnd(QScrollBar* sb)
{
    QStyleOptionSlider opt;
    opt.initFrom(sb);
    opt.subControls = QStyle::SC_All;
    opt.orientation = sb->orientation();
    opt.minimum = sb->minimum();
    opt.maximum = sb->maximum();
    opt.sliderPosition = sb->sliderPosition();
    opt.sliderValue = sb->value();
    opt.singleStep = sb->singleStep();
    opt.pageStep = sb->pageStep();
    const QRect handle =
        sb->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, sb);
    QVERIFY(handle.isValid());
    const QPoint below(handle.center().x(), sb->height() + 40);
    QTest::mousePress(sb, Qt::LeftButton, {}, handle.center());
    QTest::mouseMove(sb, below);
    QTest::mouseRelease(sb, Qt::LeftButton, {}, below);
}

int lastRowInSight(ui::DBGrid* g)
{
    const int r = g->rowAt(g->viewport()->height() - 1);
    return r >= 0 ? r : g->model()->rowCount() - 1;
}

} // namespace

class TestListEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void endBeforeTheCountLandsOnTheLastRow_data();
    void endBeforeTheCountLandsOnTheLastRow();
    void aMoveAfterTheEndKeepsTheUserThere_data();
    void aMoveAfterTheEndKeepsTheUserThere();

private:
    std::unique_ptr<support::DataDir> data_;
    TForm_prihod* w_ = nullptr;
    ui::DBGrid* grid_ = nullptr;
    db::Query* q_ = nullptr;
};

void TestListEnd::initTestCase()
{
    SUPPORT_SKIP_WITHOUT_SERVER();
    support::pinRussianLocale();
    data_ = std::make_unique<support::DataDir>(receipts());
    w_ = new TForm_prihod;
    w_->resize(812, 500);
    w_->show();
    QApplication::setActiveWindow(w_);
    grid_ = w_->DBGrid1;
    q_ = w_->Query1;
    // Sorted by receipt number, so that the last row is the receipt kRows.
    w_->list()->titleClick(0);
    QCOMPARE(w_->list()->sortText(), QStringLiteral(" order by id"));
}

void TestListEnd::cleanupTestCase()
{
    delete w_;
    data_.reset();
}

// Each case starts on a fresh refresh whose count has not arrived.
void TestListEnd::init()
{
    w_->N_updateClick();
    QCOMPARE(q_->knownCount(), -1);
    QVERIFY(grid_->model()->rowCount() < kRows);
    grid_->setFocus();
}

void TestListEnd::endBeforeTheCountLandsOnTheLastRow_data()
{
    QTest::addColumn<QString>("move");
    QTest::addColumn<bool>("current"); // the move takes the current row along
    QTest::newRow("Ctrl+End") << "key" << true;
    QTest::newRow("Shift+Ctrl+End") << "shift key" << true;
    QTest::newRow("scroll bar dragged to its end") << "drag" << false;
}

void TestListEnd::endBeforeTheCountLandsOnTheLastRow()
{
    QFETCH(QString, move);
    QFETCH(bool, current);
    QScrollBar* sb = grid_->verticalScrollBar();
    QSignalSpy counted(q_, &db::Query::counted);
    if (move == QLatin1String("drag"))
        dragToEnd(sb);
    else
        QTest::keyClick(grid_, Qt::Key_End,
                        move == QLatin1String("key") ? Qt::ControlModifier
                                                     : Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(q_->knownCount(), -1);
    QVERIFY(lastRowInSight(grid_) < kRows - 1); // what was read so far

    QVERIFY(counted.wait(20000));
    QCOMPARE(w_->Label_recodcount->text(), QStringLiteral("выбрано строк %1").arg(kRows));
    QCOMPARE(sb->value(), sb->maximum());
    QCOMPARE(lastRowInSight(grid_), kRows - 1);
    QCOMPARE(grid_->cellText(kRows - 1, 0), QString::number(kRows));
    if (current) {
        QCOMPARE(grid_->currentIndex().row(), kRows - 1);
        QCOMPARE(q_->asInteger(QStringLiteral("id")), kRows);
        QCOMPARE(grid_->selectedRows(), QVector<int>{kRows - 1});
    } else {
        QCOMPARE(grid_->currentIndex().row(), 0);
    }
}

void TestListEnd::aMoveAfterTheEndKeepsTheUserThere_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Up") << int(Qt::Key_Up);
    QTest::newRow("PageDown, past what was read") << int(Qt::Key_PageDown);
}

void TestListEnd::aMoveAfterTheEndKeepsTheUserThere()
{
    QFETCH(int, key);
    QSignalSpy counted(q_, &db::Query::counted);
    QTest::keyClick(grid_, Qt::Key_End, Qt::ControlModifier);
    const int end = grid_->currentIndex().row();
    const int page = grid_->viewport()->height() / grid_->rowHeight(0);
    QTest::keyClick(grid_, Qt::Key(key));
    QCOMPARE(q_->knownCount(), -1);
    const int row = grid_->currentIndex().row();
    if (key == Qt::Key_Up) {
        QCOMPARE(row, end - 1);
    } else {
        // A page on, the rows beyond read as it goes: not stopped at the end of the first read.
        QVERIFY2(row >= end + page - 1 && row <= end + page,
                 qPrintable(QStringLiteral("from %1 to %2, a page is %3").arg(end).arg(row).arg(page)));
    }
    QCOMPARE(q_->asInteger(QStringLiteral("id")), row + 1);

    QVERIFY(counted.wait(20000));
    QCOMPARE(grid_->model()->rowCount(), kRows);
    QCOMPARE(grid_->currentIndex().row(), row);
    QCOMPARE(q_->recNo(), row);
}

QTEST_MAIN(TestListEnd)
#include "test_list_end.moc"

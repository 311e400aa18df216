// The grid over a query: lazy rows over a million-row list, whole-row selection,
// the current row shared with the query both ways, titles, marks, memo markers,
// widths and the signals the list windows use.
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"
#include "support/datadir.h"
#include "support/list_window.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>

namespace {

// Resident memory of this process in bytes (Linux).
qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts.at(1).toLongLong() * 4096 : -1;
}

// A stock table view on the grid's own model and selection, set up as the grid is,
// to tell whether the grid shows its rows as the table view would.
void mirror(ui::DBGrid& grid, QTableView& ref)
{
    ref.setModel(grid.model());
    ref.setSelectionModel(grid.selectionModel());
    ref.setSelectionBehavior(QAbstractItemView::SelectRows);
    ref.setWordWrap(false);
    ref.horizontalHeader()->setHighlightSections(false);
    ref.horizontalHeader()->setStretchLastSection(false);
    ref.horizontalHeader()->setMinimumSectionSize(4);
    for (int c = 0; c < grid.columnCount(); ++c)
        ref.setColumnWidth(c, grid.columnWidthPx(c));
    QHeaderView* v = ref.verticalHeader();
    v->setSectionResizeMode(QHeaderView::Fixed);
    v->setDefaultSectionSize(grid.verticalHeader()->defaultSectionSize());
    v->setFixedWidth(grid.verticalHeader()->minimumWidth());
    v->setHidden(grid.verticalHeader()->isHidden());
    ref.resize(grid.size());
}

// Both scrolled alike and painted, each with the focus; empty when they look the same.
QString differs(ui::DBGrid& grid, QTableView& ref)
{
    QCoreApplication::processEvents(); // the table view lays out after a width change
    ref.verticalScrollBar()->setValue(grid.verticalScrollBar()->value());
    ref.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->value());
    const QScrollBar* mine = grid.verticalScrollBar();
    const QScrollBar* theirs = ref.verticalScrollBar();
    if (mine->maximum() != theirs->maximum() || mine->pageStep() != theirs->pageStep()
        || mine->isVisible() != theirs->isVisible())
        return QStringLiteral("scroll range %1 page %2, the table view's %3 page %4")
            .arg(mine->maximum())
            .arg(mine->pageStep())
            .arg(theirs->maximum())
            .arg(theirs->pageStep());
    // The titles, the indicator and the rows; the scroll bars' own look aside.
    const QRect shown(QPoint(0, 0), grid.viewport()->geometry().bottomRight());
    grid.setFocus();
    const QImage a = grid.grab(shown).toImage();
    ref.setFocus();
    const QImage b = ref.grab(shown).toImage();
    return a == b ? QString()
                  : QStringLiteral("the pictures differ at scroll %1").arg(mine->value());
}

} // namespace

class TestDbGrid : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void millionRowsOpenLazily();
    void currentRowSharedBothWays();
    void titlesWidthsAndMemoMarker();
    void titleMarksLastUntilNextOpen();
    void titleClickEnterAndDoubleClick();
    void closedQueryEmptiesGrid();
    void showsRowsAsTheTableView();
    void indicatorAndMarkingChooseRows();

private:
    QTemporaryDir dir_;
};

void TestDbGrid::initTestCase()
{
    QVERIFY(dir_.isValid());
    support::pinRussianLocale();
    QCOMPARE(support::makeTables(dir_.path()), QString());
    // A million items, the notes filled on every third row.
    support::mustExec(
        dir_.filePath(QStringLiteral("nomen.DB")),
        {QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000000) "
            "INSERT INTO nomen (Artikul, Name, Strana, Min_ost, Ostatok, Notes, Typ, Pg) "
            "SELECT 'A'||i, 'item '||i, 'RU', 1.5, i*0.25, "
            "CASE WHEN i%3=0 THEN 'note '||i END, 'T', 'P' FROM n")});
    support::useDirectory(dir_.path());
}

void TestDbGrid::cleanupTestCase()
{
    db::Database::instance().closeAll();
}

void TestDbGrid::millionRowsOpenLazily()
{
    db::Query q;
    q.setSql({QStringLiteral("select * from nomen")});
    ui::DBGrid grid;
    grid.resize(600, 300);
    grid.setQuery(&q);
    grid.show();
    const qint64 before = residentBytes();
    QSignalSpy counted(&q, &db::Query::counted);
    q.open();
    // The first screen is there at once; the count follows off this thread.
    QVERIFY(grid.model()->rowCount() > 0 && grid.model()->rowCount() < 1000000);
    QCOMPARE(q.knownCount(), -1);
    QVERIFY(counted.wait(20000));
    QCOMPARE(grid.model()->rowCount(), 1000000);
    // The rows are placed by arithmetic: nothing is kept per row for the count.
    QCOMPARE(grid.verticalHeader()->count(), 0);
    QCOMPARE(grid.verticalScrollBar()->maximum() + grid.verticalScrollBar()->pageStep(), 1000000);
    QCOMPARE(grid.columnCount(), 9);
    QCOMPARE(grid.cellText(0, 1), QStringLiteral("A1"));

    // To the last row by the keyboard: the view asks only for what it paints.
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(grid.currentIndex().row(), 999999);
    QCOMPARE(q.recNo(), 999999);
    QCOMPARE(q.asString(QStringLiteral("Artikul")), QStringLiteral("A1000000"));
    QCOMPARE(grid.cellText(999999, 5), QStringLiteral("250000"));
    grid.repaint();
    const qint64 grown = residentBytes() - before;
    // The whole result held in memory would take several hundred megabytes.
    QVERIFY2(before < 0 || grown < 120LL * 1024 * 1024,
             qPrintable(QStringLiteral("grew by %1 MB").arg(grown / (1024 * 1024))));
}

void TestDbGrid::currentRowSharedBothWays()
{
    db::Query q;
    q.setSql({QStringLiteral("select * from nomen where id <= 50")});
    ui::DBGrid grid;
    grid.resize(600, 300);
    grid.setQuery(&q);
    grid.show();
    q.open();
    QCOMPARE(grid.currentIndex().row(), 0);

    // Query -> grid.
    q.moveTo(7);
    QCOMPARE(grid.currentIndex().row(), 7);
    q.next();
    QCOMPARE(grid.currentIndex().row(), 8);

    // Grid -> query, by the keyboard and by the mouse; the whole row is selected.
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_Down);
    QCOMPARE(q.recNo(), 9);
    QCOMPARE(q.asInteger(QStringLiteral("id")), 10);
    const QRect cell = grid.visualRect(grid.model()->index(3, 4));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(q.recNo(), 3);
    const QModelIndexList sel = grid.selectionModel()->selectedIndexes();
    QCOMPARE(sel.size(), 9);
    for (const QModelIndex& i : sel)
        QCOMPARE(i.row(), 3);

    // A reopen starts again at the first row.
    q.open();
    QCOMPARE(grid.currentIndex().row(), 0);
    QCOMPARE(q.recNo(), 0);
}

void TestDbGrid::titlesWidthsAndMemoMarker()
{
    db::Query q;
    q.setFieldDisplay(QStringLiteral("Artikul"), QStringLiteral("артикул"), 12);
    q.setFieldDisplay(QStringLiteral("Name"), QStringLiteral("название"), 25);
    q.setSql({QStringLiteral("select * from nomen where id <= 6")});
    ui::DBGrid grid;
    grid.setQuery(&q);
    q.open();
    QCOMPARE(grid.title(1), QStringLiteral("артикул"));
    QCOMPARE(grid.title(2), QStringLiteral("название"));
    QCOMPARE(grid.title(0), QStringLiteral("Id")); // no label given: the field name
    QCOMPARE(grid.columnWidthPx(1), grid.defaultWidthPx(12));
    QCOMPARE(grid.columnWidthPx(2), grid.defaultWidthPx(25));
    QVERIFY(grid.defaultWidthPx(25) > grid.defaultWidthPx(12));

    // Notes: a marker instead of the text; row 3 (id 3) has notes, row 1 none.
    QCOMPARE(grid.cellText(2, 6), QStringLiteral("(MEMO)"));
    QCOMPARE(grid.cellText(0, 6), QStringLiteral("(memo)"));
    // Numbers in the locale, aligned right.
    QCOMPARE(grid.cellText(1, 4), QStringLiteral("1,5"));
    QCOMPARE(
        grid.model()->data(grid.model()->index(1, 4), Qt::TextAlignmentRole).value<Qt::Alignment>(),
        Qt::AlignRight | Qt::AlignVCenter);

    grid.setColumnWidthPx(2, 77);
    QCOMPARE(grid.columnWidthPx(2), 77);
    q.open(); // fresh columns with default widths
    QCOMPARE(grid.columnWidthPx(2), grid.defaultWidthPx(25));

    // The list's own column order; fields it does not name are not shown.
    grid.setColumnFields({QStringLiteral("Id"), QStringLiteral("Pg"), QStringLiteral("artikul"),
                          QStringLiteral("Notes")});
    QCOMPARE(grid.columnCount(), 4);
    QCOMPARE(grid.columnFieldName(1), QStringLiteral("Pg"));
    QCOMPARE(grid.columnField(2), 1);
    QCOMPARE(grid.cellText(0, 1), QStringLiteral("P"));
    QCOMPARE(grid.cellText(3, 2), QStringLiteral("A4"));
    QCOMPARE(grid.title(2), QStringLiteral("артикул"));
    QCOMPARE(grid.cellText(2, 3), QStringLiteral("(MEMO)"));
    QCOMPARE(grid.columnWidthPx(2), grid.defaultWidthPx(12));
}

void TestDbGrid::titleMarksLastUntilNextOpen()
{
    db::Query q;
    q.setSql({QStringLiteral("select * from nomen where id <= 3")});
    ui::DBGrid grid;
    grid.setQuery(&q);
    q.open();
    auto* m = grid.model();
    QVERIFY(!m->headerData(2, Qt::Horizontal, Qt::FontRole).isValid());

    grid.markTitle(2, true, false);
    QVERIFY(grid.titleBold(2));
    QVERIFY(!grid.titleBlue(2));
    QVERIFY(m->headerData(2, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    QVERIFY(!m->headerData(2, Qt::Horizontal, Qt::ForegroundRole).isValid());

    grid.markTitle(3, true, true); // one mark at a time
    QVERIFY(!grid.titleBold(2));
    QCOMPARE(m->headerData(3, Qt::Horizontal, Qt::ForegroundRole).value<QBrush>().color(),
             QColor(Qt::blue));

    q.open();
    QVERIFY(!grid.titleBold(3));
    QVERIFY(!grid.titleBlue(3));
    QVERIFY(!m->headerData(3, Qt::Horizontal, Qt::FontRole).isValid());
}

void TestDbGrid::titleClickEnterAndDoubleClick()
{
    db::Query q;
    q.setSql({QStringLiteral("select * from nomen where id <= 3")});
    ui::DBGrid grid;
    grid.resize(700, 300);
    grid.setQuery(&q);
    grid.show();
    q.open();
    QSignalSpy titles(&grid, &ui::DBGrid::titleClicked);
    QSignalSpy enters(&grid, &ui::DBGrid::enterPressed);
    QSignalSpy doubles(&grid, &ui::DBGrid::rowDoubleClicked);

    QHeaderView* h = grid.horizontalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, test::titleCentre(h, 3));
    QCOMPARE(titles.size(), 1);
    QCOMPARE(titles.at(0).at(0).toInt(), 3);

    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_Return);
    QTest::keyClick(&grid, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(enters.size(), 2);

    const QRect cell = grid.visualRect(grid.model()->index(1, 1));
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(doubles.size(), 1);
    QCOMPARE(q.recNo(), 1);
    // Below the last row there is no row to choose.
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {},
                       QPoint(5, grid.viewport()->height() - 3));
    QCOMPARE(doubles.size(), 1);
}

void TestDbGrid::closedQueryEmptiesGrid()
{
    db::Query q;
    q.setSql({QStringLiteral("select * from nomen where id <= 3")});
    ui::DBGrid grid;
    grid.setQuery(&q);
    q.open();
    QCOMPARE(grid.model()->rowCount(), 3);
    q.close();
    QCOMPARE(grid.model()->rowCount(), 0);
    QCOMPARE(grid.columnCount(), 0);
    QCOMPARE(grid.cellText(0, 0), QString());

    // A query that was open before the grid met it.
    db::Query open;
    open.setSql({QStringLiteral("select * from nomen where id <= 2")});
    open.open();
    ui::DBGrid late;
    late.setQuery(&open);
    QCOMPARE(late.model()->rowCount(), 2);
    QCOMPARE(late.currentIndex().row(), 0);
}

void TestDbGrid::showsRowsAsTheTableView()
{
    db::Query q;
    q.setSql({QStringLiteral("select * from nomen where id <= 2000")});
    QWidget window;
    window.resize(1300, 320);
    ui::DBGrid grid(&window);
    grid.setGeometry(0, 0, 640, 300);
    grid.setIndicatorWidth(15);
    grid.setMultiSelect(true);
    grid.setQuery(&q);
    q.open();
    QCOMPARE(q.recordCount(), 2000);
    QCoreApplication::processEvents();
    QTableView ref(&window);
    mirror(grid, ref);
    ref.move(650, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QCOMPARE(differs(grid, ref), QString()); // the top, the first row current
    q.moveTo(1000); // the middle: the row is brought into sight at the bottom
    QCOMPARE(grid.rowAt(grid.visualRect(grid.model()->index(1000, 0)).center().y()), 1000);
    QCOMPARE(differs(grid, ref), QString());
    // Several rows marked: their indicator cells are drawn sunken as the stock header's.
    grid.selectionModel()->select(
        QItemSelection(grid.model()->index(1002, 0), grid.model()->index(1004, 0)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(differs(grid, ref), QString());
    // The stock style here draws no mark there; the classic one draws them sunken.
    const QString style = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    const QString classic = differs(grid, ref);
    QApplication::setStyle(QStyleFactory::create(style));
    QCOMPARE(classic, QString());
    // The scroll bar's end puts the last row at the bottom edge.
    q.last();
    QCOMPARE(grid.verticalScrollBar()->value(), grid.verticalScrollBar()->maximum());
    QCOMPARE(grid.rowViewportPosition(1999) + grid.rowHeight(1999), grid.viewport()->height());
    QCOMPARE(differs(grid, ref), QString());
    // Scrolled across to the last column, and a shorter list after a reopen.
    grid.scrollTo(grid.model()->index(1999, grid.columnCount() - 1));
    QVERIFY(grid.horizontalScrollBar()->value() > 0);
    QCOMPARE(differs(grid, ref), QString());
    q.setSql({QStringLiteral("select * from nomen where id <= 5")});
    q.open();
    QCOMPARE(q.recordCount(), 5);
    QCoreApplication::processEvents();
    QCOMPARE(grid.verticalScrollBar()->maximum(), 0);
    for (int c = 0; c < grid.columnCount(); ++c)
        ref.setColumnWidth(c, grid.columnWidthPx(c));
    QCOMPARE(differs(grid, ref), QString());
}

void TestDbGrid::indicatorAndMarkingChooseRows()
{
    db::Query q;
    q.setSql({QStringLiteral("select * from nomen where id <= 300")});
    ui::DBGrid grid;
    grid.resize(600, 300);
    grid.setIndicatorWidth(15);
    grid.setQuery(&q);
    grid.show();
    q.open();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QHeaderView* ind = grid.verticalHeader();
    const auto rowCentre = [&](int row) {
        return QPoint(ind->width() / 2, grid.rowViewportPosition(row) + grid.rowHeight(row) / 2);
    };

    // A press on the indicator makes the row current, in the query too.
    QTest::mouseClick(ind->viewport(), Qt::LeftButton, {}, rowCentre(4));
    QCOMPARE(q.recNo(), 4);
    QCOMPARE(grid.selectedRows(), QVector<int>({4}));

    // By keys: a page down moves by the rows in sight, a page up back.
    grid.setFocus();
    const int page = grid.viewport()->height() / grid.rowHeight(0);
    QTest::keyClick(&grid, Qt::Key_PageDown);
    QCOMPARE(q.recNo(), 4 + page);
    QTest::keyClick(&grid, Qt::Key_PageUp);
    QCOMPARE(q.recNo(), 4);
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(q.recNo(), 299);
    QCOMPARE(grid.currentIndex().column(), grid.columnCount() - 1);
    QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(q.recNo(), 0);
    QCOMPARE(grid.currentIndex().column(), 0);

    // One row at a time unless marking is switched on.
    QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(grid.selectedRows(), QVector<int>({1}));
    grid.setMultiSelect(true);
    QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(grid.selectedRows(), QVector<int>({1, 2, 3}));
    QCOMPARE(q.recNo(), 3);
    // Ctrl+click on a cell and on the indicator adds a row; again on it takes it away.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      grid.visualRect(grid.model()->index(7, 2)).center());
    QTest::mouseClick(ind->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(9));
    QCOMPARE(grid.selectedRows(), QVector<int>({1, 2, 3, 7, 9}));
    QTest::mouseClick(ind->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(2));
    QCOMPARE(grid.selectedRows(), QVector<int>({1, 3, 7, 9}));
    // Shift+click on the indicator marks from the anchor; a plain click only the row.
    QTest::mouseClick(ind->viewport(), Qt::LeftButton, {}, rowCentre(5));
    QTest::mouseClick(ind->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(8));
    QCOMPARE(grid.selectedRows(), QVector<int>({5, 6, 7, 8}));
    QCOMPARE(q.recNo(), 8);
    // A drag over the cells marks the rows it passes.
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {},
                      grid.visualRect(grid.model()->index(2, 1)).center());
    QMouseEvent move(
        QEvent::MouseMove, grid.visualRect(grid.model()->index(4, 3)).center(),
        grid.viewport()->mapToGlobal(grid.visualRect(grid.model()->index(4, 3)).center()),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid.viewport(), &move);
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {},
                        grid.visualRect(grid.model()->index(4, 3)).center());
    QCOMPARE(grid.selectedRows(), QVector<int>({2, 3, 4}));

    // The wheel and the scroll bar move the rows in sight, not the current row.
    grid.verticalScrollBar()->setValue(100);
    QCOMPARE(grid.rowAt(0), 100);
    QCOMPARE(grid.indexAt(QPoint(5, 1)).row(), 100);
    QCOMPARE(q.recNo(), 4);
}

QTEST_MAIN(TestDbGrid)
#include "test_dbgrid.moc"

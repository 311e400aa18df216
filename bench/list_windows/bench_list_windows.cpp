// The issue list through the real windows, offscreen, beside raw SQLite's time to
// the first screen of the same statement on a connection with the same settings and
// functions:
//
//   bench_list_windows DATA_DIR [--server ADMIN_CONNINFO]
//
// start-up (the table check, every window created, the main window shown), opening
// the issue list as the main window's command does, a refresh for a year, the sort
// by article, and on the sorted list Ctrl+End, a page back, a scroll-bar jump and
// Up/Down across a page border. "count" is when the row counter shows the number.
// Last, Ctrl+End pressed as soon as a list's first screen shows, while its count
// runs: the receipt list as the main window opens it, and the issue list refreshed
// as it was left; timed from the key to the real last row painted as the current row.
#include "../common/pg_side.h"
#include "../common/raw_sqlite.h"

#include "app/f1.h"
#include "app/startup.h"
#include "issues/rashodniki5.h"
#include "lists/listwindow.h"
#include "receipts/prihodniki.h"
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/locale.h"
#include "store/tables.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

QElapsedTimer clock_;

void settle()
{
    QCoreApplication::processEvents();
}

double since(qint64 startNs)
{
    return (clock_.nsecsElapsed() - startNs) / 1e6;
}

// Paints what a user would see now.
void paint(QWidget* w)
{
    w->repaint();
    settle();
}

bool counted(lists::ListMechanics* list)
{
    static const QRegularExpression digit(QStringLiteral("\\d"));
    return list->rowCounter()->text().contains(digit);
}

// How long the count's arrival holds the interface thread: from the event that
// brings it to the end of counted()'s slots (the grid's and the row counter's).
double gArrival = 0;

class ArrivalTimer : public QObject {
public:
    explicit ArrivalTimer(db::Query* q) : q_(q)
    {
        q->installEventFilter(this);
        // Connected after the grid and the row counter, so it ends their work.
        connect(q, &db::Query::counted, this, [this] {
            if (start_ >= 0)
                gArrival = std::max(gArrival, since(start_));
        });
    }
    ~ArrivalTimer() override { q_->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent*) override
    {
        start_ = clock_.nsecsElapsed();
        return false;
    }

private:
    db::Query* q_;
    qint64 start_ = -1;
};

// Sleeps until an event comes: a polling loop here took a core from the count.
double waitForCount(lists::ListMechanics* list, qint64 startNs)
{
    gArrival = 0;
    ArrivalTimer arrival(list->query());
    while (!counted(list))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return since(startNs);
}

// Raw SQLite: prepare the statement and read the rows of one screen.
double rawFirstScreen(sqlite3* h, const QString& sql, int rows)
{
    return bench::bestMs(3, [&] {
        sqlite3_stmt* st = nullptr;
        const QByteArray u = sql.toUtf8();
        if (sqlite3_prepare_v2(h, u.constData(), int(u.size()), &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "raw: %s\n", sqlite3_errmsg(h));
            std::exit(1);
        }
        for (int i = 0; i < rows && sqlite3_step(st) == SQLITE_ROW; ++i)
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                sqlite3_column_text(st, c);
        sqlite3_finalize(st);
    });
}

template <class Q>
qint64 rowIdBytes(Q* q)
{
    if constexpr (requires { q->rowIdBytes(); })
        return static_cast<qint64>(q->rowIdBytes());
    else
        return -1;
}

void line(const char* what, double ms, double raw = -1)
{
    if (raw >= 0)
        std::printf("  %-44s %10.1f ms   raw first screen %8.2f ms\n", what, ms, raw);
    else
        std::printf("  %-44s %10.1f ms\n", what, ms);
    std::fflush(stdout);
}

// One key on the grid, until the grid has painted the new place.
double key(ui::DBGrid* grid, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    const qint64 t = clock_.nsecsElapsed();
    QTest::keyClick(grid, k, m);
    paint(grid->viewport());
    return since(t);
}

// Raw SQLite stepping the statement to its end.
double rawCount(sqlite3* h, const QString& sql)
{
    return bench::bestMs(1, [&] {
        sqlite3_stmt* st = nullptr;
        const QByteArray u = sql.toUtf8();
        sqlite3_prepare_v2(h, u.constData(), int(u.size()), &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
        }
        sqlite3_finalize(st);
    });
}

// What the user does, until the first screen is painted and until the counter
// shows the number; then raw SQLite on the statement the list ran.
void measure(const char* what, lists::ListMechanics* list, QWidget* w, sqlite3* raw,
             const std::function<void()>& act)
{
    const qint64 t = clock_.nsecsElapsed();
    act();
    paint(w);
    const double first = since(t);
    const double count = waitForCount(list, t);
    const QString sql = db::translateSql(list->query()->sqlText(), db::Database::instance());
    line(what, first, rawFirstScreen(raw, sql, 40));
    std::printf("  %-44s %10.1f ms   raw to the end     %8.1f ms   (%s)\n", "  ... count shown", count,
                rawCount(raw, sql), qPrintable(list->rowCounter()->text()));
    line("  ... count's arrival", gArrival);
}

// What the user does to show a list, then Ctrl+End at once, until the real last row
// is painted as the current row; beside raw SQLite stepping the statement to its
// end and reading the last screen.
void endWhileCounting(const char* what, lists::ListMechanics* list, QWidget* w, sqlite3* raw,
                      const std::function<void()>& act)
{
    ui::DBGrid* grid = list->grid();
    db::Query* q = list->query();
    act();
    paint(w);
    grid->setFocus();
    const bool early = q->knownCount() < 0;
    const int readFirst = grid->model()->rowCount();
    const qint64 t = clock_.nsecsElapsed();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    paint(grid->viewport());
    const double interim = since(t);
    const int interimRow = grid->currentIndex().row() + 1;
    while (q->knownCount() < 0 || grid->currentIndex().row() != q->knownCount() - 1)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    paint(grid->viewport());
    const double landed = since(t);
    const QString sql = db::translateSql(q->sqlText(), db::Database::instance());
    const double rawEnd = rawCount(raw, sql);
    std::printf("  %-44s %10.1f ms   raw to the end     %8.1f ms   (%s, row %d)\n", what, landed,
                rawEnd, early ? "count not yet known" : "count known before the key",
                grid->currentIndex().row() + 1);
    std::printf("  %-44s %10.1f ms   (row %d; %d rows read with the first screen)\n",
                "  ... first move, to what was read", interim, interimRow, readFirst);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // With --server ADMIN_CONNINFO the windows read a copy of DATA_DIR in a database
    // of its own; the raw side stays SQLite on the files, the directory's reference.
    const QString server = bench::takeServerArg(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_list_windows DATA_DIR [--server ADMIN_CONNINFO]\n");
        return 2;
    }
    QApplication app(argc, argv);
    store::declareTables();
    ui::applyLocaleRule();
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir::setCurrent(dir);
    std::unique_ptr<bench::ServerCopy> copy;
    if (!server.isEmpty()) {
        copy = std::make_unique<bench::ServerCopy>(server, dir);
        bench::runPsql(copy->conninfo(), QStringLiteral("VACUUM ANALYZE;\n"), true);
        db::Database::instance().closeAll();
    }
    clock_.start();

    std::printf("%s%s\n", qPrintable(dir), copy ? " (on a server)" : "");
    qint64 t = clock_.nsecsElapsed();
    db::Database::instance().setDirectory(dir);
    if (copy)
        db::Database::instance().setServer(copy->conninfo());
    if (const QString bad = CheckTables(dir); !bad.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(bad));
        return 1;
    }
    CreateForms();
    Form1->show();
    paint(Form1);
    line("start-up until the main window shows", since(t));

    sqlite3* raw = bench::rawConnection(dir);
    TForm_rashodniki* w = Form_rashodniki;
    lists::ListMechanics* list = w->list();
    ui::DBGrid* grid = list->grid();
    db::Query* q = list->query();
    w->resize(1000, 700);

    // As the main window's command: refresh, then show.
    measure("open the issue list (first screen)", list, w, raw, [&] {
        w->N_updateClick();
        w->show();
    });

    // What painting the window costs by itself, included in every first screen.
    line("  (painting the unchanged window)", bench::bestMs(3, [&] { paint(w); }));

    // A year by the date filter (the list's own order).
    list->dateCheck()->setChecked(true);
    list->dateMode()->setCurrentIndex(3);
    list->date1()->setDate(QDate(2025, 1, 1));
    list->date2()->setDate(QDate(2025, 12, 31));
    list->timer()->stop();
    measure("refresh for a year (first screen)", list, w, raw, [&] { list->refresh(); });

    // Sorted by article: the sort needs the whole result.
    int artikul = -1;
    for (int c = 0; c < grid->columnCount(); ++c)
        if (grid->columnFieldName(c).compare(QLatin1String("artikul"), Qt::CaseInsensitive) == 0)
            artikul = c;
    measure("sort the year by article (first screen)", list, w, raw, [&] { list->titleClick(artikul); });
    const qint64 ids = rowIdBytes(q);
    if (ids >= 0)
        std::printf("  row ids kept: %.1f MB for %d rows\n", ids / 1048576.0, q->recordCount());

    grid->setFocus();
    line("Ctrl+End", key(grid, Qt::Key_End, Qt::ControlModifier));
    double worst = 0;
    for (int i = 0; i < 5; ++i)
        worst = std::max(worst, key(grid, Qt::Key_PageUp));
    line("PageUp, worst of 5", worst);
    t = clock_.nsecsElapsed();
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum() / 3);
    paint(grid->viewport());
    line("scroll-bar jump to a third", since(t));
    // Up and Down across a page border far from where the list has been.
    const int border = (grid->model()->rowCount() / 2 / 128) * 128;
    grid->setCurrentIndex(grid->model()->index(border, 0));
    paint(grid->viewport());
    worst = 0;
    for (int i = 0; i < 3; ++i)
        worst = std::max({worst, key(grid, Qt::Key_Up), key(grid, Qt::Key_Down), key(grid, Qt::Key_Down)});
    line("Up/Down across a page border, worst", worst);
    measure("sort descending (first screen)", list, w, raw, [&] { list->titleClick(artikul); });
    line("Ctrl+End (descending)", key(grid, Qt::Key_End, Qt::ControlModifier));
    line("Ctrl+Home", key(grid, Qt::Key_Home, Qt::ControlModifier));

    endWhileCounting("receipt list opened, Ctrl+End at once", Form_prihod->list(), Form_prihod,
                     raw, [&] {
                         Form_prihod->resize(1000, 700);
                         Form_prihod->N_updateClick();
                         Form_prihod->show();
                     });
    Form_prihod->hide();
    endWhileCounting("issue list refreshed, Ctrl+End at once", list, w, raw, [&] { list->refresh(); });

    sqlite3_close(raw);
    w->hide();
    Form1->hide();
    DestroyForms();
    db::Database::instance().closeAll();
    return 0;
}

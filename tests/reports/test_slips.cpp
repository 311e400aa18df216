// The printed slips: made from the issue and receipt lists through their menus,
// written to PDF and read back with pdftotext, against the fixture's own rows.
#include "app/startup.h"
#include "issues/rashodniki5.h"
#include "platform/db/database.h"
#include "platform/db/statement.h"
#include "platform/process/userdirs.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/locale.h"
#include "receipts/prihodniki.h"
#include "reports/print_out.h"
#include "reports/slips.h"
#include "support/datadir.h"
#include "support/dialog_script.h"
#include "support/settings_file.h"
#include "support/slips_fixture.h"
#include "support/host.h"

#include <QAction>
#include <QDirIterator>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using slipsfix::Doc;

namespace {

// Gives the text of a PDF in page layout. If the program cannot be started or runs over 30
// seconds, the result is a marker that no expected line matches, and it appears in the failure
// messages that print the text.
QString pdfText(const QString& path)
{
    QProcess p;
    p.start(u"pdftotext"_s, {u"-layout"_s, path, u"-"_s});
    if (!p.waitForFinished(30000))
        return u"<pdftotext did not finish>"_s;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// What a slip must hold, worked out from the fixture alone.
struct Expected {
    QStringList rows; // "№|артикул|наименование|заказ №|количество", the order only in its column
    bool orderColumn = false;
    QString header;   // "Заказ №: …" above the table, or empty
    int items = 0;
    QString total;
};

Expected expected(const QVector<Doc>& docs, const std::function<bool(const Doc&)>& keep,
                  bool negate)
{
    QVector<Doc> chosen;
    for (const Doc& d : docs)
        if (keep(d))
            chosen << d;
    std::sort(chosen.begin(), chosen.end(), [](const Doc& a, const Doc& b) { return a.id < b.id; });
    Expected e;
    QSet<QString> orders;
    QSet<qint64> items;
    double total = 0;
    for (const Doc& d : chosen) {
        orders << QString::fromUtf8(d.order);
        items << d.item;
        total += negate ? -d.kolvo : d.kolvo;
    }
    e.orderColumn = orders.size() > 1;
    if (orders.size() == 1 && !orders.begin()->isEmpty())
        e.header = u"Заказ №: "_s + *orders.begin();
    e.items = int(items.size());
    e.total = QString::number(total).replace(u'.', u',');
    int n = 0;
    for (const Doc& d : chosen) {
        const slipsfix::Item* item = slipsfix::itemOf(d);
        const QString qty = QString::number(negate ? -d.kolvo : d.kolvo).replace(u'.', u',');
        e.rows << QStringList{QString::number(++n), item ? QString::fromUtf8(item->artikul) : QString(),
                              item ? QString::fromUtf8(item->name)
                                   : u"(позиция удалена из списка, код %1)"_s.arg(d.item),
                              e.orderColumn ? QString::fromUtf8(d.order) : QString(), qty}
                      .join(u'|');
    }
    return e;
}


// The table lines of a slip's text, as "№|артикул|наименование|количество".
QStringList slipRows(const QString& text, const QStringList& expected)
{
    // Looks for each expected line in the text and returns those found, so a full match equals the
    // expected list. A line the slip has in excess does not show up here, so callers also compare
    // countLine() with the size of the list.
    QStringList found;
    for (const QString& want : expected) {
        QStringList parts;
        // Empty cells, such as the article of a deleted item, leave nothing to look for and are
        // skipped. Spaces inside a cell are turned into a pattern for any run of white space,
        // because the layout mode may widen them.
        for (const QString& cell : want.split(u'|'))
            if (!cell.isEmpty())
                parts << QRegularExpression::escape(cell).replace(u"\\ "_s, u"\\s+"_s);
        // In multiline mode the anchors hold at the ends of each text line. They keep row 1 from
        // matching inside row 11, and a quantity of 5 from matching the start of 50.
        const QRegularExpression line(u"^\\s*"_s + parts.join(u"\\s+"_s) + u"\\s*$"_s,
                                      QRegularExpression::MultilineOption);
        if (line.match(text).hasMatch())
            found << want;
    }
    return found;
}

QString countLine(const QString& text)
{
    // Without the line the result is empty, which differs from any number and so fails the
    // caller's comparison.
    const auto m = QRegularExpression(u"Всего наименований: (\\d+)"_s).match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The order numbers, the count of items and the total as a slip's text shows them.
void compareSummary(const QString& text, const Expected& e)
{
    QCOMPARE(slipRows(text, e.rows), e.rows);
    QCOMPARE(text.contains(u"заказ №"_s), e.orderColumn);
    if (e.header.isEmpty())
        QVERIFY2(!text.contains(u"Заказ №:"_s), qPrintable(text));
    else
        QVERIFY2(text.contains(e.header), qPrintable(text));
    QCOMPARE(countLine(text), QString::number(e.items));
    QVERIFY2(text.contains(u"Общее количество: "_s + e.total), qPrintable(text));
}

// Finds a list row by its document id, since the row's position depends on the list's sorting. The
// result counts from 0, and -1 means that the id is not in the list.
int rowOf(db::Query* q, qint64 id)
{
    const int f = q->fieldIndex(u"id"_s);
    for (int r = 0; r < 1000; ++r) {
        const QVariant v = q->valueAt(r, f);
        // An invalid value marks the end of the rows, so the limit of 1000 just bounds the search.
        if (!v.isValid())
            break;
        if (v.toLongLong() == id)
            return r;
    }
    return -1;
}

// Marks rows of a list as the user does: a click on the first, Ctrl+click on the others.
void mark(ui::DBGrid* grid, const QList<qint64>& ids)
{
    bool first = true;
    for (qint64 id : ids) {
        const int row = rowOf(grid->query(), id);
        // The check macro returns from the function it stands in, which is why this helper returns
        // nothing. A missing id marks the test as failed.
        QVERIFY2(row >= 0, qPrintable(u"no row with id %1"_s.arg(id)));
        const QModelIndex idx = grid->model()->index(row, 1);
        // A cell scrolled out of view has its rectangle outside the viewport, and a click at its
        // centre would miss. The rectangle is taken after scrolling for the same reason.
        grid->scrollTo(idx);
        // The plain click drops marks left from before, and the Ctrl+clicks add to it. The last id
        // given becomes the current row.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton,
                          first ? Qt::NoModifier : Qt::ControlModifier, grid->visualRect(idx).center());
        first = false;
    }
}

// Never returns null: a missing action ends the whole run with its name, so callers can use the
// result at once.
QAction* action(QWidget* w, const char* name)
{
    auto* a = w->findChild<QAction*>(QLatin1String(name));
    if (!a)
        qFatal("no action %s", name);
    return a;
}

// The documents as the engine reads them now: nothing a slip does may change them.
QString documents()
{
    // Builds one string of counts, sums and highest ids, taken before and after an action and
    // compared. A document added or removed changes a count, and a changed quantity moves a sum.
    QString out;
    for (const QString& sql : {u"select count(*), sum(kolvo), max(id) from rashod"_s,
                               u"select count(*), sum(kolvo), max(id) from prihod"_s,
                               u"select count(*), sum(ostatok) from nomen"_s}) {
        db::Statement st = db::Database::instance().prepare(sql, true);
        // A query of aggregates without grouping returns exactly one row, even from an empty
        // table, so one step is enough.
        st.step();
        for (int c = 0; c < st.columnCount(); ++c)
            out += st.columnText(c) + u';';
    }
    return out;
}

// The system's dialog cannot print here: it needs a printer and none is installed.
bool noPrinterToChoose()
{
    return proc::printDialogNeedsAPrinter() && QPrinterInfo::availablePrinterNames().isEmpty();
}

// Removes the print seam at the end of a test, whatever happens.
struct PrintSeamGuard {
    explicit PrintSeamGuard(reports::PrintSeam s) { reports::setPrintSeam(std::move(s)); }
    // Test macros return early on failure, so the removal has to sit in a destructor. The handlers
    // capture the test's local variables by reference and must not stay installed after those are
    // gone.
    ~PrintSeamGuard() { reports::setPrintSeam(nullptr); }
};

} // namespace

class TestSlips : public QObject {
    Q_OBJECT
    QTemporaryDir config_;
    QTemporaryDir home_;
    QTemporaryDir out_;

    std::unique_ptr<support::DataDir> dir_;
    int n_ = 0;

    // A new name for each slip, so that a file found at the path can only come from the call that
    // asked for it.
    QString pdfPath() { return out_.filePath(u"slip%1.pdf"_s.arg(++n_)); }

    // Chooses the scope and writes the slip of `prefix` to a PDF; its text.
    QString toPdf(QWidget* w, const char* scope, const char* prefix, test::DialogScript& dialogs)
    {
        // The scope is chosen first, then the answer for the file dialog is queued, then the slip
        // is made. The dialog runs inside the last trigger, so an answer given later would come
        // too late.
        action(w, scope)->trigger();
        const QString path = pdfPath();
        dialogs.file(path);
        action(w, (QByteArray(prefix) + "_pdf").constData())->trigger();
        // A refused slip writes nothing, and the marker lets a test compare for that. It also
        // fails any search for a slip's text.
        return QFile::exists(path) ? pdfText(path) : u"<no file>"_s;
    }

    // One plain click makes the row current and leaves it the only one marked, so it suits both
    // scopes.
    void currentRow(TForm_rashodniki* w, qint64 id) { mark(w->DBGrid1, {id}); }

private slots:
    void initTestCase()
    {
        SUPPORT_SKIP_WITHOUT_SERVER();
        // The firm's name is a user setting: the test's own, empty at start.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
        qputenv("HOME", QFile::encodeName(home_.path())); // the export folder
        QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
        dir_ = std::make_unique<support::DataDir>(slipsfix::fill());
        test::DialogScript quiet;
        CreateForms();
        QVERIFY2(quiet.ok(), qPrintable(quiet.report()));
        for (ui::Form* w : {static_cast<ui::Form*>(Form_rashodniki), static_cast<ui::Form*>(Form_prihod)}) {
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w));
        }
        Form_rashodniki->N_updateClick();
        Form_prihod->N_updateClick();
        MERVANO_SKIP_ON_WINDOWS("the PDF is read back with pdftotext, a Linux program here");
        QProcess probe;
        probe.start(u"pdftotext"_s, {u"-v"_s});
        QVERIFY2(probe.waitForFinished(10000) && probe.exitCode() == 0,
                 "pdftotext (poppler-utils) is needed");
    }

    void cleanupTestCase()
    {
        // The windows are destroyed before the data directory they use is removed.
        DestroyForms();
        dir_.reset();
    }

    // The first print asks the firm's name; later ones do not; the menu changes it.
    void firmNameAskedOnceAndChangeable()
    {
        // Qt Test runs the functions in the order they are declared, so this one makes the first
        // print, with the settings still empty. The tests below queue no answer for the firm's
        // name and rely on the one stored here.
        test::DialogScript dialogs;
        currentRow(Form_rashodniki, 10);
        // The answer is tied to the text of the question, so another input dialog would not pass
        // for this one.
        dialogs.input(u"ООО «Ромашка»"_s, u"Название фирмы для печатных документов:"_s);
        QString text = toPdf(Form_rashodniki, "N_slip_day", "N_slip_issue", dialogs);
        QVERIFY2(text.contains(u"ООО «Ромашка»"_s), qPrintable(text));
        text = toPdf(Form_rashodniki, "N_slip_day", "N_slip_act", dialogs); // no question now
        QVERIFY(text.contains(u"ООО «Ромашка»"_s));
        dialogs.input(u"ООО «Склад и К»"_s);
        action(Form_rashodniki, "N_firm_name")->trigger();
        // The dialog offers the current name for editing, which shows that the first answer was
        // stored and not just printed.
        QCOMPARE(dialogs.requests().last().defaultText, u"ООО «Ромашка»"_s);
        text = toPdf(Form_rashodniki, "N_slip_day", "N_slip_issue", dialogs);
        QVERIFY(text.contains(u"ООО «Склад и К»"_s));
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
        QCOMPARE(dialogs.messages(), QStringList());
    }

    // "название фирмы..." on a first use: the settings file it makes, which may hold
    // the archive password, is the user's alone, its folder too.
    void firmNameFileOwnerOnly()
    {
        const test::NoSettingsFile none;
        test::DialogScript dialogs;
        dialogs.input(u"ООО «Первый день»"_s);
        action(Form_rashodniki, "N_firm_name")->trigger();
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
        QCOMPARE(none.modes(), u"file 600, folder 700"_s);
        QCOMPARE(proc::userSettings().value(u"reports/firmName"_s).toString(), u"ООО «Первый день»"_s);
    }

    // A slip of the current row's office and day holds that day's documents of its
    // kind, whatever the list shows (a deleted item's too), and none of another kind
    // or day.
    void slipOfTheDay_data()
    {
        QTest::addColumn<qint64>("row");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QStringList>("also");
        QTest::addColumn<QString>("party");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("otchet");
        QTest::addRow("issues, first day") << qint64(10) << u"N_slip_issue"_s
                                           << u"НАКЛАДНАЯ НА ВЫДАЧУ № 10/3"_s
                                           << QStringList{u"Выдал"_s, u"кладовщик"_s,
                                                          u"Получил"_s, u"представитель отдела"_s}
                                           << u"ОФИС1"_s << u"2024-03-01"_s << u"РАСХОД"_s;
        // From a report's row the issue slip still takes that day's issues.
        QTest::addRow("issues, from a report row") << qint64(13) << u"N_slip_issue"_s
                                                   << u"НАКЛАДНАЯ НА ВЫДАЧУ № 10/3"_s << QStringList{}
                                                   << u"ОФИС1"_s << u"2024-03-01"_s << u"РАСХОД"_s;
        QTest::addRow("act, last day") << qint64(17) << u"N_slip_act"_s << u"АКТ СПИСАНИЯ № 17/2"_s
                                       << QStringList{u"Комиссия в составе:"_s,
                                                      u"Председатель комиссии"_s,
                                                      u"Материально ответственное"_s}
                                       << u"ОФИС1"_s << u"2024-03-31"_s << u"ОТЧЕТ"_s;
        QTest::addRow("issues, other office") << qint64(15) << u"N_slip_issue"_s
                                              << u"НАКЛАДНАЯ НА ВЫДАЧУ № 15"_s
                                              << QStringList{u"Получатель (отдел): ОФИС2"_s}
                                              << u"ОФИС2"_s << u"2024-03-01"_s << u"РАСХОД"_s;
        // One order on every issue of the day, one item on two of its rows.
        QTest::addRow("issues, last day") << qint64(27) << u"N_slip_issue"_s
                                          << u"НАКЛАДНАЯ НА ВЫДАЧУ № 16/3"_s << QStringList{}
                                          << u"ОФИС1"_s << u"2024-03-31"_s << u"РАСХОД"_s;
        // Empty text and NULL are the same missing office.
        QTest::addRow("issues, no office") << qint64(26) << u"N_slip_issue"_s
                                           << u"НАКЛАДНАЯ НА ВЫДАЧУ № 19/2"_s << QStringList{}
                                           << QString() << u"2024-03-15"_s << u"РАСХОД"_s;
    }
    void slipOfTheDay()
    {
        QFETCH(qint64, row);
        QFETCH(QString, menu);
        QFETCH(QString, heading);
        QFETCH(QStringList, also);
        QFETCH(QString, party);
        QFETCH(QString, day);
        QFETCH(QString, otchet);
        test::DialogScript dialogs;
        currentRow(Form_rashodniki, row);
        const QString text = toPdf(Form_rashodniki, "N_slip_day", menu.toLatin1().constData(), dialogs);
        const Expected want = expected(
            slipsfix::kIssues,
            [&](const Doc& d) {
                return d.otchet && QString::fromUtf8(d.otchet) == otchet
                       && QString::fromUtf8(d.party) == party && QString::fromUtf8(d.day) == day;
            },
            otchet == u"ОТЧЕТ"_s);
        compareSummary(text, want);
        QVERIFY2(text.contains(heading), qPrintable(text));
        QVERIFY(text.contains(u"от "_s + QDate::fromString(day, Qt::ISODate).toString(u"dd.MM.yyyy"_s)));
        QVERIFY(text.contains(party));
        for (const QString& line : also)
            QVERIFY2(text.contains(line), qPrintable(line));
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
        QCOMPARE(dialogs.messages(), QStringList());
    }

    // Marked rows: only those of the slip's kind, the number and date theirs; the
    // same documents give the same number however they were chosen.
    void markedRows()
    {
        test::DialogScript dialogs;
        ui::DBGrid* grid = Form_rashodniki->DBGrid1;
        mark(grid, {10, 13, 16});
        QCOMPARE(grid->selectedRows().size(), 3);
        QCOMPARE(Form_rashodniki->Query1->recNo(), rowOf(Form_rashodniki->Query1, 16));
        QString text = toPdf(Form_rashodniki, "N_slip_marked", "N_slip_issue", dialogs);
        // Two orders: each line its own, none above the table.
        const Expected want = expected(
            slipsfix::kIssues, [](const Doc& d) { return d.id == 10 || d.id == 16; }, false);
        QVERIFY(want.orderColumn);
        compareSummary(text, want);
        QVERIFY(text.contains(u"НАКЛАДНАЯ НА ВЫДАЧУ № 10/2"_s));
        QVERIFY(text.contains(u"от 31.03.2024"_s));

        mark(grid, {16, 10});
        QCOMPARE(toPdf(Form_rashodniki, "N_slip_marked", "N_slip_issue", dialogs), text);
        // A document marked alone, and the same document as its office's whole day.
        mark(grid, {15});
        const QString marked = toPdf(Form_rashodniki, "N_slip_marked", "N_slip_issue", dialogs);
        const QString day = toPdf(Form_rashodniki, "N_slip_day", "N_slip_issue", dialogs);
        QVERIFY(marked.contains(u"№ 15"_s));
        QCOMPARE(marked, day);

        // A plain click leaves one row marked again.
        mark(grid, {13});
        QCOMPARE(grid->selectedRows(), QVector<int>{rowOf(Form_rashodniki->Query1, 13)});
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
        QCOMPARE(dialogs.messages(), QStringList());
        action(Form_rashodniki, "N_slip_day")->trigger();
    }

    // A PDF is offered under its whole title in the folder of the exports, never in
    // the data directory (every backup takes that); a name taken gets the next one.
    void pdfOfferedInTheExportFolder()
    {
        test::DialogScript dialogs;
        currentRow(Form_rashodniki, 10);
        QStringList offered;
        const auto take = [&](const ui::dlg::Request& r) {
            offered << QDir(r.directory).filePath(r.defaultText);
            return ui::dlg::Answer{ui::dlg::Ok, offered.last()};
        };
        dialogs.then(take).then(take);
        action(Form_rashodniki, "N_slip_issue_pdf")->trigger();
        action(Form_rashodniki, "N_slip_issue_pdf")->trigger();
        const QString folder = home_.filePath(u"Documents/mervano"_s);
        QCOMPARE(offered, (QStringList{folder + u"/накладная на выдачу № 10-3.pdf"_s,
                                       folder + u"/накладная на выдачу № 10-3_2.pdf"_s}));
        for (const QString& f : offered)
            QVERIFY2(pdfText(f).contains(u"НАКЛАДНАЯ НА ВЫДАЧУ № 10/3"_s), qPrintable(f));
        QDirIterator inData(dir_->path(), {u"*.pdf"_s}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!inData.hasNext(), qPrintable(inData.hasNext() ? inData.next() : QString()));
        QCOMPARE(dialogs.questions(), QStringList());
        QCOMPARE(dialogs.messages(), QStringList());
        VERIFY_DIALOGS(dialogs);
    }

    void fileNameOfATitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::addRow("slash") << u"акт списания № 3/3"_s << u"акт списания № 3-3"_s;
        QTest::addRow("other forbidden") << u"карточка движения A:1\\2*?\"<>|"_s
                                         << u"карточка движения A-1-2------"_s;
        QTest::addRow("dots and blanks at the ends") << u" . акт . "_s << u"акт"_s;
        QTest::addRow("nothing left") << u"..."_s << u"документ"_s;
    }
    void fileNameOfATitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(reports::fileNameOf(title), name);
    }

    // Rows a slip cannot be made of: a clear message, no file dialog, no file.
    void refusals_data()
    {
        QTest::addColumn<QList<qint64>>("rows");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("message");
        // Both rows are issues, so the kind is right and the offices are the reason for the
        // refusal. The message names each of them.
        QTest::addRow("two offices") << QList<qint64>{10, 15} << u"N_slip_issue"_s
                                     << u"строки относятся к разным отделам: ОФИС1, ОФИС2.\n"
                                        "Документ «накладная на выдачу» составляется на один отдел."_s;
        QTest::addRow("no issue marked") << QList<qint64>{13, 14} << u"N_slip_issue"_s
                                         << u"нет расходников (РАСХОД) для документа «накладная на выдачу»"_s;
        // Row 14 is neither an issue nor a report: it is refused here for an act, and in the case
        // above for an issue slip.
        QTest::addRow("no report marked") << QList<qint64>{14} << u"N_slip_act"_s
                                          << u"нет отчётов (ОТЧЕТ) для документа «акт списания»"_s;
    }
    void refusals()
    {
        QFETCH(QList<qint64>, rows);
        QFETCH(QString, menu);
        QFETCH(QString, message);
        test::DialogScript dialogs;
        mark(Form_rashodniki->DBGrid1, rows);
        action(Form_rashodniki, "N_slip_marked")->trigger();
        // No file answer is queued, because the refusal has to come before the file dialog is
        // opened.
        action(Form_rashodniki, (menu + u"_pdf"_s).toLatin1().constData())->trigger();
        QCOMPARE(dialogs.messages(), QStringList{message});
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
        action(Form_rashodniki, "N_slip_day")->trigger();
    }

    // From the receipt list: the supplier's receipts of the day, a deleted item's too.
    void receiptSlip()
    {
        test::DialogScript dialogs;
        mark(Form_prihod->DBGrid1, {21});
        const QString text = toPdf(Form_prihod, "N_slip_day", "N_slip_receipt", dialogs);
        const Expected want = expected(
            slipsfix::kReceipts,
            [](const Doc& d) {
                return QString::fromUtf8(d.party) == u"ПОСТ1"_s && QString::fromUtf8(d.day) == u"2024-03-01"_s;
            },
            false);
        QCOMPARE(want.rows.size(), 3);
        compareSummary(text, want);
        for (const QString& line : {u"ПРИХОДНАЯ НАКЛАДНАЯ № 20/3"_s, u"от 01.03.2024"_s,
                                    u"Поставщик: ПОСТ1"_s, u"Сдал"_s, u"поставщик"_s, u"Принял"_s})
            QVERIFY2(text.contains(line), qPrintable(line));

        mark(Form_prihod->DBGrid1, {23, 20});
        QCOMPARE(toPdf(Form_prihod, "N_slip_marked", "N_slip_receipt", dialogs), u"<no file>"_s);
        QCOMPARE(dialogs.messages(),
                 QStringList{u"строки относятся к разным поставщикам: ПОСТ1, ПОСТ2.\n"
                             "Документ «приходная накладная» составляется на одного поставщика."_s});
        dialogs.cancelFile(); // the queued file answer was not asked for
        dialogs.clear();
        action(Form_prihod, "N_slip_day")->trigger();
    }

    // A PDF path that cannot be written and a printer that refuses: a message, no
    // file, the documents as they were.
    void pdfPathsThatFail_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        const QString missing = out_.filePath(u"нет/такой/папки/slip.pdf"_s);
        // The message names the folder without the file name, so the expected text takes the
        // folder part of the path.
        QTest::addRow("missing folder") << missing << u"нет папки "_s + QFileInfo(missing).absolutePath();
        QTest::addRow("a folder") << out_.path()
                                  << out_.path() + u" — это папка, а не файл"_s;
    }
    void pdfPathsThatFail()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        const QString before = documents();
        test::DialogScript dialogs;
        currentRow(Form_rashodniki, 10);
        dialogs.file(path);
        // No scope is chosen here, so the day left by the tests above applies and the slip has
        // documents to print.
        action(Form_rashodniki, "N_slip_issue_pdf")->trigger();
        QCOMPARE(dialogs.messages(), QStringList{message});
        // Asks for a file and not for mere existence, since in the second case the path is a
        // folder that does exist.
        QVERIFY(!QFileInfo(path).isFile());
        QCOMPARE(documents(), before);
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
    }

    // A page longer than one sheet: its table's titles at the top of every sheet, and
    // every sheet numbered.
    void longPageGoesOnSheets()
    {
        QString html = u"<html><body><table border=\"1\" width=\"100%\"><thead><tr>"
                       "<th>строка</th><th>заголовок</th></tr></thead>"_s;
        for (int i = 1; i <= 150; ++i)
            html += u"<tr><td>строка-%1</td><td>текст</td></tr>"_s.arg(i);
        html += u"</table></body></html>"_s;
        const QString path = out_.filePath(u"long.pdf"_s);
        QCOMPARE(reports::writePdf(html, u"длинный"_s, path), QString());
        const QStringList sheets = pdfText(path).split(u'\f', Qt::SkipEmptyParts);
        QVERIFY2(sheets.size() >= 3, qPrintable(QString::number(sheets.size())));
        for (int i = 0; i < sheets.size(); ++i) {
            QVERIFY2(sheets[i].contains(u"заголовок"_s), qPrintable(sheets[i]));
            QVERIFY2(sheets[i].contains(u"лист %1 из %2"_s.arg(i + 1).arg(sheets.size())),
                     qPrintable(sheets[i]));
        }
        QVERIFY(sheets.first().contains(u"строка-1 "_s));
        QVERIFY(sheets.last().contains(u"строка-150"_s));
    }

    // Printing starts at the system's default printer; where the system's own dialog
    // would have nothing to print on, the user is told so before any dialog opens.
    void printStartsAtTheDefaultPrinter()
    {
        test::DialogScript dialogs;
        currentRow(Form_rashodniki, 10);
        int shown = 0;
        QString offered = u"(none)"_s;
        PrintSeamGuard seam([&](QDialog*, QPrinter* printer) {
            ++shown;
            offered = printer->printerName();
            return int(QDialog::Rejected);
        });
        action(Form_rashodniki, "N_slip_issue_print")->trigger();
        if (noPrinterToChoose()) {
            QCOMPARE(shown, 0);
            QCOMPARE(dialogs.messages(),
                     QStringList{u"в системе нет ни одного принтера: документ не напечатан; "
                                 u"сохраните его в PDF"_s});
        } else {
            QCOMPARE(shown, 1);
            QCOMPARE(offered, QPrinterInfo::defaultPrinterName());
            QCOMPARE(dialogs.messages(), QStringList());
        }
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
    }

    void printerThatFails()
    {
        const QString before = documents();
        test::DialogScript dialogs;
        currentRow(Form_rashodniki, 10);
        int shown = 0;
        // The printer chosen in the dialog refuses the document.
        if (!noPrinterToChoose()) {
            PrintSeamGuard seam([&](QDialog* d, QPrinter* printer) {
                ++shown;
                if (!qobject_cast<QPrintDialog*>(d))
                    return int(QDialog::Rejected);
                printer->setPrinterName(u"нет-такого-принтера"_s);
                return int(QDialog::Accepted);
            });
            action(Form_rashodniki, "N_slip_issue_print")->trigger();
            QCOMPARE(shown, 1);
            QCOMPARE(dialogs.messages().size(), 1);
            QVERIFY2(dialogs.messages().first().endsWith(u"документ не напечатан"_s),
                     qPrintable(dialogs.messages().first()));
            QCOMPARE(documents(), before);
        }

        // The same from the preview's print button.
        dialogs.clear();
        PrintSeamGuard preview([&](QDialog* d, QPrinter* printer) {
            auto* widget = d->findChild<QPrintPreviewWidget*>();
            if (!qobject_cast<QPrintPreviewDialog*>(d) || !widget)
                return int(QDialog::Rejected);
            printer->setPrinterName(u"нет-такого-принтера"_s);
            widget->print();
            return int(QDialog::Accepted);
        });
        action(Form_rashodniki, "N_slip_act_preview")->trigger();
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY(dialogs.messages().first().endsWith(u"документ не напечатан"_s));
        QCOMPARE(documents(), before);
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
    }

    // The preview lays the slip out on its pages; closing it prints nothing and says nothing.
    void previewShowsPages()
    {
        test::DialogScript dialogs;
        currentRow(Form_rashodniki, 10);
        // Starts at -1, so that a preview that was never opened differs from one with no pages.
        int pages = -1;
        QString title;
        PrintSeamGuard seam([&](QDialog* d, QPrinter*) {
            auto* widget = d->findChild<QPrintPreviewWidget*>();
            if (!widget)
                return int(QDialog::Rejected);
            // The dialog is not shown, so the pages are laid out on request here. The page count
            // is read after that.
            widget->updatePreview();
            pages = widget->pageCount();
            title = d->windowTitle();
            // The same result as closing the preview without printing.
            return int(QDialog::Rejected);
        });
        action(Form_rashodniki, "N_slip_issue_preview")->trigger();
        QCOMPARE(pages, 1);
        // The window title uses the same number as the printed heading, three documents starting
        // at 10.
        QCOMPARE(title, u"накладная на выдачу № 10/3"_s);
        QCOMPARE(dialogs.messages(), QStringList());
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
    }
};

// Makes the main function with a QApplication for the widgets. The moc file follows because the
// test class is declared in this source file.
QTEST_MAIN(TestSlips)
#include "test_slips.moc"

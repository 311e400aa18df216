// The turnover statement through the real window, entered from the lists' "отчёты"
// menus, on the turnover fixture: its figures against sums computed here over the
// fixture's own rows, its filters, sorting, bad periods, workbook and PDF.
#include "app/startup.h"
#include "catalogue/nomen.h"
#include "issues/rashodniki5.h"
#include "platform/db/database.h"
#include "platform/spreadsheet/desktop.h"
#include "platform/spreadsheet/workbook_reader.h"
#include "platform/ui/locale.h"
#include "reports/oborot.h"
#include "support/datadir.h"
#include "support/dialog_script.h"
#include "support/keys.h"
#include "support/modal_script.h"
#include "support/turnover_fixture.h"
#include "support/host.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

using reports::OborotView;

namespace {

// Rounding to four decimals first lets two sums that differ only in their last bits compare equal
// as text: 0.1 + 0.2 gives "0.3". A tiny negative rest such as -0.00001 rounds to minus zero,
// which the r == 0 test turns into a plain 0.
QString num(double v)
{
    const double r = std::round(v * 10000) / 10000;
    return QString::number(r == 0 ? 0 : r, 'g', 12);
}

// One line of the statement, as compared: office|id|before|in|out|after.
QString line(const QString& office, qint64 id, double before, double in, double out, double after)
{
    // One string per row lets a QStringList comparison check figures and row order together. Item
    // 5 with no office, 1 before, 3 in and 0 out gives "|5|1|3|0|4".
    return QStringList{office, QString::number(id), num(before), num(in), num(out), num(after)}
        .join(QLatin1Char('|'));
}

// What the window should show for one request. The strings are built by line(), the same function
// that formats the window's rows, so both sides are rounded alike.
struct Expected {
    QStringList rows; // office, then id
    QString totals;
    // Kept as a number beside the text, because the grid prints this figure with a decimal comma
    // and the test has to format it again.
    double totalsAfter = 0;
    // True when a counted document falls inside the period, whether or not only moved rows were
    // asked for.
    bool moved = false;
};

// The figures computed straight from the fixture's rows by the rules of the
// documents: the store counts receipts and "РАСХОД" rows; an office the plain sum.
Expected expect(const support::TurnoverFixture& f, OborotView view, QDate from, QDate to,
                bool onlyMoved, const QString& pgPart = {}, const QString& officePart = {})
{
    Expected e;
    double tb = 0, ti = 0, to_ = 0;
    // A row dropped for lack of movement stays out of the totals too, so the totals are the sums
    // of the rows listed. The closing balance is derived here: 10 before, 5 in and 3 out give 12.
    auto add = [&](const QString& office, int id, double b, double i, double o, bool moved) {
        e.moved = e.moved || moved;
        if (onlyMoved && !moved)
            return;
        e.rows << line(office, id, b, i, o, b + i - o);
        tb += b;
        ti += i;
        to_ += o;
    };
    // Keyed by id, so the rows come out in ascending id whatever the order in the fixture. An
    // empty pgPart is contained in every string and therefore filters nothing.
    QMap<int, support::FxItem> items;
    for (const auto& it : f.items)
        if (it.pg.contains(pgPart))
            items.insert(it.id, it);
    if (view == OborotView::Items) {
        // Every item that passes the filter gets a row, even with no documents at all; its figures
        // are then zeros, and only onlyMoved removes it.
        for (const auto& it : items) {
            double b = 0, i = 0, o = 0;
            bool moved = false;
            for (const auto& r : f.receipts) {
                // Both ends of the period are inclusive: a document dated on the last day counts,
                // a later one is ignored altogether.
                if (r.item != it.id || r.day > to)
                    continue;
                (r.day < from ? b : i) += r.kolvo;
                // Movement is judged by a document being there, not by the sum, so receipts and
                // issues that cancel out still count as movement.
                moved = moved || r.day >= from;
            }
            for (const auto& r : f.rashod) {
                if (r.item != it.id || r.day > to || r.otchet != QStringLiteral("РАСХОД"))
                    continue;
                // An issue before the period lowers the opening balance instead of showing as
                // issued: 10 received and 4 issued earlier open the period at 6.
                if (r.day < from) {
                    b -= r.kolvo;
                } else {
                    o += r.kolvo;
                    moved = true;
                }
            }
            add(QString(), it.id, b, i, o, moved);
        }
    } else {
        struct Acc {
            double b = 0, i = 0, o = 0;
            bool moved = false;
        };
        // The key sorts by office and then by item, which is the order the rows are expected in. A
        // pair appears only if some document names it, so unlike the store view there are no rows
        // without documents.
        QMap<QPair<QString, int>, Acc> acc;
        for (const auto& r : f.rashod) {
            // Only the office name is upper-cased here, so officePart has to arrive in upper case
            // already, as "ЦЕХ" does.
            if (!items.contains(r.item) || r.day > to || !r.office.toUpper().contains(officePart))
                continue;
            // The first use of a key creates a zeroed entry. Before the period the signed
            // quantities are simply summed; inside it an "ОТЧЕТ" row is negated into the outgoing
            // column, so a quantity of -2 shows as 2 out and lowers the closing balance by 2.
            Acc& a = acc[{r.office, r.item}];
            if (r.day < from)
                a.b += r.kolvo;
            else if (r.otchet == QStringLiteral("ОТЧЕТ"))
                a.o -= r.kolvo;
            else
                a.i += r.kolvo;
            a.moved = a.moved || r.day >= from;
        }
        for (auto it = acc.cbegin(); it != acc.cend(); ++it)
            add(it.key().first, it.key().second, it->b, it->i, it->o, it->moved);
    }
    // The empty office and id 0 are placeholders, and totalsShown() has to write the same ones for
    // the two strings to match.
    e.totals = line(QString(), 0, tb, ti, to_, tb + ti - to_);
    e.totalsAfter = tb + ti - to_;
    return e;
}

// The closing balance is taken as the window holds it, not worked out again, so the comparison
// also checks the window's own arithmetic.
QString shownLine(const reports::OborotRow& r)
{
    return line(r.office, r.id, r.before, r.in, r.out, r.after);
}

// A word of a PDF page and where it stands, in points.
struct Word {
    QString text;
    QRectF box;
};

// The words of the first page as pdftotext finds them, and the page's width.
QVector<Word> pdfWords(const QString& pdf, double* pageWidth)
{
    // The final "-" sends the result to standard output, so no second file is needed.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-l"),
                                          QStringLiteral("1"), pdf, QStringLiteral("-")});
    // If the program does not start or does not end within 20 seconds, the list is empty and
    // pageWidth is left as the caller set it. The caller has to check the list before using the
    // width.
    if (!p.waitForFinished(20000))
        return {};
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    const auto page = QRegularExpression(QStringLiteral("<page width=\"([0-9.]+)\"")).match(html);
    *pageWidth = page.hasMatch() ? page.captured(1).toDouble() : 0;
    QVector<Word> words;
    // The text part may stop at the first "<" because that character is written as an entity
    // inside a word.
    const QRegularExpression re(QStringLiteral(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        QString t = m.captured(5);
        // The ampersand is decoded last. Done first, "&amp;lt;" would become "&lt;" and then "<",
        // although the page shows the text "&lt;".
        t.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        words.push_back({t, QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                   QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
}

} // namespace

// All tests share one window, and Qt Test runs the slots in the order they are declared. Dates,
// view and sorting carry over from one test to the next, so each test sets the request it needs;
// the filter boxes are emptied by init().
class TestOborot : public QObject {
    Q_OBJECT
    support::TurnoverFixture fx_ = support::turnoverFixture();
    std::unique_ptr<support::DataDir> data_;
    QTemporaryDir home_;
    // Paths handed to the replaced desktop opener, in order of export; a test that counts them
    // empties the list first.
    QStringList opened_;
    // The program's own Form_oborot, borrowed and not owned: CreateForms() makes it and
    // DestroyForms() ends it.
    TForm_oborot* w_ = nullptr;

    // Sets the controls without recalculating; the caller follows with N_updateClick(). The timer
    // is stopped last, so that a recalculation delayed by these changes cannot run in the middle
    // of a test. The filter boxes are not touched.
    void setRequest(OborotView view, QDate from, QDate to, bool onlyMoved)
    {
        (view == OborotView::Items ? w_->RadioButton_items : w_->RadioButton_offices)
            ->setChecked(true);
        w_->CheckBox_moved->setChecked(onlyMoved);
        w_->DatePicker_from->setDate(from);
        w_->DatePicker_to->setDate(to);
        w_->Timer_typing->stop();
    }

    // The rows in the window's current order, without the totals row.
    QStringList shown() const
    {
        QStringList out;
        for (const auto& r : w_->shownRows())
            out << shownLine(r);
        return out;
    }

    // Reads the totals from the result itself; the totals row of the grid is checked separately
    // through cellText().
    QString totalsShown() const
    {
        auto t = w_->result().totals;
        return line(QString(), 0, t.before, t.in, t.out, t.after);
    }

private slots:
    void initTestCase()
    {
        SUPPORT_SKIP_WITHOUT_SERVER();
        QVERIFY(home_.isValid());
        // The home and settings folders are redirected before the forms are created, so whatever
        // the forms look up through these variables falls in the temporary folder.
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(".config")));
        // A default locale affects only QLocale objects made after the call, so it is set before
        // CreateForms(). The tests rely on the decimal comma in the cells.
        QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
        data_ = std::make_unique<support::DataDir>(fx_.fill());
        // Exporting hands the finished workbook to the desktop. The replacement only notes the
        // path and reports success, so no spreadsheet program starts and the test can read the
        // file itself.
        sheet::setDesktopOpener([this](const QString& f) {
            opened_ << f;
            return true;
        });
        test::DialogScript dialogs;
        CreateForms();
        VERIFY_DIALOGS(dialogs);
        w_ = Form_oborot;
        QVERIFY(w_);
        w_->show();
        setRequest(OborotView::Items, fx_.from, fx_.to, false);
        QVERIFY(w_->N_updateClick());
    }

    // A test that failed half-way leaves no filter behind.
    void init()
    {
        // Qt Test calls this before each test function and each data row, so a test may assume
        // empty boxes. The timer is stopped after the clearing, which may itself count as typing.
        for (QLineEdit* e :
             {w_->Edit_office, w_->Edit_category, w_->Edit_article, w_->Edit_name, w_->Edit_type})
            e->clear();
        w_->Timer_typing->stop();
    }

    void cleanupTestCase()
    {
        // The forms go first and the data directory after them, the reverse of the order in
        // initTestCase().
        DestroyForms();
        data_.reset();
    }

    // Both lists carry the entry at the right end of their menu bars, on a key that
    // no other command of the window has, and it opens the statement.
    void enteredFromBothLists()
    {
        // The window has been visible since initTestCase(). It is hidden here so that being
        // visible inside the modal script proves the menu entry opened it, and shown again at the
        // end for the tests that click on it or ask whether its boxes are visible.
        w_->hide();
        for (ui::Form* list :
             {static_cast<ui::Form*>(Form_nomen), static_cast<ui::Form*>(Form_rashodniki)}) {
            QMenuBar* bar = list->findChild<QMenuBar*>(QStringLiteral("MainMenu1"));
            QVERIFY(bar);
            QMenu* last = bar->actions().last()->menu();
            QVERIFY(last);
            QCOMPARE(last->title(), QStringLiteral("отчёты"));
            auto* entry = list->findChild<QAction*>(QStringLiteral("N_oborot"));
            QVERIFY(entry);
            QVERIFY(last->actions().contains(entry));
            QCOMPARE(entry->text(), QStringLiteral("оборотная ведомость..."));
            QCOMPARE(entry->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
            // findChildren() searches the whole tree under the list, so commands in submenus are
            // compared as well.
            for (QAction* a : list->findChildren<QAction*>())
                if (a != entry)
                    QVERIFY2(a->shortcut() != entry->shortcut(), qPrintable(a->text()));
            test::ModalScript modal;
            bool shown = false;
            // The handler runs while the statement is open. The flag starts false, so a handler
            // that never ran fails the test too.
            modal.on(Form_oborot, [&](TForm_oborot* o) { shown = o->isVisible(); });
            entry->trigger();
            VERIFY_MODAL(modal);
            QVERIFY(shown);
        }
        w_->show();
    }

    void figuresMatchTheDocuments_data()
    {
        // The view travels as an int and is cast back to OborotView in the test.
        QTest::addColumn<int>("view");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<bool>("onlyMoved");
        const QDate first(2024, 3, 1), last(2024, 3, 31);
        const int items = int(OborotView::Items), offices = int(OborotView::Offices);
        QTest::newRow("items, March") << items << first << last << false;
        QTest::newRow("items, March, moved only") << items << first << last << true;
        // With the first and last day equal, a document of that day counts only if both ends of
        // the period are inclusive.
        QTest::newRow("items, first day") << items << first << first << false;
        QTest::newRow("items, last day") << items << last << last << true;
        QTest::newRow("items, the year")
            << items << QDate(2024, 1, 1) << QDate(2024, 12, 31) << false;
        QTest::newRow("items, nothing yet")
            << items << QDate(2023, 1, 1) << QDate(2023, 12, 31) << false;
        // A period after March: quantities dated before the 1st of May belong in the opening
        // balances, not in the movement columns.
        QTest::newRow("items, quiet May")
            << items << QDate(2024, 5, 1) << QDate(2024, 5, 31) << false;
        QTest::newRow("offices, March") << offices << first << last << false;
        QTest::newRow("offices, March, moved only") << offices << first << last << true;
        QTest::newRow("offices, last day") << offices << last << last << false;
        QTest::newRow("offices, quiet May, moved only")
            << offices << QDate(2024, 5, 1) << QDate(2024, 5, 31) << true;
    }

    void figuresMatchTheDocuments()
    {
        QFETCH(int, view);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(bool, onlyMoved);
        test::DialogScript dialogs;
        setRequest(OborotView(view), from, to, onlyMoved);
        QVERIFY(w_->N_updateClick());
        VERIFY_DIALOGS(dialogs);
        // No filter parts are passed, because init() has emptied the boxes.
        const Expected e = expect(fx_, OborotView(view), from, to, onlyMoved);
        QCOMPARE(shown(), e.rows);
        QCOMPARE(totalsShown(), e.totals);
        // The grid's last row is the totals row.
        QCOMPARE(w_->rowCount(), e.rows.size() + 1);
        // The word stands in the first text column: the items view begins with Id, so it is column
        // 1 there, while the offices view begins with the office, column 0.
        const int word = view == int(OborotView::Items) ? 1 : 0;
        QCOMPARE(w_->cellText(w_->rowCount() - 1, word), QStringLiteral("итого"));
        // The last column is the closing balance. num() writes a decimal point and the grid a
        // comma, hence the replacement: 12.5 is expected as "12,5".
        QCOMPARE(w_->cellText(w_->rowCount() - 1, w_->columnCount() - 1),
                 num(e.totalsAfter).replace(QLatin1Char('.'), QLatin1Char(',')));
        // The note must appear exactly when no document falls in the period, even if rows with
        // opening balances are still listed.
        QCOMPARE(w_->Label_period->text().contains(QStringLiteral("документов за период нет")),
                 !e.moved);
        // The count leaves out the totals row, unlike rowCount().
        QCOMPARE(w_->Label_recodcount->text(),
                 QStringLiteral("выбрано строк %1").arg(e.rows.size()));
    }

    // The boxes narrow the statement a moment after typing, as the lists' boxes do.
    void boxesFilterAfterTheDelay()
    {
        setRequest(OborotView::Items, fx_.from, fx_.to, false);
        QVERIFY(w_->N_updateClick());
        const QStringList before = shown();
        // Typed in lower case on purpose: the box turns it into capitals, which is what the filter
        // is then compared with.
        test::typeText(w_->Edit_category, QStringLiteral("стек"));
        QCOMPARE(w_->Edit_category->text(), QStringLiteral("СТЕК"));
        QVERIFY(w_->Timer_typing->isActive());
        QCOMPARE(shown(), before); // nothing yet
        // The timer's handler is called directly, so the test does not depend on the length of the
        // delay.
        w_->TypingTimer();
        QCOMPARE(shown(), expect(fx_, OborotView::Items, fx_.from, fx_.to, false, "СТЕК").rows);
        // A fixed count, so that two empty lists cannot pass as equal.
        QCOMPARE(w_->shownRows().size(), 2);

        w_->RadioButton_offices->setChecked(true);
        QVERIFY(w_->Edit_office->isVisible());
        test::typeText(w_->Edit_office, QStringLiteral("цех"));
        w_->TypingTimer();
        QCOMPARE(shown(),
                 expect(fx_, OborotView::Offices, fx_.from, fx_.to, false, "СТЕК", "ЦЕХ").rows);
        // A quote typed into a box is a character, not the end of the text.
        w_->Edit_name->setText(QStringLiteral("'"));
        test::DialogScript dialogs;
        // A quote that broke the query would bring up a message, which the dialog script would
        // catch. The right outcome is no message and no rows.
        w_->TypingTimer();
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(w_->shownRows().size(), 0);
        for (QLineEdit* e : {w_->Edit_office, w_->Edit_category, w_->Edit_name})
            e->clear();
        w_->RadioButton_items->setChecked(true);
        QVERIFY(!w_->Edit_office->isVisible());
    }

    // A title sorts ascending, then descending; the totals row stays last and the
    // sort stays over a new period.
    void titlesSort()
    {
        setRequest(OborotView::Items, fx_.from, fx_.to, false);
        QVERIFY(w_->N_updateClick());
        auto names = [this] {
            QStringList n;
            for (const auto& r : w_->shownRows())
                n << r.name;
            return n;
        };
        // The items view runs Id, категория, артикул, наименование, so the name is column 3
        // counted from 0. In the offices view the leading office column would shift it to 4.
        const int nameCol = 3;
        QCOMPARE(w_->title(nameCol), QStringLiteral("наименование"));
        QHeaderView* h = w_->DBGrid1->horizontalHeader();
        // A point just inside the left edge of the title, in viewport coordinates, so it stays
        // right if the header is scrolled.
        const QPoint at(h->sectionViewportPosition(nameCol) + 5, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
        const QStringList up{"Зеркало", "Клей", "Молоток, 500 г", "Стекло оконное",
                             fx_.items.last().name};
        QCOMPARE(names(), up);
        QCOMPARE(w_->sortDescending(), false);
        // Bold marks the sorted column in either direction; blue is added only for descending.
        QVERIFY(w_->titleBold(nameCol));
        QVERIFY(!w_->titleBlue(nameCol));
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
        QStringList down = up;
        std::reverse(down.begin(), down.end());
        QCOMPARE(names(), down);
        QVERIFY(w_->sortDescending());
        QVERIFY(w_->titleBold(nameCol));
        QVERIFY(w_->titleBlue(nameCol));
        QCOMPARE(w_->cellText(w_->rowCount() - 1, 1), QStringLiteral("итого"));
        // A new start date and a recalculation, after which the descending order by name must
        // still hold.
        w_->DatePicker_from->setDate(QDate(2024, 1, 1));
        w_->TypingTimer();
        QCOMPARE(names(), down);
        // By a figure: closing balances, smallest first.
        const int after = w_->columnCount() - 1;
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(after) + 5, h->height() / 2));
        // Starts below any real balance, so the first row always passes; equal balances are
        // allowed. The sort by closing balance remains set after this test, so the later ones
        // compare with a snapshot of the window or look for particular values instead of relying
        // on the id order of expect().
        double last = -1e300;
        for (const auto& r : w_->shownRows()) {
            QVERIFY(r.after >= last);
            last = r.after;
        }
    }

    // End before start: told, and the statement shown stays as it was.
    void endBeforeStartChangesNothing()
    {
        setRequest(OborotView::Items, fx_.from, fx_.to, false);
        QVERIFY(w_->N_updateClick());
        const QStringList before = shown();
        const QString why = QStringLiteral(
            "Конец периода (01.03.2024) раньше его начала (31.03.2024): ведомость не пересчитана.");
        {
            test::DialogScript dialogs;
            w_->DatePicker_from->setDate(QDate(2024, 3, 31));
            w_->DatePicker_to->setDate(QDate(2024, 3, 1));
            // The same bad period is tried in two ways: the delayed recalculation only writes the
            // reason in the label, while the command also shows it in a box.
            w_->TypingTimer(); // after typing: the red line only, no box
            QCOMPARE(dialogs.messages(), QStringList());
            QCOMPARE(w_->Label_period->text(), why);
            QVERIFY(w_->Label_period->styleSheet().contains(QStringLiteral("red")));
            w_->N_update->trigger();
            QCOMPARE(dialogs.messages(), QStringList{why});
            VERIFY_DIALOGS(dialogs);
        }
        // Both the rows on display and the result behind them have to survive the refused request.
        QCOMPARE(shown(), before);
        QCOMPARE(w_->result().rows.size(), before.size());
    }

    // Issues with no office, stored NULL and stored empty, are one office's: one row
    // per item, shown as the card and the slips show it.
    void noOfficeIsOneOffice()
    {
        setRequest(OborotView::Offices, fx_.from, fx_.to, false);
        QVERIFY(w_->N_updateClick());
        // Columns of the offices view: 0 is the office, 1 the Id, 6 the opening balance, 7 issued,
        // 9 the closing balance. The loop stops one short of rowCount() to leave out the totals
        // row.
        QStringList noOffice;
        for (int r = 0; r + 1 < w_->rowCount(); ++r)
            if (w_->cellText(r, 1) == QStringLiteral("5"))
                noOffice << QStringList{w_->cellText(r, 0), w_->cellText(r, 6), w_->cellText(r, 7),
                                        w_->cellText(r, 9)}
                                .join(QLatin1Char('|'));
        // Before: 1 (NULL); issued: 2 (NULL) and 1 (empty).
        QCOMPARE(noOffice, QStringList{QStringLiteral("(без отдела)|1|3|4")});
    }

    // The workbook holds what the window shows, in its order, the totals row last,
    // figures as numbers; above it what the statement is of: the view, the period and
    // the filters, or that there were none.
    void exportsWhatIsShown()
    {
        setRequest(OborotView::Offices, fx_.from, fx_.to, true);
        w_->Edit_article->setText(QStringLiteral("A"));
        QVERIFY(w_->N_updateClick());
        // Emptied so that the count below covers only this test's exports.
        opened_.clear();
        test::DialogScript dialogs;
        w_->N_excel->trigger();
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(opened_.size(), 1);
        // The workbook is read back from the very path given to the opener, which also proves that
        // the file had been written by then.
        const sheet::SheetData s = sheet::readWorkbook(opened_.first(), {});
        const auto texts = [&s](int row, int cols) {
            QStringList t;
            for (int c = 1; c <= cols; ++c)
                t << s.value(row, c).toString();
            return t;
        };
        QCOMPARE(s.value(1, 1).toString(), QStringLiteral("оборотная ведомость по отделам"));
        QCOMPARE(s.value(2, 1).toString(), QStringLiteral("период"));
        QCOMPARE(s.value(2, 2).toDate(), fx_.from);
        QCOMPARE(s.value(2, 3).toDate(), fx_.to);
        // Each filter in force takes a row of its own from row 3 on. With two filters they fill
        // rows 3 and 4, row 5 is blank and the titles stand in row 6.
        QCOMPARE(texts(3, 3), (QStringList{"отбор", "артикул содержит", "A"}));
        QCOMPARE(texts(4, 3), (QStringList{"отбор", "только с движением", ""}));
        QCOMPARE(texts(5, 3), (QStringList{"", "", ""}));
        const int top = 6;
        QCOMPARE(texts(top, w_->columnCount()),
                 (QStringList{"отдел", "Id", "категория", "артикул", "наименование", "тип",
                              "на начало", "выдано", "списано", "на конец"}));
        // rowCount() already includes the totals row: two rows and the totals below titles in row
        // 6 end at row 9.
        QCOMPARE(s.lastRow(), top + w_->rowCount());
        const auto rows = w_->shownRows();
        QCOMPARE(rows.size(), 2); // A-1 of Бухгалтерия and of Цех; Склад's A-4 did not move
        // Workbook rows and columns count from 1 and the grid's from 0, so grid row 0 is workbook
        // row 7 and the closing balance is column 10.
        for (int r = 0; r < rows.size(); ++r) {
            QCOMPARE(s.value(top + 1 + r, 1).toString(), w_->cellText(r, 0));
            QCOMPARE(s.value(top + 1 + r, 2).toDouble(), double(rows[r].id));
            QCOMPARE(s.value(top + 1 + r, 5).toString(), rows[r].name);
            QCOMPARE(s.value(top + 1 + r, 10).typeId(), QMetaType::Double);
            QCOMPARE(num(s.value(top + 1 + r, 10).toDouble()), num(rows[r].after));
        }
        QCOMPARE(s.value(top + 1 + rows.size(), 1).toString(), QStringLiteral("итого"));
        QCOMPARE(num(s.value(top + 1 + rows.size(), 8).toDouble()), num(w_->result().totals.in));

        // No filter: said so, the titles two rows up.
        w_->Edit_article->clear();
        // With no filter, a single row says so: title in row 1, period in row 2, "отбор" and "нет"
        // in row 3, a blank row 4 and the column titles in row 5.
        setRequest(OborotView::Items, fx_.from, fx_.to, false);
        QVERIFY(w_->N_updateClick());
        w_->N_excel->trigger();
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(opened_.size(), 2);
        const sheet::SheetData all = sheet::readWorkbook(opened_.last(), {});
        QCOMPARE(all.value(1, 1).toString(), QStringLiteral("оборотная ведомость по позициям"));
        QCOMPARE(all.value(3, 1).toString() + all.value(3, 2).toString(), QStringLiteral("отборнет"));
        QCOMPARE(all.value(5, 1).toString(), QStringLiteral("Id"));
        QCOMPARE(all.lastRow(), 5 + w_->rowCount());
    }

    // The printed table spans the page between its margins, every word of the grid
    // printed whole (a line breaks between words only), and a long name wraps inside
    // its own cell.
    void printedTableFillsThePage_data()
    {
        QTest::addColumn<int>("view");
        QTest::newRow("items") << int(OborotView::Items);
        QTest::newRow("offices") << int(OborotView::Offices);
    }
    void printedTableFillsThePage()
    {
        MERVANO_SKIP_ON_WINDOWS("the PDF is read back with pdftotext, a Linux program here");
        QFETCH(int, view);
        setRequest(OborotView(view), fx_.from, fx_.to, false);
        QVERIFY(w_->N_updateClick());
        // The view is part of the name, so the two data rows do not share a file and neither can
        // read the other's page.
        const QString pdf = home_.filePath(QStringLiteral("layout-%1.pdf").arg(view));
        test::DialogScript dialogs;
        // The path the script answers with when the command asks where to save.
        dialogs.file(pdf);
        w_->N_pdf->trigger();
        VERIFY_DIALOGS(dialogs);
        double pageWidth = 0;
        const QVector<Word> words = pdfWords(pdf, &pageWidth);
        QVERIFY(!words.isEmpty());

        QSet<QString> printed;
        // Each bound starts at the opposite edge, so the first word already moves both.
        double left = pageWidth, right = 0;
        for (const Word& w : words) {
            printed << w.text;
            left = std::min(left, w.box.left());
            right = std::max(right, w.box.right());
        }
        // The titles and every cell, the totals row included, since rowCount() counts it.
        QStringList texts;
        for (int c = 0; c < w_->columnCount(); ++c) {
            texts << w_->title(c);
            for (int r = 0; r < w_->rowCount(); ++r)
                texts << w_->cellText(r, c);
        }
        // A word broken across two lines would come back from the PDF as two pieces, and the whole
        // word would be missing from the set.
        for (const QString& t : texts)
            for (const QString& word : t.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                QVERIFY2(printed.contains(word), qPrintable(QStringLiteral("«%1» of «%2»").arg(word, t)));

        // A4 with 15 mm margins: the text runs from the left margin to within a cell's
        // padding of the right one, and never past it.
        const double margin = 15 / 25.4 * 72;
        // 15 mm is 15 / 25.4 * 72, about 42.5 points. On a page 595 points wide the text must
        // start between 42 and 50.5 and end between about 544.5 and 553; half a point is left for
        // rounding.
        QVERIFY2(left >= margin - 0.5 && left < margin + 8, qPrintable(QString::number(left)));
        QVERIFY2(right <= pageWidth - margin + 0.5 && right > pageWidth - margin - 8,
                 qPrintable(QString::number(right)));

        // The long name between its row's article and type, on several lines.
        const support::FxItem& longName = fx_.items.last();
        // Gives the first match only, and an empty rectangle when the text is absent, which the
        // isValid() check below turns into a failure.
        const auto find = [&](const QString& text) {
            for (const Word& w : words)
                if (w.text == text)
                    return w.box;
            return QRectF();
        };
        const QRectF article = find(longName.artikul), type = find(longName.typ);
        QVERIFY(article.isValid() && type.isValid());
        // Tops are rounded to whole points, so words on one printed line count as one entry and
        // the size of the set is the number of lines.
        QSet<int> lines;
        for (const QString& part : longName.name.split(QLatin1Char(' '))) {
            bool inCell = false;
            // A word of the name may also occur elsewhere on the page; only an occurrence wholly
            // between the article and the type counts.
            for (const Word& w : words)
                if (w.text == part && w.box.left() >= article.right()
                    && w.box.right() <= type.left()) {
                    inCell = true;
                    lines << qRound(w.box.top());
                }
            QVERIFY2(inCell, qPrintable(part));
        }
        QVERIFY2(lines.size() >= 2, "the long name is not wrapped");
    }

    // The printed page read back from its PDF; a folder that is not there is told
    // and leaves no file.
    void printsToPdf()
    {
        MERVANO_SKIP_ON_WINDOWS("the PDF is read back with pdftotext, a Linux program here");
        setRequest(OborotView::Items, fx_.from, fx_.to, true);
        QVERIFY(w_->N_updateClick());
        const QString pdf = home_.filePath("oborot.pdf");
        {
            test::DialogScript dialogs;
            dialogs.file(pdf);
            w_->N_pdf->trigger();
            VERIFY_DIALOGS(dialogs);
            QCOMPARE(dialogs.messages(), QStringList());
        }
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(p.waitForFinished(20000));
        // The layout mode pads columns with spaces and breaks lines. simplified() reduces each run
        // of white space to one space, so the phrases below can be found whole.
        const QString text = QString::fromUtf8(p.readAllStandardOutput()).simplified();
        QVERIFY2(text.contains(QStringLiteral("Оборотная ведомость по позициям")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("за период с 01.03.2024 по 31.03.2024")));
        QVERIFY(text.contains(QStringLiteral("отбор: только с движением")));
        QVERIFY(text.contains(QStringLiteral("итого")));
        for (const auto& r : w_->shownRows())
            QVERIFY2(text.contains(r.artikul), qPrintable(r.artikul));
        QVERIFY(!text.contains(QStringLiteral("C-3"))); // no movement: not listed
        // The closing total exactly as the grid shows it, decimal comma included.
        const QString totals = w_->cellText(w_->rowCount() - 1, w_->columnCount() - 1);
        QVERIFY2(text.contains(totals), qPrintable(totals));

        const QString nowhere = home_.filePath("no-such-folder/oborot.pdf");
        test::DialogScript dialogs;
        dialogs.file(nowhere);
        w_->N_pdf->trigger();
        // The failure must be told once, not passed over and not repeated.
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY(!QFile::exists(nowhere));
    }

    // Everything closed for the backup window: the next statement opens again.
    void readsAgainAfterCloseAll()
    {
        setRequest(OborotView::Items, fx_.from, fx_.to, false);
        QVERIFY(w_->N_updateClick());
        const QStringList before = shown();
        // Drops the open connections while the window keeps its rows. The recalculation has to
        // connect again without a message and arrive at the same rows.
        db::Database::instance().closeAll();
        test::DialogScript dialogs;
        QVERIFY(w_->N_updateClick());
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(shown(), before);
    }
};

QTEST_MAIN(TestOborot)
#include "test_oborot.moc"

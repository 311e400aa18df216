// Stocktaking through its windows: a count started from the item list's menu,
// entered with the find box as a scanner types, posted into receipts or reports,
// its sheet to PDF and to a workbook and back, and what others do meanwhile.
#include "app/startup.h"
#include "catalogue/nomen.h"
#include "platform/db/database.h"
#include "platform/db/operations.h"
#include "platform/db/error.h"
#include "platform/spreadsheet/desktop.h"
#include "platform/ui/locale.h"
#include "reports/history_window.h"
#include "reports/slips.h"
#include "stocktaking/count_list.h"
#include "stocktaking/count_window.h"
#include "stocktaking/counts.h"
#include "store/documents.h"
#include "store/tables.h"
#include "support/datadir.h"
#include "support/dialog_script.h"
#include "support/host.h"
#include "support/keys.h"
#include "support/list_window.h"
#include "support/modal_script.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// One row of the nomen table as the tests expect to find it. The text is UTF-8 and goes through
// QString::fromUtf8 wherever it meets Qt, and ostatok is the main store's balance before anything
// is counted.
struct Item {
    qint64 id;
    const char* artikul;
    const char* name;
    double ostatok;
    const char* pg;
};

// The tests lean on these values: Ids and articles sort the same way, so the exported sheet lists
// items 1 to 4 in this order; only items 1 and 2 share a category; and "лей" occurs in one name
// alone. Changing a row means checking the literals in the tests below.
const Item kItems[] = {
    {1, "A-100", "болт", 10, "крепёж"},
    {2, "A-200", "гайка", 5, "крепёж"},
    {3, "B-300", "краска", 3, "краски"},
    {4, "C-400", "клей", 7, "клей"},
};

// ОФИС1 holds item 1: 5 issued, 1 reported (stored -1); item 2: 2 issued.
struct Row {
    qint64 id, item;
    const char* office;
    const char* otchet;
    double kolvo;
};
// Kolvo carries its sign, so a plain sum gives what an office holds: item 1 in ОФИС1 is 5 - 1 = 4,
// item 2 there is 2.
const Row kRashod[] = {
    {1, 1, "ОФИС1", "РАСХОД", 5},
    {2, 1, "ОФИС1", "ОТЧЕТ", -1},
    {3, 2, "ОФИС1", "РАСХОД", 2},
    {4, 3, "ОФИС2", "РАСХОД", 1},
};

// Computed from kRashod and not read from the tables, so it stays the balance before the count
// even after a test has posted documents. An item the office never had gives 0.
double officeBalance(qint64 item, const char* office)
{
    double s = 0;
    for (const Row& r : kRashod)
        if (r.item == item && QByteArray(r.office) == office)
            s += r.kolvo;
    return s;
}

// Statements by table name, run by init before each test. Tables without an entry here, such as
// prihod, simply start empty. QString::arg writes numbers in the C locale, so a fraction gets a
// point and stays valid SQL although the tests set a Russian default locale.
QHash<QString, QStringList> fill()
{
    QHash<QString, QStringList> f;
    for (const Item& i : kItems)
        f[u"nomen"_s]
            << u"INSERT INTO nomen (Id, Artikul, Name, Ostatok, Pg) VALUES (%1, '%2', '%3', %4, '%5')"_s
                   .arg(i.id)
                   .arg(QString::fromUtf8(i.artikul), QString::fromUtf8(i.name))
                   .arg(i.ostatok)
                   .arg(QString::fromUtf8(i.pg));
    for (const Row& r : kRashod)
        f[u"rashod"_s]
            << u"INSERT INTO rashod (Id, Nomen_id, DayR, Kolvo, Office, Otchet) VALUES (%1, %2, '2026-12-01', %3, '%4', '%5')"_s
                   .arg(r.id)
                   .arg(r.item)
                   .arg(r.kolvo)
                   .arg(QString::fromUtf8(r.office), QString::fromUtf8(r.otchet));
    return f;
}

// Ends the whole run on an unknown Id, since a test asking for one is itself wrong and there is no
// row to refer to.
const Item& item(qint64 id)
{
    for (const Item& i : kItems)
        if (i.id == id)
            return i;
    qFatal("no item %lld", id);
}

// The form in which the windows and sheets show a quantity: a decimal comma and no trailing zeros,
// so 4.5 gives "4,5" and 12 gives "12". Used for expected cell texts and for what the scanner
// types.
QString num(double v)
{
    return QLocale(QLocale::Russian).toString(v, 'g', 15);
}

QString pdfText(const QString& path)
{
    QProcess p;
    // With -layout a table row stays on one line of text with its columns in order, which the row
    // patterns in pdfSheet need. The final "-" sends the text to standard output.
    p.start(u"pdftotext"_s, {u"-layout"_s, path, u"-"_s});
    // The marker is returned as if it were the text, so the caller's search fails and prints it as
    // the cause.
    if (!p.waitForFinished(30000))
        return u"<pdftotext did not finish>"_s;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Runs a Python script with openpyxl (the peer that fills a sheet as a user does).
QString python(const QString& script, const QStringList& args)
{
    QProcess p;
    // With -c the script's own arguments begin at sys.argv[1]. An empty result means success, so
    // callers compare it with QString(); a failed assert in the script comes back as its
    // traceback.
    p.start(u"/usr/bin/python3"_s, QStringList{u"-c"_s, script} + args);
    if (!p.waitForFinished(60000))
        return u"python did not finish"_s;
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
}

} // namespace

// The windows are made once in initTestCase and shared by every test, while init puts the rows
// back before each one. A test must therefore undo what it leaves in a window outside init's
// reach, as scopes does with the item list's filter. Tests check the outcome twice where it
// matters: in the window's cells and, through read, in the stored tables.
class TestStocktaking : public QObject {
    Q_OBJECT

    std::unique_ptr<support::DataDir> dir_;
    // Stands in for the user's home, so settings and saved files stay out of the real one and
    // vanish with the test object.
    QTemporaryDir home_;
    // Paths the program asked the desktop to open, collected by the opener set in initTestCase.
    // workbookRoundTrip learns from it where the exported workbook was written.
    QStringList shown_;

    // Beside the program, as another reader: the program lets go of its files first.
    QVariant read(const QString& table, const QString& sql)
    {
        db::Database::instance().closeAll();
        return support::readFromFile(dir_->path(store::schema().fileName(table)), sql);
    }

    // Starts a count from the item list's menu, as the start window is filled by `choose`.
    qint64 start(const std::function<void(TForm_invent_start*)>& choose,
                 test::DialogScript& dialogs)
    {
        test::ModalScript modal;
        // A window still showing an earlier count must not pass for a new one, so its Id is
        // remembered for the comparison at the end. When the window is hidden its old Id means
        // nothing and 0 is used.
        const qint64 before = Form_invent->isVisible() ? Form_invent->countId() : 0;
        // The handler has to be in place before the trigger: the start window is opened, filled
        // and closed inside that call.
        modal.on(Form_invent_start, [&](TForm_invent_start* w) {
            choose(w);
            QTest::mouseClick(w->Button_ok, Qt::LeftButton);
        });
        Form_nomen->findChild<QAction*>(u"N_invent_start"_s)->trigger();
        if (!modal.ok()) {
            qWarning("%s", qPrintable(modal.report()));
            return 0;
        }
        if (!dialogs.messages().isEmpty())
            return 0;
        const qint64 id = Form_invent->countId();
        return id != before && Form_invent->isVisible() ? id : 0;
    }

    // The window keeps the last choice of items: every item unless a test says otherwise.
    static void place(TForm_invent_start* w, const QString& where)
    {
        w->Radio_all->setChecked(true);
        w->ComboBox_place->setCurrentIndex(w->ComboBox_place->findText(where));
    }

    // The scanner: the article and Enter, then the quantity and Enter, typed where
    // the focus is, as a scanner types; the window takes the next scan at once.
    static void scan(const QString& artikul, const QString& quantity)
    {
        if (QApplication::activeWindow() != Form_invent)
            test::activate(Form_invent);
        // Nothing is clicked to get here: the find box must already hold the focus, both in a
        // fresh window and after the previous scan.
        QCOMPARE(QApplication::focusWidget(), Form_invent->Edit_find);
        QTest::keyClicks(QApplication::focusWidget(), artikul);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // On its line, with "фактически" open for the quantity.
        QVERIFY(Form_invent->Grid1->currentRow() >= 0);
        QCOMPARE(
            Form_invent->Grid1->item(Form_invent->Grid1->currentRow(), TForm_invent::ColArtikul)
                ->text(),
            artikul);
        // An item view places its cell editor as a child of the viewport, so this tells an open
        // editor from the find box or the grid itself. Without it the quantity could be typed into
        // the wrong widget.
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor && editor->parentWidget() == Form_invent->Grid1->viewport());
        QTest::keyClicks(editor, quantity);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits what was typed on its next turn of the event loop.
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), Form_invent->Edit_find);
    }

    // A missing line gives a marker and not an empty string, because an empty cell has a meaning
    // of its own: the item has not been counted.
    QString cell(qint64 itemId, int column) const
    {
        const int r = Form_invent->rowOfItem(itemId);
        return r < 0 ? u"<no row>"_s : Form_invent->Grid1->item(r, column)->text();
    }

    // The answer to the confirming question is queued before the trigger, since the question is
    // asked and answered within it. Whether the posting went through is left to the caller, who
    // reads the messages; the refusal tests use this helper too.
    void post(test::DialogScript& dialogs)
    {
        dialogs.answer(ui::dlg::Ok);
        Form_invent->N_post->trigger();
    }

private slots:
    void initTestCase()
    {
        SUPPORT_SKIP_WITHOUT_SERVER();
        // Set before the windows are created, so that whatever settings they read or write are
        // found under home_.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(u".config"_s)));
        qputenv("HOME", QFile::encodeName(home_.path()));
        QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
        // Returning false reports that nothing was opened. No outside program starts during the
        // run, and the path is kept for the test.
        sheet::setDesktopOpener([this](const QString& f) {
            shown_ << f;
            return false;
        });
        dir_ = std::make_unique<support::DataDir>(fill());
        reports::setFirmName(u"ООО «Склад и Ко»"_s);
        // Creating the windows must not bring up any dialog over freshly filled tables; one that
        // did would be reported here and not inside some later test.
        test::DialogScript quiet;
        CreateForms();
        QVERIFY2(quiet.ok(), qPrintable(quiet.report()));
        // Tried once up front, so that a missing tool is named as such and does not show up as
        // missing text in pdfSheet. On Windows that test stops before it needs the tool.
        if (!support::kWindows) {
            QProcess probe;
            probe.start(u"pdftotext"_s, {u"-v"_s});
            QVERIFY2(probe.waitForFinished(10000) && probe.exitCode() == 0,
                     "pdftotext (poppler-utils) is needed");
        }
    }

    void init()
    {
        // Hidden, so that start takes no count left from the test before as its starting point and
        // a later visibility check means the window was really shown.
        Form_invent->hide();
        Form_invents->hide();
        // The program's own tables are closed before their rows are replaced from outside, so none
        // stays open on rows that are gone.
        for (db::Table* t : {&store::nomenTable(), &store::prihodTable(), &store::rashodTable()})
            t->close();
        const QHash<QString, QStringList> rows = fill();
        // Runs before every data row as well, so both rows of mainStoreCount begin from the same
        // balances. The history table is not emptied, which is why overTheModalItemList looks for
        // its newest entry.
        for (const QString& t : {u"nomen"_s, u"prihod"_s, u"rashod"_s, store::kInvent}) {
            QStringList st{u"DELETE FROM "_s + t};
            st << rows.value(t);
            QCOMPARE(dir_->exec(t, st), QString());
        }
    }

    void cleanupTestCase()
    {
        // The windows go before the directory, because they work on tables that live in it.
        DestroyForms();
        dir_.reset();
    }

    // A document of a counted item stored before the count is entered, or after:
    // either way the difference is фактически − по учёту, and the balance ends as
    // what was found plus what moved since the count started.
    void mainStoreCount_data()
    {
        QTest::addColumn<bool>("receiptFirst");
        QTest::newRow("receipt before entering") << true;
        QTest::newRow("receipt after entering") << false;
    }
    void mainStoreCount()
    {
        QFETCH(bool, receiptFirst);
        test::DialogScript dialogs;
        const qint64 id =
            start([](TForm_invent_start* w) { place(w, u"главный склад"_s); }, dialogs);
        QVERIFY2(id > 0, qPrintable(dialogs.report()));
        QCOMPARE(Form_invent->Grid1->rowCount(), int(std::size(kItems)));
        // What the books say is taken at the start. These cells must hold the same numbers later,
        // whatever documents are stored in between.
        for (const Item& i : kItems)
            QCOMPARE(cell(i.id, TForm_invent::ColUchet), num(i.ostatok));

        // Taken before a movement lengthens the caption over the second grid, to compare with the
        // window's minimum width afterwards.
        const int width = Form_invent->width();
        // Item 1 goes from 10 to a found 12, a surplus of 2, and item 2 from 5 to 4.5, a shortage
        // of 0.5. With the receipt of 4, item 1 must end at 10 + 4 + 2 = 16 in either order. The
        // fraction also takes the decimal comma through typing and storing.
        const double moved = 4, found1 = 12, found2 = 4.5;
        const auto receipt = [&] {
            db::Table& t = store::prihodTable();
            t.open();
            t.append();
            t.setInteger(u"Nomen_id"_s, 1);
            t.setDate(u"DayPR"_s, QDate::currentDate());
            t.setFloat(u"Kolvo"_s, moved);
            t.setString(u"Ot"_s, u"ПОСТ1"_s);
            // Posted through the program's own call, so the receipt moves the balance as a
            // storekeeper's would. The reload then lets the open count window see the movement.
            QVERIFY(store::PostDocument(t, store::DocKind::Receipt, store::DocAction::Add));
            Form_invent->reload();
        };
        if (receiptFirst)
            receipt();
        scan(u"A-100"_s, num(found1));
        scan(u"A-200"_s, num(found2));
        if (!receiptFirst)
            receipt();
        // The difference at once, red where short; an uncounted line shows none.
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.report()));
        // Measured against the balance at the start: "2" and "-0,5". Taken against the current
        // balance of 14, item 1 would wrongly show a shortage of 2 when the receipt came first.
        QCOMPARE(cell(1, TForm_invent::ColDiff), num(found1 - item(1).ostatok));
        QCOMPARE(cell(2, TForm_invent::ColDiff), num(found2 - item(2).ostatok));
        QCOMPARE(Form_invent->Grid1->item(Form_invent->rowOfItem(2), TForm_invent::ColDiff)
                     ->foreground()
                     .color(),
                 QColor(Qt::red));
        QVERIFY(Form_invent->Grid1->item(Form_invent->rowOfItem(1), TForm_invent::ColDiff)
                    ->foreground()
                    .color()
                != QColor(Qt::red));
        // Empty and not "-3": an item nobody counted is not the same as one found to be missing.
        QCOMPARE(cell(3, TForm_invent::ColDiff), QString());
        // What moved since the start is listed.
        QCOMPARE(Form_invent->Grid2->rowCount(), 1);
        QCOMPARE(Form_invent->Grid2->item(0, 3)->text(), u"A-100"_s);
        QCOMPARE(Form_invent->Grid2->item(0, 5)->text(), num(moved));
        // Its longer caption wraps rather than widening the window past its size.
        QVERIFY2(Form_invent->minimumSizeHint().width() <= width,
                 qPrintable(QString::number(Form_invent->minimumSizeHint().width())));

        post(dialogs);
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
        QVERIFY2(dialogs.questions().last().startsWith(
                     u"Провести инвентаризацию № %1 от %2?"_s.arg(id).arg(
                         QDate::currentDate().toString(u"dd.MM.yyyy"_s))),
                 qPrintable(dialogs.questions().last()));
        // Two documents, for items 1 and 2. The uncounted items 3 and 4 get none.
        QCOMPARE(dialogs.messages().last(),
                 u"инвентаризация № %1 от %2 проведена: записано документов 2"_s.arg(id).arg(
                     QDate::currentDate().toString(u"dd.MM.yyyy"_s)));
        QCOMPARE(read(u"nomen"_s, u"SELECT Ostatok FROM nomen WHERE Id = 1"_s).toDouble(),
                 found1 + moved);
        QCOMPARE(read(u"nomen"_s, u"SELECT Ostatok FROM nomen WHERE Id = 2"_s).toDouble(), found2);
        QCOMPARE(read(u"nomen"_s, u"SELECT Ostatok FROM nomen WHERE Id = 3"_s).toDouble(),
                 item(3).ostatok);
        // The receipt from ПОСТ1 is in the same table, so the count's own documents are picked out
        // by their Ot.
        QCOMPARE(
            read(u"prihod"_s, u"SELECT count(*) FROM prihod WHERE Ot = 'инвентар.'"_s).toDouble(),
            2.0);
        // A shortage in the main store is a receipt with a negative quantity, here 4.5 - 5 = -0.5.
        QCOMPARE(
            read(u"prihod"_s, u"SELECT Kolvo FROM prihod WHERE Ot = 'инвентар.' AND Nomen_id = 2"_s)
                .toDouble(),
            found2 - item(2).ostatok);
        // The note quotes 10 and 12, the balance at the start and what was found. The later
        // receipt of 4 does not appear in it.
        QCOMPARE(
            read(u"prihod"_s, u"SELECT Notes FROM prihod WHERE Ot = 'инвентар.' AND Nomen_id = 1"_s)
                .toString(),
            u"инвентаризация № %1 от %2: по учёту %3, фактически %4"_s.arg(id).arg(
                QDate::currentDate().toString(u"dd.MM.yyyy"_s), num(item(1).ostatok), num(found1)));
        QCOMPARE(
            read(store::kInvent, u"SELECT State FROM invent WHERE Id = %1"_s.arg(id)).toString(),
            stocktaking::kPosted);
        // Posted once: the command is gone, and a second posting is refused.
        QVERIFY(!Form_invent->N_post->isEnabled());
        // Called directly, past the disabled command, to show that the posting itself refuses a
        // second time. The row count after it proves that the refused call added nothing.
        QVERIFY_THROWS_EXCEPTION(db::Error, stocktaking::postCount(id));
        QCOMPARE(
            read(u"prihod"_s, u"SELECT count(*) FROM prihod WHERE Ot = 'инвентар.'"_s).toDouble(),
            2.0);
    }

    // The find box goes to the first line whose article starts with what is typed,
    // else whose name holds it, letter case aside, at every keystroke.
    void findAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("artikul");
        // Each row takes a different way to a line. "лей" starts no article and so falls through
        // to the names; its first letter alone also fits "болт", and the next one moves the choice
        // on to "клей". "a-2" likewise passes A-100 before it reaches A-200.
        QTest::newRow("article start") << u"B-"_s << u"B-300"_s;
        QTest::newRow("other case") << u"a-2"_s << u"A-200"_s;
        QTest::newRow("part of a name") << u"лей"_s << u"C-400"_s;
    }
    void findAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QString, artikul);
        test::DialogScript dialogs;
        QVERIFY(start([](TForm_invent_start* w) { place(w, u"главный склад"_s); }, dialogs) > 0);
        test::activate(Form_invent);
        Form_invent->Edit_find->setFocus();
        // No Enter is pressed: the line has to be current from the typing alone.
        test::typeText(Form_invent->Edit_find, typed);
        const int row = Form_invent->Grid1->currentRow();
        QVERIFY(row >= 0);
        QCOMPARE(Form_invent->Grid1->item(row, TForm_invent::ColArtikul)->text(), artikul);
        QVERIFY2(dialogs.messages().isEmpty(), qPrintable(dialogs.report()));
    }

    // An office: a report of each shortage, negative for a surplus; the store's
    // balance stays as it was.
    void officeCount()
    {
        test::DialogScript dialogs;
        const qint64 id = start([](TForm_invent_start* w) { place(w, u"ОФИС1"_s); }, dialogs);
        QVERIFY2(id > 0, qPrintable(dialogs.report()));
        QCOMPARE(Form_invent->Grid1->rowCount(), 2); // what the office holds
        // The books' figure for an office is the sum of its rashod rows, 4 and 2, and not the
        // store's balance of 10 and 5.
        QCOMPARE(cell(1, TForm_invent::ColUchet), num(officeBalance(1, "ОФИС1")));
        QCOMPARE(cell(2, TForm_invent::ColUchet), num(officeBalance(2, "ОФИС1")));
        // Finding 3 of both gives one case of each kind: item 1 is one short of 4, item 2 is one
        // over 2.
        scan(u"A-100"_s, u"3"_s);
        scan(u"A-200"_s, u"3"_s);
        post(dialogs);
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
        for (qint64 i : {1, 2}) {
            const QString where =
                u" FROM rashod WHERE Otchet = 'ОТЧЕТ' AND Office = 'ОФИС1' AND Nomen_id = %1"_s.arg(
                    i);
            // Stored with the sign that brings the sum to what was found: 3 - 4 = -1 for the
            // shortage, 3 - 2 = 1 for the surplus. The condition on Notes keeps out the ordinary
            // report that item 1 already had in this office.
            QCOMPARE(read(u"rashod"_s,
                          u"SELECT Kolvo"_s + where + u" AND Notes LIKE 'инвентаризация%'"_s)
                         .toDouble(),
                     3 - officeBalance(i, "ОФИС1"));
            QCOMPARE(
                read(
                    u"rashod"_s,
                    u"SELECT sum(Kolvo) FROM rashod WHERE Office = 'ОФИС1' AND Nomen_id = %1"_s.arg(
                        i))
                    .toDouble(),
                3.0);
            // The goods left the store when they were issued, so an office's difference must not
            // touch the store's balance a second time.
            QCOMPARE(
                read(u"nomen"_s, u"SELECT Ostatok FROM nomen WHERE Id = %1"_s.arg(i)).toDouble(),
                item(i).ostatok);
        }
    }

    // A category; an empty choice and an empty scope are refused with nothing kept.
    void scopes()
    {
        test::DialogScript dialogs;
        const qint64 id = start(
            [](TForm_invent_start* w) {
                place(w, u"главный склад"_s);
                w->Radio_pg->setChecked(true);
                w->ComboBox_pg->setCurrentText(u"крепёж"_s);
            },
            dialogs);
        QVERIFY2(id > 0, qPrintable(dialogs.report()));
        // Items 1 and 2 are the two fasteners; the paint must have no line.
        QCOMPARE(Form_invent->Grid1->rowCount(), 2);
        QVERIFY(Form_invent->rowOfItem(3) < 0);

        // As the item list is filtered now: its article box.
        Form_nomen->Edit3->setText(u"B-"_s);
        const qint64 listed = start(
            [](TForm_invent_start* w) {
                place(w, u"главный склад"_s);
                w->Radio_list->setChecked(true);
            },
            dialogs);
        // The item list is shared by all tests, and a filter left in it would narrow the later
        // ones that start from it.
        Form_nomen->Edit3->clear();
        // A larger Id shows that this is a new count beside the first, which is still running.
        QVERIFY2(listed > id, qPrintable(dialogs.report()));
        QCOMPARE(Form_invent->Grid1->rowCount(), 1);
        QVERIFY(Form_invent->rowOfItem(3) >= 0);

        // ОФИС2 holds only item 3, which is no fastener.
        test::DialogScript refused;
        // The window still shows the previous count at this point, but the refusal's message makes
        // start return 0.
        QCOMPARE(start(
                     [](TForm_invent_start* w) {
                         place(w, u"ОФИС2"_s);
                         w->Radio_pg->setChecked(true);
                         w->ComboBox_pg->setCurrentText(u"крепёж"_s);
                     },
                     refused),
                 0);
        QCOMPARE(
            refused.messages(),
            QStringList{u"Нечего считать: в офисе ОФИС2 по этому отбору нет ни одной позиции"_s});
        // A count's heading and its lines share one table: a line carries its heading's Id in
        // Invent, a heading has null there. Two headings are the two accepted starts, so the
        // refused one left nothing behind.
        QCOMPARE(
            read(store::kInvent, u"SELECT count(*) FROM invent WHERE Invent IS NULL"_s).toDouble(),
            2.0);
    }

    // Cancelled from the list: it says so there, and it can no longer be posted.
    void cancelled()
    {
        test::DialogScript dialogs;
        const qint64 id =
            start([](TForm_invent_start* w) { place(w, u"главный склад"_s); }, dialogs);
        QVERIFY(id > 0);
        scan(u"A-100"_s, u"1"_s);
        Form_invents->showModeless();
        // init emptied the counts, so this one is the only row and must be the selected one when
        // the list opens.
        QCOMPARE(Form_invents->currentCount(), id);
        dialogs.answer(ui::dlg::Ok);
        Form_invents->N_cancel->trigger();
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
        QVERIFY2(dialogs.questions().last().startsWith(u"Отменить инвентаризацию № %1 "_s.arg(id)),
                 qPrintable(dialogs.questions().last()));
        QCOMPARE(Form_invents->Grid1->item(0, 4)->text(), stocktaking::kCancelled);
        // The count window was open all along and is not reloaded by the test, so it has to learn
        // of the cancelling from the list.
        QVERIFY(!Form_invent->N_post->isEnabled());
        QVERIFY_THROWS_EXCEPTION(db::Error, stocktaking::postCount(id));
        // Posted, item 1 would have received a document for 1 - 10 = -9.
        QCOMPARE(read(u"prihod"_s, u"SELECT count(*) FROM prihod"_s).toDouble(), 0.0);
        // Cancelling changes the state only; what was entered stays readable.
        QCOMPARE(read(store::kInvent,
                      u"SELECT Fakt FROM invent WHERE Invent = %1 AND Nomen_id = 1"_s.arg(id))
                     .toDouble(),
                 1.0);
    }

    // Left half-done and taken up on a new connection; what another storekeeper
    // entered meanwhile shows. Another copy's posting makes this one's refused.
    void resumeAndOtherCopy()
    {
        test::DialogScript dialogs;
        const qint64 id =
            start([](TForm_invent_start* w) { place(w, u"главный склад"_s); }, dialogs);
        QVERIFY(id > 0);
        // Typed with a comma as a Russian keyboard gives it, and stored as the number 2.5.
        scan(u"B-300"_s, u"2,5"_s);
        Form_invent->hide();
        db::Database::instance().closeAll();
        QCOMPARE(read(store::kInvent,
                      u"SELECT Fakt FROM invent WHERE Invent = %1 AND Nomen_id = 3"_s.arg(id))
                     .toDouble(),
                 2.5);
        // Written past the program, as another storekeeper's copy would do it while this one has
        // nothing open.
        QCOMPARE(dir_->exec(
                     store::kInvent,
                     {u"UPDATE invent SET Fakt = 6 WHERE Invent = %1 AND Nomen_id = 4"_s.arg(id)}),
                 QString());
        Form_invents->showModeless();
        QCOMPARE(Form_invents->Grid1->item(0, 4)->text(), stocktaking::kRunning);
        Form_invents->N_open->trigger();
        QCOMPARE(Form_invent->countId(), id);
        // One value was entered here before the break and one came from elsewhere. Both must show,
        // so the window is filled from the stored rows and not from what it remembered.
        QCOMPARE(cell(3, TForm_invent::ColFakt), u"2,5"_s);
        QCOMPARE(cell(4, TForm_invent::ColFakt), u"6"_s);

        // The other copy posts it (as its posting marks it) while this window shows it running.
        QCOMPARE(dir_->exec(store::kInvent,
                            {u"UPDATE invent SET State = 'проведена' WHERE Id = %1"_s.arg(id)}),
                 QString());
        // The window has not read the table again, so the command is still on offer. The refusal
        // must come from the state found in the table when posting.
        QVERIFY(Form_invent->N_post->isEnabled());
        test::DialogScript second;
        post(second);
        QCOMPARE(second.messages(),
                 QStringList{u"Инвентаризация № %1 уже проведена: проводить её нечего"_s.arg(id)});
        // Only the mark was set from outside, without documents. Any receipt found here would be
        // this copy's own.
        QCOMPARE(read(u"prihod"_s, u"SELECT count(*) FROM prihod"_s).toDouble(), 0.0);
        QCOMPARE(read(u"nomen"_s, u"SELECT Ostatok FROM nomen WHERE Id = 4"_s).toDouble(),
                 item(4).ostatok);
        // The refusal also brings the window up to date, without a reload by the test.
        QVERIFY(!Form_invent->N_post->isEnabled());
        // Nor does an entry go in any more.
        QCOMPARE(Form_invent->Grid1->item(0, TForm_invent::ColFakt)->flags() & Qt::ItemIsEditable,
                 Qt::ItemFlags());
    }

    // Two copies on the server post the same count at once: one posts it, the
    // other is refused, and every difference is stored once.
    void twoCopiesPostAtOnce()
    {
        if (!support::onServer())
            QSKIP("on a data directory the receipt table is one copy's alone");
        test::DialogScript dialogs;
        const qint64 id =
            start([](TForm_invent_start* w) { place(w, u"главный склад"_s); }, dialogs);
        QVERIFY(id > 0);
        scan(u"A-100"_s, u"7"_s);
        scan(u"B-300"_s, u"4"_s);
        db::Database::instance().closeAll();
        std::vector<std::unique_ptr<QProcess>> copies;
        for (int k = 0; k < 2; ++k) {
            auto p = std::make_unique<QProcess>();
            // Each copy is this same test program run with --post, which main hands to
            // postingCopy. A separate process has its own connection, as a second user's program
            // would.
            p->start(QCoreApplication::applicationFilePath(),
                     {u"--post"_s, support::serverDatabase(), QString::number(id)});
            QVERIFY(p->waitForStarted());
            QVERIFY(p->waitForReadyRead(30000));
            // A copy says "ready" once it is connected. Both are brought to this point before
            // either is told to go, so each holds an open connection while the count is still
            // unposted.
            QCOMPARE(p->readLine().trimmed(), QByteArray("ready"));
            copies.push_back(std::move(p));
        }
        for (auto& p : copies)
            p->write("go\n");
        QStringList said;
        for (auto& p : copies) {
            QVERIFY(p->waitForFinished(60000));
            said << QString::fromUtf8(p->readAllStandardOutput()).trimmed();
        }
        // Which copy wins is not fixed. Sorting puts "posted" before "refused" whichever process
        // said it.
        said.sort();
        QCOMPARE(
            said,
            (QStringList{
                u"posted 2"_s,
                u"refused: Инвентаризация № %1 уже проведена: проводить её нечего"_s.arg(id)}));
        QCOMPARE(
            read(u"prihod"_s, u"SELECT count(*) FROM prihod WHERE Ot = 'инвентар.'"_s).toDouble(),
            2.0);
        // The differences are 7 - 10 = -3 and 4 - 3 = 1. Posted twice they would leave 4 and 5,
        // not the found 7 and 4.
        QCOMPARE(read(u"nomen"_s, u"SELECT Ostatok FROM nomen WHERE Id = 1"_s).toDouble(), 7.0);
        QCOMPARE(read(u"nomen"_s, u"SELECT Ostatok FROM nomen WHERE Id = 3"_s).toDouble(), 4.0);
    }

    // An item deleted since the start with a difference counted: nothing is posted.
    void countOfAMissingItem()
    {
        test::DialogScript dialogs;
        const qint64 id =
            start([](TForm_invent_start* w) { place(w, u"главный склад"_s); }, dialogs);
        QVERIFY(id > 0);
        // Item 4 is short by 6 and item 1 by 9, so there is both a line that cannot be posted and
        // one that could.
        scan(u"C-400"_s, u"1"_s);
        scan(u"A-100"_s, u"1"_s);
        QCOMPARE(dir_->exec(u"nomen"_s, {u"DELETE FROM nomen WHERE Id = 4"_s}), QString());
        Form_invent->reload();
        test::DialogScript refused;
        post(refused);
        QCOMPARE(refused.messages(), QStringList{u"Номенклатуры Id 4 больше нет, а её расхождение "
                                                 u"не нулевое: инвентаризация не проведена. "
                                                 "Очистите \"фактически\" у этих строк."_s});
        // Item 1 could have been posted on its own but is not: a posting goes in whole or not at
        // all. The count stays running, so the storekeeper can clear the line and try again.
        QCOMPARE(read(u"prihod"_s, u"SELECT count(*) FROM prihod"_s).toDouble(), 0.0);
        QCOMPARE(read(u"nomen"_s, u"SELECT Ostatok FROM nomen WHERE Id = 1"_s).toDouble(),
                 item(1).ostatok);
        QCOMPARE(
            read(store::kInvent, u"SELECT State FROM invent WHERE Id = %1"_s.arg(id)).toString(),
            stocktaking::kRunning);
    }

    // The sheet out to a workbook, filled by a peer and read back: a bad row
    // refuses the whole sheet with its row and column; a sheet of another count
    // is refused; a good one lands.
    void workbookRoundTrip()
    {
        test::DialogScript dialogs;
        // Two counts of the same place and the same items, so their sheets differ in the count's
        // number alone. The second is the one left open in the window.
        const qint64 first =
            start([](TForm_invent_start* w) { place(w, u"главный склад"_s); }, dialogs);
        const qint64 id =
            start([](TForm_invent_start* w) { place(w, u"главный склад"_s); }, dialogs);
        QVERIFY(first > 0 && id > first);
        shown_.clear();
        Form_invent->N_excel->trigger();
        // The export hands the finished file to the desktop opener once, and that is how its path
        // is learned.
        QCOMPARE(shown_.size(), 1);
        const QString exported = shown_.first();
        QVERIFY2(QFile::exists(exported), qPrintable(exported));
        MERVANO_SKIP_ON_WINDOWS("the openpyxl peer that fills the sheet is a Linux program");
        // Rows: header at 7, items from 8 in article order (A-100, A-200, B-300, C-400).
        const QString fillScript =
            u"import sys, openpyxl\n"
            "wb = openpyxl.load_workbook(sys.argv[1]); ws = wb.active\n"
            "assert [c.value for c in ws[7]][:7] == ['№','Id','артикул','наименование','по "
            "учёту','фактически','расхождение'], [c.value for c in ws[7]]\n"
            "for r, v in zip(range(8, 12), sys.argv[3].split(';')):\n"
            "    ws.cell(row=r, column=6).value = (float(v) if v.replace('.', '').isdigit() else "
            "v) if v else None\n"
            "if len(sys.argv) > 4: ws.cell(row=3, column=2).value = int(sys.argv[4])\n"
            "wb.save(sys.argv[2])\n"_s;
        const QString bad = home_.filePath(u"bad.xlsx"_s), other = home_.filePath(u"other.xlsx"_s),
                      good = home_.filePath(u"good.xlsx"_s);
        // The second value falls on row 9, A-200. The values for rows 8 and 11 are good, which
        // lets the check below show that even those were not stored.
        QCOMPARE(python(fillScript, {exported, bad, u"11;много;;7"_s}), QString());
        QCOMPARE(python(fillScript, {exported, other, u"11;4;;7"_s, QString::number(first)}),
                 QString());
        QCOMPARE(python(fillScript, {exported, good, u"11;4;;7.5"_s}), QString());

        test::DialogScript refused;
        refused.file(bad);
        Form_invent->N_load->trigger();
        QCOMPARE(refused.messages().size(), 1);
        QVERIFY2(refused.messages().first().contains(
                     u"строка 9, столбец 6 (фактически): \"много\" — не число"_s),
                 qPrintable(refused.messages().first()));
        refused.file(other);
        Form_invent->N_load->trigger();
        QCOMPARE(
            refused.messages().last(),
            u"Это опись инвентаризации № %1, а открыта инвентаризация № %2. В Базу ничего не записано."_s
                .arg(first)
                .arg(id));
        // count(Fakt) passes over nulls, so 0 means that neither refused sheet filled a single
        // line.
        QCOMPARE(read(store::kInvent, u"SELECT count(Fakt) FROM invent WHERE Invent = %1"_s.arg(id))
                     .toDouble(),
                 0.0);

        test::DialogScript loaded;
        loaded.file(good);
        Form_invent->N_load->trigger();
        // Three entries from four rows: the empty cell of B-300 is no entry, and its line stays
        // uncounted below instead of becoming 0.
        QCOMPARE(loaded.messages(),
                 QStringList{u"Готово!\nЗаписано \"фактически\" у позиций: 3"_s});
        QCOMPARE(cell(1, TForm_invent::ColFakt), u"11"_s);
        QCOMPARE(cell(2, TForm_invent::ColFakt), u"4"_s);
        QCOMPARE(cell(3, TForm_invent::ColFakt), QString());
        // The workbook held the number 7.5; the grid shows it with a comma and the table keeps it
        // as 7.5.
        QCOMPARE(cell(4, TForm_invent::ColFakt), u"7,5"_s);
        QCOMPARE(read(store::kInvent,
                      u"SELECT Fakt FROM invent WHERE Invent = %1 AND Nomen_id = 4"_s.arg(id))
                     .toDouble(),
                 7.5);
    }

    // The sheet as PDF, with the firm, the place, the lines and the signatures;
    // after posting, the result with its differences.
    void pdfSheet()
    {
        test::DialogScript dialogs;
        const qint64 id =
            start([](TForm_invent_start* w) { place(w, u"главный склад"_s); }, dialogs);
        QVERIFY(id > 0);
        const QString path = home_.filePath(u"opis.pdf"_s);
        dialogs.file(path);
        Form_invent->N_pdf->trigger();
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
        QFile pdf(path);
        // The first bytes are checked on every platform; the text only where pdftotext can be run.
        QVERIFY2(pdf.open(QIODevice::ReadOnly) && pdf.read(5) == "%PDF-", qPrintable(path));
        MERVANO_SKIP_ON_WINDOWS("the pdftotext peer that reads the PDF is a Linux program");
        const QString text = pdfText(path);
        for (const QString& want :
             {u"ИНВЕНТАРИЗАЦИОННАЯ ОПИСЬ № %1"_s.arg(id), u"ООО «Склад и Ко»"_s,
              u"Место хранения: главный склад"_s, u"по учёту"_s, u"фактически"_s, u"расхождение"_s,
              u"Материально ответственное лицо"_s, u"Председатель комиссии"_s,
              u"Всего позиций: 4"_s})
            QVERIFY2(text.contains(want), qPrintable(want + u"\n"_s + text));
        // The gaps are matched as any run of blanks, because the layout pads columns by their
        // width. Matching the three values in sequence ties each balance to its own item.
        for (const Item& i : kItems)
            QVERIFY2(QRegularExpression(u"%1\\s+%2\\s+%3"_s.arg(QString::fromUtf8(i.artikul),
                                                                QString::fromUtf8(i.name),
                                                                num(i.ostatok)))
                         .match(text)
                         .hasMatch(),
                     qPrintable(text));

        scan(u"A-200"_s, u"2"_s);
        post(dialogs);
        const QString result = home_.filePath(u"result.pdf"_s);
        dialogs.file(result);
        Form_invent->N_result->trigger();
        QVERIFY2(dialogs.ok(), qPrintable(dialogs.report()));
        const QString after = pdfText(result);
        // The result's columns for A-200 are by the books 5, found 2, difference -3. The total
        // below names the shortage without its sign.
        QVERIFY2(QRegularExpression(u"A-200\\s+гайка\\s+5\\s+2\\s+-3"_s).match(after).hasMatch(),
                 qPrintable(after));
        QVERIFY2(after.contains(u"Недостача: 3"_s), qPrintable(after));
    }

    // Started from the item list shown modally, as the main window shows it: the
    // count window and the list of counts come up over it and take the scanner's
    // input; the count names the list's filter in words, and an entry is noted in
    // the history under the window's own command.
    void overTheModalItemList()
    {
        test::DialogScript dialogs;
        test::ModalScript modal;
        qint64 id = 0;
        QString listed;
        QStringList journal;
        // Each handler runs when its window comes up, and the windows open inside one another: the
        // item list's handler is still running while the start window, the count and the history
        // are dealt with. What the last checks need is therefore carried out in the captured
        // variables.
        modal
            .on(Form_nomen,
                [](TForm_nomen* w) {
                    w->Edit3->setText(u"A-"_s);
                    w->findChild<QAction*>(u"N_invent_start"_s)->trigger();
                    w->findChild<QAction*>(u"N_invent_list"_s)->trigger();
                    // Cleared before the history opens. The words listed for the count were fixed
                    // at its start and are not read from this box.
                    w->Edit3->clear();
                    w->findChild<QAction*>(u"N_journal"_s)->trigger();
                })
            .on(Form_invent_start,
                [](TForm_invent_start* w) {
                    place(w, u"главный склад"_s);
                    w->Radio_list->setChecked(true);
                    QTest::mouseClick(w->Button_ok, Qt::LeftButton);
                })
            .on(Form_invent,
                [&](TForm_invent* w) {
                    id = w->countId();
                    scan(u"A-200"_s, u"4"_s);
                })
            .on(Form_invents, [&](TForm_invents* w) { listed = w->Grid1->item(0, 3)->text(); })
            .on(Form_history, [&](TForm_history* h) {
                // The counts' table is one of the journal's, by its name for the user.
                const int counts = h->ComboBox_table->findText(u"инвентаризации"_s);
                // findText gives -1 for a missing name, so this also fails if the counts' table is
                // not offered at all.
                QVERIFY(counts > 0);
                h->ComboBox_table->setCurrentIndex(counts);
                QTest::mouseClick(h->Button_show, Qt::LeftButton);
                // With no rows the loop would collect nothing, and the cause would only show as an
                // empty list at the end.
                QVERIFY(h->Query1->recordCount() > 0);
                for (int r = 0; r < h->Query1->recordCount(); ++r)
                    journal << h->Query1->valueAt(r, h->Query1->fieldIndex(u"tabl"_s)).toString();
            });
        Form_nomen->showModal();
        VERIFY_MODAL(modal);
        VERIFY_DIALOGS(dialogs);
        QVERIFY(id > 0);
        QCOMPARE(listed, u"отбор списка номенклатуры: артикул «A-»"_s);
        QCOMPARE(read(store::kInvent,
                      u"SELECT Fakt FROM invent WHERE Invent = %1 AND Nomen_id = 2"_s.arg(id))
                     .toDouble(),
                 4.0);
        // The newest matching entry is taken, because earlier tests have left theirs in the
        // history.
        QCOMPARE(read(store::kHistory,
                      u"SELECT Command FROM history WHERE Tbl = 'invent' AND Field = 'Fakt' "
                      "ORDER BY Id DESC LIMIT 1"_s)
                     .toString(),
                 u"инвентаризация № %1 от %2: фактически"_s.arg(id).arg(
                     QDate::currentDate().toString(u"dd.MM.yyyy"_s)));
        // Its start under the menu command that started it.
        QCOMPARE(read(store::kHistory,
                      u"SELECT Command FROM history WHERE Tbl = 'invent' AND Row_id = %1 "
                      "AND Kind = 'добавление'"_s.arg(id))
                     .toString(),
                 Form_nomen->windowTitle() + u": начать инвентаризацию..."_s);
        // One name left after removing duplicates means that choosing the table let through no
        // other table's entries.
        journal.removeDuplicates();
        QCOMPARE(journal, QStringList{u"инвентаризации"_s});
    }

    // A directory (or database) from before the counts gets its table when opened.
    void madeWhenMissing()
    {
        db::Database& db = db::Database::instance();
        if (support::onServer())
            QCOMPARE(dir_->exec(store::kInvent, {u"DROP TABLE invent"_s}), QString());
        else {
            db.closeAll();
            // The files are let go first, since a file still open cannot be removed on every
            // platform.
            QVERIFY(QFile::remove(dir_->path(u"invent.DB"_s)));
        }
        // The missing table is made on connecting, so the connection has to be dropped and opened
        // again.
        db.closeAll();
        db.connect();
        QVERIFY(db.hasTable(store::kInvent));
        QCOMPARE(db.tableProblem(store::kInvent), QString());
        test::DialogScript dialogs;
        // Beyond being there without a reported problem, the new table must be able to take a
        // count.
        QVERIFY(start([](TForm_invent_start* w) { place(w, u"главный склад"_s); }, dialogs) > 0);
        // What follows is about a table's file, which a server does not have.
        if (support::onServer())
            return;
        // An empty file holds no count: the start is not refused for it, and it is made anew.
        db.closeAll();
        QFile empty(dir_->path(u"invent.DB"_s));
        QVERIFY(empty.open(QIODevice::WriteOnly | QIODevice::Truncate));
        empty.close();
        // Checked while the file is still empty, before connecting fills it; afterwards there
        // would be nothing left to tolerate.
        QCOMPARE(db::ops().tableProblems(dir_->path()), QStringList());
        db.closeAll();
        db.connect();
        QCOMPARE(db.tableProblem(store::kInvent), QString());
        QVERIFY(QFileInfo(dir_->path(u"invent.DB"_s)).size() > 0);
    }
};

namespace {

// Another copy of the program on the server: opens its connection, says "ready",
// waits for a line and posts the count; prints "posted N" or "refused: why".
int postingCopy(const QString& conninfo, qint64 countId)
{
    store::declareTables();
    db::Database::instance().setServer(conninfo);
    try {
        db::Database::instance().connect();
        // Standard output is a pipe here and would be held in a buffer. Without the flush the
        // parent would wait for "ready" while this copy waits for its line.
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        const stocktaking::Posting p = stocktaking::postCount(countId);
        std::printf("posted %d\n", p.documents);
    } catch (const db::Error& e) {
        std::printf("refused: %s\n", e.message().toUtf8().constData());
    }
    std::fflush(stdout);
    db::Database::instance().closeAll();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Decided before a QApplication exists, because a process may have only one application object
    // and the posting copy needs no display. Other arguments go to Qt Test as usual.
    if (argc == 4 && QByteArray(argv[1]) == "--post") {
        QCoreApplication app(argc, argv);
        return postingCopy(QString::fromUtf8(argv[2]), QByteArray(argv[3]).toLongLong());
    }
    QApplication app(argc, argv);
    TestStocktaking t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "test_stocktaking.moc"

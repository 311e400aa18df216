// The item card through the real window, opened as the program opens it, its figures
// checked against raw SQLite computing them over the same files.
#include "support/card_fixture.h"
#include "support/datadir.h"

#include "app/f1.h"
#include "app/startup.h"
#include "catalogue/nomen.h"
#include "exchange/export.h"
#include "platform/db/query.h"
#include "platform/db/types.h"
#include "platform/spreadsheet/workbook_reader.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/locale.h"
#include "reports/item_card.h"
#include "support/dialog_script.h"
#include "support/modal_script.h"
#include "support/host.h"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <memory>
#include <optional>

namespace card = support::card;

namespace {

// Expected figures go through the program's own formatter, so they compare as text with what the
// window shows: 14.5 becomes "14,5" under the Russian locale.
QString num(double v)
{
    return db::formatFloat(v);
}

// Reads the model and not the painted cells, so hidden pages and scrolling do not matter. Each row
// becomes one string with "|" between its cells, which makes a failed comparison easy to read.
QStringList gridRows(const QTableView* t)
{
    QStringList out;
    const QAbstractItemModel* m = t->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m->columnCount(); ++c)
            cells << m->index(r, c).data().toString();
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// The rows the window must show, from the witness.
QStringList expectedRows(const card::Witness& w, std::optional<card::Period> p)
{
    // A row has eight cells: day, kind, document id, party, order number, in, out and balance. The
    // opening row exists only when a period is set and fills three of them, as in
    // "26.07.2003|остаток на начало||||||7".
    QStringList out;
    if (p)
        out << QStringLiteral("%1|остаток на начало||||||%2")
                   .arg(db::formatDate(p->from), num(w.opening));
    for (const card::WitnessRow& r : w.rows) {
        // A receipt is recognised first. Other documents go by their otchet text: two known values
        // get a label, an empty one becomes "не указан", and anything else is shown as it stands.
        QString kind = r.receipt ? QStringLiteral("приход")
                       : r.otchet == QStringLiteral("РАСХОД") ? QStringLiteral("расход")
                       : r.otchet == QStringLiteral("ОТЧЕТ")  ? QStringLiteral("отчёт")
                       : r.otchet.isEmpty()                  ? QStringLiteral("не указан")
                                                             : r.otchet;
        // An "ОТЧЕТ" row is shown with its sign turned round, so a witness quantity of -2 must
        // appear as 2 in the outgoing column. The balance is taken from the witness as it is.
        const double out_ = r.otchet == QStringLiteral("ОТЧЕТ") ? -r.kolvo : r.kolvo;
        // Party and figures are filled in by one arg() call with several values. Qt replaces those
        // in a single pass, so a "%" inside a party's name is not taken for a place marker.
        out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                   .arg(db::formatDate(QDate::fromString(r.day, Qt::ISODate)), kind)
                   .arg(r.id)
                   .arg(r.party, QString() /* zakaz: checked apart */,
                        r.receipt ? num(r.kolvo) : QString(), r.receipt ? QString() : num(out_),
                        num(r.balance));
    }
    return out;
}

// The grid's rows with the order number column left out (the witness does not read it).
QStringList withoutZakaz(QStringList rows)
{
    for (QString& r : rows) {
        QStringList c = r.split(QLatin1Char('|'));
        c[4].clear();
        r = c.join(QLatin1Char('|'));
    }
    return rows;
}

QStringList expectedOffices(const card::Witness& w)
{
    // The list is sorted as text, and the caller sorts the grid's rows the same way. The
    // comparison therefore covers the figures of each office, not the order the window lists them
    // in.
    QStringList out;
    for (auto it = w.offices.begin(); it != w.offices.end(); ++it)
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(it.key(), num(it->opening), num(it->issued), num(it->writtenOff),
                        num(it->balance));
    out.sort();
    return out;
}

} // namespace

// One data folder and one set of windows serve the whole run. Each test loads the item it needs,
// and a test that changes the nomen table writes the old row back, since later tests count on item
// 1 holding 7 against 14,5 by its documents.
class TestItemCard : public QObject {
    Q_OBJECT
    std::unique_ptr<support::DataDir> dir_;
    QTemporaryDir home_;

    // Does what a user does: fill in the dates, set the check box and press Button_show. Without a
    // period the dates stay as they were and only the check box is cleared.
    void setPeriod(std::optional<card::Period> p)
    {
        if (p) {
            Form_card->DatePicker_from->setDate(p->from);
            Form_card->DatePicker_to->setDate(p->to);
        }
        Form_card->CheckBox_period->setChecked(bool(p));
        QTest::mouseClick(Form_card->Button_show, Qt::LeftButton);
    }
    // Most tests load the card without showing its window, and isVisible() would then be false for
    // everything in it. isVisibleTo() asks whether the widget would appear if the window were
    // shown.
    static bool shown(QWidget* w) { return w->isVisibleTo(Form_card); }
    // The card's workbooks in the exports' folder: HOME's documents on Linux, the
    // user's own on Windows, which keeps them whatever HOME says.
    static QStringList cardBooks()
    {
        return QDir(exchange::exportFolder()).entryList({"kartochka_*.xlsx"}, QDir::Files);
    }
    // The workbook one export adds to the folder, or a failure.
    static QString newBook(const QStringList& before)
    {
        QStringList files = cardBooks();
        // Names that were there before are taken out, which must leave exactly one. No new file,
        // or more than one, gives an empty string, and the caller reports that as a failure.
        for (const QString& f : before)
            files.removeOne(f);
        return files.size() == 1 ? QDir(exchange::exportFolder()).filePath(files.first())
                                 : QString();
    }
    // Read from the file itself: the program lets go of the tables first.
    QVariant ostatok(qint64 id) const
    {
        // Each call closes the program's tables, which it then has to reopen by itself at the next
        // command.
        db::Database::instance().closeAll();
        return support::readFromFile(dir_->path("nomen.DB"),
                                     QStringLiteral("select Ostatok from nomen where Id=%1").arg(id));
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void openedFromTheItemListForItsCurrentRow();
    void figuresMatchTheWitness_data();
    void figuresMatchTheWitness();
    void headerTellsStoredFromDocuments();
    void balancesRoundedToFourPlaces();
    void recountWritesThisItemOnly();
    void badPeriodsChangeNothing();
    void itemDeletedWhileOpen();
    void chartIsAStepLineWithOfficesToSwitchOn();
    void exportWritesHeaderAndRows();
    void printsToPdfAndRefusesAnUnwritablePath();
    void readersReopenAfterCloseAll();
};

void TestItemCard::initTestCase()
{
    SUPPORT_SKIP_WITHOUT_SERVER();
    QVERIFY(home_.isValid());
    // HOME points to a temporary folder before the forms are created, so settings and exports do
    // not land among the real user's files where the platform follows HOME.
    qputenv("HOME", QFile::encodeName(home_.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(".config")));
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    // The tables are filled before CreateForms(), so the windows find their data when they are
    // built.
    dir_ = std::make_unique<support::DataDir>(card::fill());
    test::DialogScript dialogs;
    CreateForms();
    VERIFY_DIALOGS(dialogs);
    QVERIFY(Form_card);
}

void TestItemCard::cleanupTestCase()
{
    // The windows go before the folder that holds the tables they read.
    DestroyForms();
    dir_.reset();
}

void TestItemCard::init()
{
    // The card is the same window in each test, so the period and the page left by the previous
    // test are undone here. The loaded item is not reset.
    Form_card->CheckBox_period->setChecked(false);
    Form_card->PageControl1->setCurrentIndex(0);
}

void TestItemCard::openedFromTheItemListForItsCurrentRow()
{
    // The menu at the right end, its key one that no other command of the list has.
    QAction* open = Form_nomen->findChild<QAction*>(QStringLiteral("N_card"));
    QVERIFY(open);
    QCOMPARE(open->text(), QStringLiteral("карточка движения"));
    QCOMPARE(open->shortcut(), QKeySequence(Qt::Key_F9));
    const QList<QAction*> bar = Form_nomen->MainMenu1->actions();
    QCOMPARE(bar.last()->text(), QStringLiteral("отчёты"));
    // Two enabled actions with the same key in one window make the shortcut ambiguous to Qt, and
    // neither is then triggered. Hence the check over all actions of the list.
    for (QAction* a : Form_nomen->findChildren<QAction*>())
        if (a != open)
            QVERIFY2(a->shortcut() != open->shortcut(), qPrintable(a->objectName()));

    test::DialogScript dialogs;
    test::ModalScript modal;
    qint64 seen = -1;
    QString heading;
    // The handlers nest: the click on Form1->Button1 opens the list, F9 inside its handler opens
    // the card, and the second handler runs before the first has returned.
    modal.on(Form_nomen, [](TForm_nomen* w) {
             // The third item is current; F9 in the grid opens its card.
             QVERIFY(w->Query1->moveTo(2));
             // A shortcut is delivered only in an active window, so the list is activated and its
             // grid given the focus before the key is sent.
             QApplication::setActiveWindow(w);
             w->activateWindow();
             w->DBGrid1->setFocus();
             QTest::keyClick(w->DBGrid1, Qt::Key_F9);
         })
        .on(Form_card, [&](TForm_card* c) {
            // Copied out while the card is open; the comparisons follow when both windows have
            // closed.
            seen = c->card().id;
            heading = c->Label_item->text();
        });
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    // moveTo(2) counts from 0, so the current row was the third item, and the card must have
    // opened for that one.
    QCOMPARE(seen, card::kAgrees);
    QCOMPARE(heading, QStringLiteral("C-3   клей"));
}

void TestItemCard::figuresMatchTheWitness_data()
{
    QTest::addColumn<qint64>("item");
    QTest::addColumn<bool>("hasPeriod");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    const QDate f = card::periodFrom(), t = card::periodTo();
    QTest::newRow("all documents") << card::kMain << false << QDate() << QDate();
    QTest::newRow("the month") << card::kMain << true << f << t;
    // A period of a single day, at either end of the month, shows that both limits belong to the
    // period: a document dated on the first or the last day is not lost.
    QTest::newRow("its first day") << card::kMain << true << f << f;
    QTest::newRow("its last day") << card::kMain << true << t << t;
    // Nothing moves in this period, so the grid holds the opening row alone.
    QTest::newRow("after the last document") << card::kMain << true << QDate(2003, 10, 1)
                                             << QDate(2003, 10, 31);
    QTest::newRow("another item") << card::kAgrees << true << f << t;
    QTest::newRow("no documents") << card::kNoDocs << false << QDate() << QDate();
}

void TestItemCard::figuresMatchTheWitness()
{
    QFETCH(qint64, item);
    QFETCH(bool, hasPeriod);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    // Rows without a period carry null dates; they are dropped here and never reach the date
    // boxes.
    const std::optional<card::Period> p =
        hasPeriod ? std::optional<card::Period>({from, to}) : std::nullopt;
    // The witness works out the figures from the same files with SQL of its own, so an error in
    // the card's arithmetic does not repeat itself in the expected values.
    const card::Witness w = card::witness(dir_->path(), item, p);
    QVERIFY2(w.error.isEmpty(), qPrintable(w.error));

    test::DialogScript dialogs;
    // The item is loaded first, because setPeriod() presses Button_show, which works on the card
    // as loaded.
    QVERIFY(Form_card->load(item));
    setPeriod(p);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(withoutZakaz(gridRows(Form_card->Grid_docs)), expectedRows(w, p));
    QStringList offices = gridRows(Form_card->Grid_offices);
    offices.sort();
    QCOMPARE(offices, expectedOffices(w));
    // This total covers all documents whatever the period: item 1 shows 14,5 both without a period
    // and for the month.
    QCOMPARE(Form_card->Label_docs->text(), QStringLiteral("по документам: ") + num(w.documents));
}

void TestItemCard::headerTellsStoredFromDocuments()
{
    test::DialogScript dialogs;
    QVERIFY(Form_card->load(card::kMain));
    QCOMPARE(Form_card->Label_ostatok->text(), QStringLiteral("остаток в карточке: 7"));
    QCOMPARE(Form_card->Label_docs->text(), QStringLiteral("по документам: 14,5"));
    QVERIFY(shown(Form_card->Label_differs));
    // The difference is the stored balance less the documents: 7 - 14,5 = -7,5.
    QCOMPARE(Form_card->Label_differs->text(),
             QStringLiteral("не совпадает с документами (разница -7,5)"));
    QCOMPARE(Form_card->Label_differs->palette().color(QPalette::WindowText), QColor(Qt::red));
    // The recount button goes with the mismatch. The next item agrees with its documents and shows
    // neither.
    QVERIFY(shown(Form_card->Button_recount));
    // The order numbers of the month, beside the rest of each row.
    setPeriod(card::Period{card::periodFrom(), card::periodTo()});
    QStringList zakaz;
    for (const QString& r : gridRows(Form_card->Grid_docs))
        zakaz << r.section(QLatin1Char('|'), 4, 4);
    // Eight rows: the opening one, which has no order number, and the month's seven documents, two
    // of which carry one.
    QCOMPARE(zakaz, (QStringList{"", "", "15", "", "", "", "", "16"}));

    QVERIFY(Form_card->load(card::kAgrees));
    QVERIFY(!shown(Form_card->Label_differs));
    QVERIFY(!shown(Form_card->Button_recount));
    // The period is dropped before the item without documents is loaded; with one set, the grid
    // would still show an opening row and not be empty.
    setPeriod(std::nullopt);
    QVERIFY(Form_card->load(card::kNoDocs)); // an empty balance counts as 0
    QCOMPARE(Form_card->Label_ostatok->text(), QStringLiteral("остаток в карточке: (пусто)"));
    QVERIFY(!shown(Form_card->Label_differs));
    QCOMPARE(Form_card->Grid_docs->model()->rowCount(), 0);
    VERIFY_DIALOGS(dialogs);
}

// 0.1 + 0.2 in and 0.3 out leave no floating-point dust in any balance: the window's,
// the chart's or the workbook's. No office stored as NULL and as empty text: one line.
void TestItemCard::balancesRoundedToFourPlaces()
{
    test::DialogScript dialogs;
    QVERIFY(Form_card->load(card::kDust));
    QCOMPARE(Form_card->Label_docs->text(), QStringLiteral("по документам: 0"));
    QCOMPARE(Form_card->Label_ostatok->text(), QStringLiteral("остаток в карточке: 0"));
    QVERIFY(!shown(Form_card->Label_differs));
    QStringList balances;
    for (const QString& r : gridRows(Form_card->Grid_docs))
        balances << r.section(QLatin1Char('|'), 7, 7);
    // The running balance is 0,1, then 0,3, then 0. In doubles 0.1 + 0.2 - 0.3 leaves about
    // 5.6e-17, so an unrounded sum would not end at zero.
    const QStringList want{"0,1", "0,3", "0", "0", "0"};
    QCOMPARE(balances, want);
    // Opening 0, issued 0,3, written off 0,3 and a balance of 0, on a single line for both ways of
    // storing no office.
    QCOMPARE(gridRows(Form_card->Grid_offices), QStringList{"(без отдела)|0|0,3|0,3|0"});

    Form_card->PageControl1->setCurrentIndex(2);
    const QList<QAbstractSeries*> series = Form_card->Chart1->chart()->series();
    // The store's line and one for the documents without an office. Two office lines would mean
    // that NULL and empty text had been kept apart.
    QCOMPARE(series.size(), 2);
    for (QAbstractSeries* s : series)
        QCOMPARE(num(qobject_cast<QLineSeries*>(s)->points().last().y()), QStringLiteral("0"));

    // The folder is listed before the export, so the new file can be told from any already there.
    const QStringList before = cardBooks();
    Form_card->N_excel->trigger();
    const QString book = newBook(before);
    QVERIFY2(!book.isEmpty(), qPrintable(cardBooks().join(u' ')));
    const sheet::SheetData s = sheet::readWorkbook(book);
    QFile::remove(book); // the other tests count the card's workbooks
    QCOMPARE(s.value(3, 1).toString(), QStringLiteral("по документам"));
    QCOMPARE(num(s.value(3, 2).toDouble()), QStringLiteral("0"));
    // The titles stand on row 6 here and on row 7 in exportWritesHeaderAndRows, whose item has a
    // mismatch line on row 4.
    QCOMPARE(s.value(6, 8).toString(), QStringLiteral("остаток склада"));
    QStringList inBook;
    for (int r = 7; r < 7 + want.size(); ++r)
        inBook << num(s.value(r, 8).toDouble());
    QCOMPARE(inBook, want);
    QCOMPARE(dialogs.messages().size(), 1); // no viewer here: the file is named
    VERIFY_DIALOGS(dialogs);
}

void TestItemCard::recountWritesThisItemOnly()
{
    test::DialogScript dialogs;
    QVERIFY(Form_card->load(card::kMain));
    // The flag must start out false after a load, or finding it true later would say nothing about
    // the recount.
    QVERIFY(!Form_card->recounted());
    QTest::mouseClick(Form_card->Button_recount, Qt::LeftButton);
    VERIFY_DIALOGS(dialogs);
    const card::Witness w = card::witness(dir_->path(), card::kMain, std::nullopt);
    // Read back from the file: the stored 7 has become the witness's 14.5.
    QCOMPARE(ostatok(card::kMain).toDouble(), w.documents);
    QCOMPARE(ostatok(card::kAgrees).toDouble(), 4.0);
    // An empty balance stays NULL. A recount that ran over the whole table would have written 0
    // here and could have changed the other item's 4.
    QVERIFY(!ostatok(card::kNoDocs).isValid());
    QVERIFY(Form_card->recounted());
    QVERIFY(!shown(Form_card->Label_differs));
    QCOMPARE(Form_card->Label_ostatok->text(), QStringLiteral("остаток в карточке: 14,5"));
    // Puts back the 7 that later tests expect beside the documents' 14,5.
    support::execOnProgram(QStringLiteral("UPDATE nomen SET Ostatok=7 WHERE Id=1"));
}

void TestItemCard::badPeriodsChangeNothing()
{
    test::DialogScript dialogs;
    QVERIFY(Form_card->load(card::kMain));
    // A good period is shown first, so there is something to compare with after the bad one is
    // refused.
    setPeriod(card::Period{card::periodFrom(), card::periodTo()});
    const QStringList before = gridRows(Form_card->Grid_docs);
    // The boxes hold the bad dates, but the card takes them over only on Button_show, which must
    // refuse them: the end is one day before the start.
    Form_card->DatePicker_from->setDate(QDate(2003, 8, 20));
    Form_card->DatePicker_to->setDate(QDate(2003, 8, 19));
    QTest::mouseClick(Form_card->Button_show, Qt::LeftButton);
    QCOMPARE(dialogs.messages(),
             QStringList{"Конец периода (19.08.2003) раньше его начала (20.08.2003): период не "
                         "изменён"});
    QCOMPARE(gridRows(Form_card->Grid_docs), before);
    // The card's own period still begins where it did before, although the date box now says
    // 20.08.2003.
    QCOMPARE(Form_card->card().period.from, card::periodFrom());

    // A period without documents: its opening balance, and a word why nothing else.
    dialogs.clear();
    // Six days without documents. The opening balance is 7, the same figure the month starts with,
    // since nothing moves in between.
    setPeriod(card::Period{QDate(2003, 7, 26), QDate(2003, 7, 31)});
    QVERIFY(dialogs.messages().isEmpty());
    QCOMPARE(gridRows(Form_card->Grid_docs), QStringList{"26.07.2003|остаток на начало||||||7"});
    QCOMPARE(Form_card->Label_note->text(),
             QStringLiteral("за период с 26.07.2003 по 31.07.2003 документов нет"));
    VERIFY_DIALOGS(dialogs);
}

void TestItemCard::itemDeletedWhileOpen()
{
    test::DialogScript dialogs;
    QVERIFY(Form_card->load(card::kMain));
    const QStringList before = gridRows(Form_card->Grid_docs);
    const QStringList books = cardBooks();
    // The row goes while the card is open on it. Updating, recounting and exporting must each
    // notice this by themselves, which gives the three equal messages below.
    support::execOnProgram(QStringLiteral("DELETE FROM nomen WHERE Id=1"));
    const QString gone =
        QStringLiteral("Номенклатуры id=1 нет в таблице (удалена): карточка не обновлена");
    Form_card->N_update->trigger();
    QTest::mouseClick(Form_card->Button_recount, Qt::LeftButton);
    Form_card->N_excel->trigger();
    QCOMPARE(dialogs.messages(), (QStringList{gone, gone, gone}));
    // The refused update leaves the old figures on show instead of an empty grid.
    QCOMPARE(gridRows(Form_card->Grid_docs), before);
    // The recount must not bring the item back by writing a balance for it.
    QCOMPARE(support::readFromFile(dir_->path("nomen.DB"), "select count(*) from nomen where Id=1")
                 .toDouble(),
             0.0);
    QCOMPARE(cardBooks(), books);
    // The item is stored again with the same id, article, name and balance, because the tests that
    // follow load it.
    support::execOnProgram(QStringLiteral(
        "INSERT INTO nomen (Id, Artikul, Name, Ostatok) VALUES (1, 'A-1', 'стекло оконное', 7)"));
    VERIFY_DIALOGS(dialogs);
}

void TestItemCard::chartIsAStepLineWithOfficesToSwitchOn()
{
    test::DialogScript dialogs;
    QVERIFY(Form_card->load(card::kMain));
    setPeriod(card::Period{card::periodFrom(), card::periodTo()});
    const card::Witness w =
        card::witness(dir_->path(), card::kMain, card::Period{card::periodFrom(), card::periodTo()});
    // Page 2, counting from 0, holds the chart.
    Form_card->PageControl1->setCurrentIndex(2);
    const QList<QAbstractSeries*> series = Form_card->Chart1->chart()->series();
    QCOMPARE(series.size(), 3); // the store, Бухгалтерия, Ухта
    auto* store = qobject_cast<QLineSeries*>(series[0]);
    QVERIFY(store->isVisible());
    // From the opening balance to the period's end; every change a vertical step.
    const QList<QPointF> pts = store->points();
    QCOMPARE(pts.first().y(), w.opening);
    // back() needs at least one document; the month has seven.
    QCOMPARE(pts.last().y(), w.rows.back().balance);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(pts.first().x())).date(), card::periodFrom());
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(pts.last().x())).date(), card::periodTo());
    // Of two neighbouring points, either the time or the balance must be equal. A sloping line
    // would claim that stock changed gradually between two documents.
    for (int i = 1; i < pts.size(); ++i)
        QVERIFY(pts[i].x() == pts[i - 1].x() || pts[i].y() == pts[i - 1].y());
    auto* axis = qobject_cast<QDateTimeAxis*>(Form_card->Chart1->chart()->axes(Qt::Horizontal).first());
    QCOMPARE(axis->format(), QStringLiteral("dd.MM.yyyy"));

    QCOMPARE(Form_card->List_offices->count(), 2);
    // The list names only offices while the chart's series begin with the store, so list item 1
    // belongs to series 2.
    QListWidgetItem* ukhta = Form_card->List_offices->item(1);
    QCOMPARE(ukhta->text(), QStringLiteral("Ухта"));
    // Office lines start hidden and appear when their box is ticked; the store's line is visible
    // from the start.
    QVERIFY(!series[2]->isVisible());
    ukhta->setCheckState(Qt::Checked);
    QVERIFY(series[2]->isVisible());
    // Ухта's balance at the period's end, as the offices' page gives it.
    QCOMPARE(qobject_cast<QLineSeries*>(series[2])->points().last().y(), w.offices["Ухта"].balance);
    VERIFY_DIALOGS(dialogs);
}

void TestItemCard::exportWritesHeaderAndRows()
{
    test::DialogScript dialogs;
    QVERIFY(Form_card->load(card::kMain));
    setPeriod(card::Period{card::periodFrom(), card::periodTo()});
    const QStringList before = cardBooks();
    Form_card->N_excel->trigger();
    const QString book = newBook(before);
    QVERIFY2(!book.isEmpty(), qPrintable(cardBooks().join(u' ')));
    const sheet::SheetData s = sheet::readWorkbook(book);
    QCOMPARE(s.value(1, 1).toString(), QStringLiteral("карточка движения"));
    QCOMPARE(s.value(1, 2).toString(), QStringLiteral("A-1"));
    // Figures are compared as numbers, 7 stored and 14.5 by documents, with no formatting in
    // between as in the grid.
    QCOMPARE(s.value(2, 2).toDouble(), 7.0);
    QCOMPARE(s.value(3, 2).toDouble(), 14.5);
    QCOMPARE(s.value(4, 1).toString(), QStringLiteral("остаток в карточке не совпадает с документами"));
    QCOMPARE(s.value(5, 2).toDate(), card::periodFrom());
    // Titles on row 7, then the opening row and the documents, as the grid shows them.
    QCOMPARE(s.value(7, 8).toString(), QStringLiteral("остаток склада"));
    QCOMPARE(s.value(8, 2).toString(), QStringLiteral("остаток на начало"));
    const card::Witness w =
        card::witness(dir_->path(), card::kMain, card::Period{card::periodFrom(), card::periodTo()});
    // A period is set, so row 8 holds the opening balance and the documents start on row 9.
    QCOMPARE(s.value(8, 8).toDouble(), w.opening);
    for (size_t i = 0; i < w.rows.size(); ++i) {
        const int row = 9 + int(i);
        QCOMPARE(s.value(row, 1).toDate(), QDate::fromString(w.rows[i].day, Qt::ISODate));
        QCOMPARE(s.value(row, 3).toDouble(), double(w.rows[i].id));
        QCOMPARE(s.value(row, 8).toDouble(), w.rows[i].balance);
    }
    // One empty row follows the documents. With the month's seven on rows 9 to 15, the office
    // titles stand on row 17 and Ухта, the second office, on row 19.
    const int offices = 9 + int(w.rows.size()) + 1;
    QCOMPARE(s.value(offices, 1).toString(), QStringLiteral("отдел"));
    QCOMPARE(s.value(offices + 2, 1).toString(), QStringLiteral("Ухта"));
    QCOMPARE(s.value(offices + 2, 5).toDouble(), w.offices["Ухта"].balance);
    QCOMPARE(dialogs.messages().size(), 1); // no viewer here: the file is named
    QVERIFY(dialogs.messages().first().contains(QDir::toNativeSeparators(book)));
}

void TestItemCard::printsToPdfAndRefusesAnUnwritablePath()
{
    MERVANO_SKIP_ON_WINDOWS("the PDF is read back with pdftotext, a Linux program here");
    test::DialogScript dialogs;
    QVERIFY(Form_card->load(card::kMain));
    setPeriod(card::Period{card::periodFrom(), card::periodTo()});
    QTemporaryDir out;
    const QString pdf = out.filePath("card.pdf");
    // The path is given to the script in advance as the answer to the file dialog that the command
    // opens.
    dialogs.file(pdf);
    Form_card->N_pdf->trigger();
    VERIFY_DIALOGS(dialogs);
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    // pdftotext pads its columns with spaces, so lines are compared after simplified() has reduced
    // each gap to one. When nothing matches, the text returned names the missing start, and the
    // failed comparison shows it.
    const auto line = [&](const QString& start) {
        for (const QString& l : lines)
            if (l.simplified().startsWith(start))
                return l.simplified();
        return QStringLiteral("<none: %1>").arg(start);
    };
    QCOMPARE(line("карточка движения"), QStringLiteral("карточка движения"));
    QCOMPARE(line("A-1"), QStringLiteral("A-1 стекло оконное"));
    QCOMPARE(line("по документам"), QStringLiteral("по документам: 14,5"));
    // The search text ends in "не" to pass over the line with the stored balance, which begins
    // with the same words.
    QCOMPARE(line("остаток в карточке не"),
             QStringLiteral("остаток в карточке не совпадает с документами"));
    QCOMPARE(line("01.08.2003 остаток"), QStringLiteral("01.08.2003 остаток на начало 7"));
    // The document has no order number, so after simplified() the quantity 1,5 follows the party
    // directly. The next check has one, 16, between the party and the quantity.
    QCOMPARE(line("20.08.2003"), QStringLiteral("20.08.2003 не указан 4 Ухта 1,5 10"));
    QCOMPARE(line("31.08.2003 расход"), QStringLiteral("31.08.2003 расход 5 Бухгалтерия 16 1 11,5"));

    dialogs.clear();
    // The folder in this path does not exist, so the file cannot be created; one message and no
    // file are expected.
    const QString bad = out.filePath("no-such-folder/card.pdf");
    dialogs.file(bad);
    Form_card->N_pdf->trigger();
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages().size(), 1);
    QVERIFY(!QFile::exists(bad));
}

void TestItemCard::readersReopenAfterCloseAll()
{
    test::DialogScript dialogs;
    QVERIFY(Form_card->load(card::kMain));
    const QStringList before = gridRows(Form_card->Grid_docs);
    // Closes the tables behind the open card, as the program does when it lets go of its files.
    // The update must open them again and bring back the same rows without a message.
    db::Database::instance().closeAll();
    Form_card->N_update->trigger();
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(gridRows(Form_card->Grid_docs), before);
}

QTEST_MAIN(TestItemCard)
#include "test_item_card.moc"

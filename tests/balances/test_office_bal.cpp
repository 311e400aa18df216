// The office balances window on a small data directory: its statement, its type
// list, its filters and switches, its column-width file and its failures.
#include "support/combo.h"
#include "support/datadir.h"

#include "balances/office_bal.h"
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/locale.h"
#include "support/dialog_script.h"
#include "support/keys.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <sqlite3.h>

namespace {

// Items 1 and 2 share article and name; item 99 does not exist.
const QStringList kItems = {
    "INSERT INTO nomen (Id, Artikul, Name) VALUES (1, 'A1', 'стекло')",
    "INSERT INTO nomen (Id, Artikul, Name) VALUES (2, 'A1', 'стекло')",
    "INSERT INTO nomen (Id, Artikul, Name) VALUES (3, 'B2', 'Рама')",
    "INSERT INTO nomen (Id, Artikul, Name) VALUES (4, 'C3', 'клей')",
};

// Builds one rashod INSERT. Apostrophes are doubled in typ alone, so office and otchet must come
// without them. The quantity is formatted with a decimal point and up to six significant digits
// whatever the default locale, so 33.3 and 1.23456 reach the table unchanged, while a longer
// number would be cut.
QString doc(int item, const char* typ, double kolvo, const char* office, const char* otchet)
{
    // The doubling turns о'к into 'о''к', which SQL reads back as the single value о'к.
    return QStringLiteral("INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, Office, Otchet) "
                          "VALUES (%1, '%2', '2003-08-01', %3, '%4', '%5')")
        .arg(item)
        .arg(QString::fromUtf8(typ).replace(QLatin1Char('\''), QLatin1String("''")))
        .arg(kolvo)
        .arg(QString::fromUtf8(office), QString::fromUtf8(otchet));
}

// Types first met in the order шт, о'к, на заказ.
const QStringList kDocs = {
    doc(1, "шт", 10, "Бухгалтерия", "РАСХОД"), doc(2, "шт", 5, "Бухгалтерия", "РАСХОД"),
    doc(1, "шт", -4, "Бухгалтерия", "ОТЧЕТ"),  doc(3, "о'к", 7, "Ухта", "РАСХОД"),
    doc(3, "шт", 2, "Склад", "РАСХОД"),        doc(4, "на заказ", 3, "Склад", "РАСХОД"),
    doc(4, "на заказ", -3, "Склад", "ОТЧЕТ"),  doc(3, "о'к", 1, "Бухгалтерия", "РАСХОД"),
    doc(99, "шт", 100, "Склад", "РАСХОД"),
};

// Five lines, indexes 0 to 4. Without a type line the lone space follows at index 5 and the box
// filter at index 6, which the typing test relies on; a type line moves both down by one.
const QStringList kHead = {
    " select rashod.office, nomen.artikul, nomen.name, ",
    "         sum(rashod.kolvo)",
    "         ",
    " from rashod, nomen",
    " where rashod.nomen_id=nomen.id",
};

// Rebuilds the statement the window is expected to hold, line by line. The tests compare whole
// lists, so the number of lines and each space in them count: an empty typeLine adds no line,
// while a filterLine without box conditions is still two spaces.
QStringList statement(const QString& typeLine, const QString& filterLine, bool zeros)
{
    QStringList sql = kHead;
    if (!typeLine.isEmpty())
        sql << typeLine;
    sql << " " << filterLine << "group by rashod.office, nomen.artikul, nomen.name "
        << " ";
    // With zeros shown the having line is left out entirely, not replaced by a blank one.
    if (!zeros)
        sql << " having sum(rashod.kolvo)<>0 ";
    sql << " ";
    return sql;
}

// What the grid shows, one "office|article|name|balance" text per row, sorted.
QStringList gridRows(const ui::DBGrid* grid)
{
    QStringList out;
    const int rows = grid->model()->rowCount();
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < grid->columnCount(); ++c)
            cells << grid->cellText(r, c);
        out << cells.join(QLatin1Char('|'));
    }
    // The expected statement has no "order by", so sorting here keeps the tests independent of row
    // order. Expected lists must therefore be written in plain string order, by office first.
    out.sort();
    return out;
}

// Reads the width file as CRLF-separated lines. A file that cannot be opened gives the single
// entry "<missing>", which a comparison with real widths reports plainly instead of looking like
// an empty file.
QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {"<missing>"};
    QStringList lines = QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"));
    // A closing CRLF leaves one empty piece after the split: "130\r\n71\r\n" gives "130", "71" and
    // "", and the last is dropped. An empty file ends as an empty list in the same way.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Runs the tests against one window and one data directory that live from initTestCase to
// cleanupTestCase. Qt Test calls init before each test function and each data row, so a test
// starts from the state reset leaves; a test that changes files, tables or the database directory
// has to put them back itself, because reset touches the controls and the query alone.
class TestOfficeBal : public QObject {
    Q_OBJECT
    std::unique_ptr<support::DataDir> data_;
    // Declared after data_ so that it is also destroyed first, while the tables it reads still
    // exist.
    std::unique_ptr<TForm_office_bal> w_;

    QString iniPath() const { return data_->path(TForm_office_bal::widthFileName()); }
    // Back to the state at start, shown.
    void reset()
    {
        // The setters here may refresh the window by themselves, any number of times. Tests that
        // count refreshes create their spy afterwards, so these do not enter the count.
        w_->Edit1->clear();
        w_->Edit2->clear();
        w_->Edit3->clear();
        w_->CheckBox1->setChecked(true);
        w_->ComboBox2->setCurrentIndex(0);
        w_->ComboBox1->setCurrentIndex(0);
        w_->N_show_nul->setChecked(true);
        // The window is hidden before the first test, since initTestCase creates it without
        // showing it.
        if (!w_->isVisible())
            w_->showModeless();
        // An explicit refresh at the end makes the statement and the grid match the controls, even
        // when none of the settings above changed anything.
        w_->N_updateClick();
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Because the window is already shown and refreshed by this point, a test of the first showing
    // must close both the window and its query again.
    void init() { reset(); }
    void menuAndNames();
    void typeListInQueryOrder();
    void firstShowingSumsTheFirstType();
    void statementAndRows_data();
    void statementAndRows();
    void everyControlRefreshesOnce_data();
    void everyControlRefreshesOnce();
    void typingTwoLettersRefreshesTwice();
    void widthFileCreatedEmptyThenFilledByF2();
    void widthFileReadingRule();
    void widthFileUnwritable();
    void failingQueryShowsItsText();
    void typeListFailure();
    void fullyReportedDecimalsGoWithoutZeros();
};

void TestOfficeBal::initTestCase()
{
    // Must come before the window shows numbers: the grid texts are compared with a decimal comma,
    // as in "1,2346".
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    // The directory has to exist before the window is constructed, because the constructor already
    // queries rashod for the type list.
    data_ = std::make_unique<support::DataDir>(
        QHash<QString, QStringList>{{"nomen", kItems}, {"rashod", kDocs}});

    // Set up before the window so that a message raised during construction is caught too.
    test::DialogScript dialogs;
    w_ = std::make_unique<TForm_office_bal>();
    VERIFY_DIALOGS(dialogs);
    QVERIFY(!w_->isVisible());
    QVERIFY(!w_->Query1->isActive()); // creation fills the type list only
}

void TestOfficeBal::cleanupTestCase()
{
    w_.reset();
    data_.reset();
}

void TestOfficeBal::menuAndNames()
{
    QCOMPARE(w_->windowTitle(), QStringLiteral("балансы офисов"));
    QCOMPARE(w_->N1->title(), QStringLiteral("таблица"));
    QStringList items;
    // Each action is flattened to "text|shortcut", with "|check" added for a checkable one.
    // "показывать нули||check" has two bars together because its shortcut is empty.
    for (QAction* a : w_->N1->actions())
        items << (a->isSeparator()
                      ? QStringLiteral("-")
                      : a->text() + QLatin1Char('|') + a->shortcut().toString()
                            + (a->isCheckable() ? QStringLiteral("|check") : QString()));
    QCOMPARE(items, (QStringList{"обновить|F5", "-", "печать в Excell|Ctrl+P",
                                 "запомнить ширину колонок|F2", "показывать нули||check"}));
    QCOMPARE(w_->CheckBox1->text(), QStringLiteral("Условие тип расходника"));
    QCOMPARE(w_->Panel1->height(), 89);
    for (QWidget* c : w_->findChildren<QWidget*>()) {
        // findChildren goes down through all levels, so it also returns the inner widgets Qt
        // builds into combo boxes and the grid. The naming rule is checked for direct children of
        // the window and of Panel1.
        if (c->parentWidget() != w_.get() && c->parentWidget() != w_->Panel1)
            continue; // parts of a control
        QVERIFY2(!c->objectName().isEmpty(), c->metaObject()->className());
        QVERIFY2(!c->accessibleName().isEmpty(), qPrintable(c->objectName()));
    }
    QCOMPARE(w_->Edit3->accessibleName(), QStringLiteral("нименование"));
    QCOMPARE(w_->DBGrid1->query(), w_->Query1);
}

void TestOfficeBal::typeListInQueryOrder()
{
    // What SQLite itself returns for the statement, in its order.
    sqlite3* h = nullptr;
    // A separate connection reads the file without the window's own database layer, so the
    // expected order does not depend on the code under test.
    QCOMPARE(sqlite3_open(QFile::encodeName(data_->path("rashod.DB")).constData(), &h),
             SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    QCOMPARE(sqlite3_prepare_v2(h, "SELECT DISTINCT typ FROM rashod", -1, &st, nullptr), SQLITE_OK);
    QStringList raw;
    while (sqlite3_step(st) == SQLITE_ROW)
        raw << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(h);
    // Pins the order of the test data first. The data tables below choose types by index and count
    // on 0 being шт, 1 being о'к and 2 being на заказ.
    QCOMPARE(raw, (QStringList{"шт", "о'к", "на заказ"}));

    QCOMPARE(test::comboItems(w_->ComboBox1), raw);
    QVERIFY(!w_->ComboBox1->isEditable());
    QVERIFY(!w_->ComboBox2->isEditable());
    QCOMPARE(w_->ComboBox2->count(), 2);
    QCOMPARE(w_->ComboBox2->itemText(1), QStringLiteral("<>"));
}

void TestOfficeBal::firstShowingSumsTheFirstType()
{
    // The window as created: condition on, "=", the first type, zeros shown.
    test::DialogScript dialogs;
    // Undoes the showing and refresh done by reset, so that showModeless has to open the query
    // again and the spy sees that one opening.
    w_->closeWindow();
    w_->Query1->close();
    QSignalSpy opened(w_->Query1, &db::Query::opened);
    w_->showModeless();
    QCOMPARE(opened.count(), 1);
    w_->showModeless(); // already open: raised only
    QCOMPARE(opened.count(), 1);
    QVERIFY(!w_->isModal());
    VERIFY_DIALOGS(dialogs);

    QCOMPARE(w_->Query1->sql(), statement(" and rashod.typ='шт'", "  ", true));
    QCOMPARE(w_->DBGrid1->columnCount(), 4);
    QStringList titles;
    for (int c = 0; c < 4; ++c)
        titles << w_->DBGrid1->title(c);
    QCOMPARE(titles, (QStringList{"отдел", "артикул", "нименование", "на балансе"}));
    QCOMPARE(w_->Query1->fieldName(3), QStringLiteral("SUM OF kolvo"));
    QCOMPARE(w_->Query1->field(3).type, db::FieldType::Float);
    // Items 1 and 2 (same article and name) are one row; the missing item is left out.
    QCOMPARE(gridRows(w_->DBGrid1), (QStringList{"Бухгалтерия|A1|стекло|11", "Склад|B2|Рама|2"}));
    // A wait cursor set during the refresh must have been restored by now.
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

// op 0 is "=" and 1 is "<>"; type is an index into the type list. filterLine starts with two
// spaces, and each filled box adds " and Upper(column) like '%text%'" in the order office,
// article, name. With condition off, op and type have no effect and typeLine is empty.
void TestOfficeBal::statementAndRows_data()
{
    QTest::addColumn<bool>("condition");
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("office");
    QTest::addColumn<QString>("article");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("zeros");
    QTest::addColumn<QString>("typeLine");
    QTest::addColumn<QString>("filterLine");
    QTest::addColumn<QStringList>("rows");

    // Sums over all types. Items 1 and 2 share article and name, so Бухгалтерия has 10 + 5 - 4 =
    // 11 for A1; Склад issued 3 and reported 3 of C3, which gives the 0 row. The 100 of item 99
    // has no nomen row to join and appears nowhere.
    const QStringList all = {"Бухгалтерия|A1|стекло|11", "Бухгалтерия|B2|Рама|1", "Склад|B2|Рама|2",
                             "Склад|C3|клей|0", "Ухта|B2|Рама|7"};
    QTest::newRow("every type") << false << 0 << 0 << ""
                                << ""
                                << "" << true << ""
                                << "  " << all;
    // Leaves out all[3], the one balance that is 0.
    QTest::newRow("every type, no zeros") << false << 0 << 0 << ""
                                          << ""
                                          << "" << false << ""
                                          << "  " << QStringList{all[0], all[1], all[2], all[4]};
    QTest::newRow("other than шт")
        << true << 1 << 0 << ""
        << ""
        << "" << true << " and rashod.typ<>'шт'"
        << "  " << QStringList{"Бухгалтерия|B2|Рама|1", "Склад|C3|клей|0", "Ухта|B2|Рама|7"};
    QTest::newRow("type with a quote")
        << true << 0 << 1 << ""
        << ""
        << "" << true << " and rashod.typ='о''к'"
        << "  " << QStringList{"Бухгалтерия|B2|Рама|1", "Ухта|B2|Рама|7"};
    // Without о'к there remain шт, with 11 and 2, and на заказ, whose 3 - 3 = 0 is removed by the
    // having line.
    QTest::newRow("other than the quoted type, no zeros")
        << true << 1 << 1 << ""
        << ""
        << "" << false << " and rashod.typ<>'о''к'"
        << "  " << QStringList{"Бухгалтерия|A1|стекло|11", "Склад|B2|Рама|2"};
    // The only group of this type comes to 0, so the result is an empty grid with the query still
    // active.
    QTest::newRow("на заказ, no zeros") << true << 0 << 2 << ""
                                        << ""
                                        << "" << false << " and rashod.typ='на заказ'"
                                        << "  " << QStringList{};
    // "УХ" is found inside "Бухгалтерия" as well as at the start of "Ухта", so the filter matches
    // anywhere in the name and Upper has to fold Cyrillic letters.
    QTest::newRow("office") << false << 0 << 0 << "УХ"
                            << ""
                            << "" << true << ""
                            << "   and Upper(office) like '%УХ%'"
                            << QStringList{"Бухгалтерия|A1|стекло|11", "Бухгалтерия|B2|Рама|1",
                                           "Ухта|B2|Рама|7"};
    QTest::newRow("article and name")
        << false << 0 << 0 << ""
        << "B"
        << "РАМ" << true << ""
        << "   and Upper(Artikul) like '%B%' and Upper(name) like '%РАМ%'"
        << QStringList{"Бухгалтерия|B2|Рама|1", "Склад|B2|Рама|2", "Ухта|B2|Рама|7"};
    QTest::newRow("all three boxes and the type")
        << true << 0 << 0 << "СКЛ"
        << "B"
        << "Р" << true << " and rashod.typ='шт'"
        << "   and Upper(office) like '%СКЛ%' and Upper(Artikul) like '%B%' and Upper(name) "
           "like '%Р%'"
        << QStringList{"Склад|B2|Рама|2"};
    // No office contains О'К, so what counts here is that the doubled quote yields a statement
    // that runs and returns nothing.
    QTest::newRow("quote in the office box")
        << false << 0 << 0 << "О'К"
        << ""
        << "" << true << ""
        << "   and Upper(office) like '%О''К%'" << QStringList{};
}

void TestOfficeBal::statementAndRows()
{
    QFETCH(bool, condition);
    QFETCH(int, op);
    QFETCH(int, type);
    QFETCH(QString, office);
    QFETCH(QString, article);
    QFETCH(QString, name);
    QFETCH(bool, zeros);
    QFETCH(QString, typeLine);
    QFETCH(QString, filterLine);
    QFETCH(QStringList, rows);

    test::DialogScript dialogs;
    w_->CheckBox1->setChecked(condition);
    w_->ComboBox2->setCurrentIndex(op);
    w_->ComboBox1->setCurrentIndex(type);
    w_->Edit1->setText(office);
    w_->Edit2->setText(article);
    w_->Edit3->setText(name);
    // trigger flips the switch, so it is used only when the state differs; reset left it checked.
    if (w_->N_show_nul->isChecked() != zeros)
        w_->N_show_nul->trigger();
    VERIFY_DIALOGS(dialogs);

    QCOMPARE(w_->Query1->sql(), statement(typeLine, filterLine, zeros));
    QVERIFY(w_->Query1->isActive());
    QCOMPARE(gridRows(w_->DBGrid1), rows);
    // isHidden reports the control's own hidden flag, so the answer does not depend on whether its
    // parents are on screen.
    QCOMPARE(w_->ComboBox1->isHidden(), !condition);
    QCOMPARE(w_->ComboBox2->isHidden(), !condition);
}

// changedLine is one whole line the statement must contain after the change; an empty one skips
// that check. The combo rows expect the last entry of each list, "<>" and на заказ, because the
// test selects that one.
void TestOfficeBal::everyControlRefreshesOnce_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("changedLine");
    QTest::newRow("check box") << "CheckBox1"
                               << "";
    QTest::newRow("operator") << "ComboBox2"
                              << " and rashod.typ<>'шт'";
    QTest::newRow("type") << "ComboBox1"
                          << " and rashod.typ='на заказ'";
    QTest::newRow("office box") << "Edit1"
                                << "   and Upper(office) like '%Я%'";
    QTest::newRow("article box") << "Edit2"
                                 << "   and Upper(Artikul) like '%Я%'";
    QTest::newRow("name box") << "Edit3"
                              << "   and Upper(name) like '%Я%'";
    QTest::newRow("zeros") << "N_show_nul"
                           << " having sum(rashod.kolvo)<>0 ";
    QTest::newRow("refresh") << "N_update"
                             << "";
}

void TestOfficeBal::everyControlRefreshesOnce()
{
    QFETCH(QString, control);
    QFETCH(QString, changedLine);
    test::DialogScript dialogs;
    QSignalSpy opened(w_->Query1, &db::Query::opened);
    QObject* c = w_->findChild<QObject*>(control);
    QVERIFY(c);
    // Each kind of control is worked as a user would or through its own signal. The click lands
    // near the left edge, on the box mark, since the middle of a wide check box may lie beyond its
    // text. The combos stand at index 0 after reset, so choosing the last entry is a real change.
    if (auto* box = qobject_cast<QCheckBox*>(c))
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    else if (auto* combo = qobject_cast<QComboBox*>(c))
        combo->setCurrentIndex(combo->count() - 1);
    else if (auto* edit = qobject_cast<QLineEdit*>(c))
        test::typeText(edit, QStringLiteral("я"));
    else if (auto* action = qobject_cast<QAction*>(c))
        action->trigger();
    QCOMPARE(opened.count(), 1);
    VERIFY_DIALOGS(dialogs);
    const QStringList sql = w_->Query1->sql();
    if (!changedLine.isEmpty())
        QVERIFY2(sql.contains(changedLine), qPrintable(sql.join('\n')));
    if (control == QLatin1String("CheckBox1")) {
        QVERIFY(!w_->CheckBox1->isChecked());
        QCOMPARE(sql, statement("", "  ", true));
        QVERIFY(w_->ComboBox1->isHidden());
        QVERIFY(w_->ComboBox2->isHidden());
    }
}

void TestOfficeBal::typingTwoLettersRefreshesTwice()
{
    test::DialogScript dialogs;
    // Switched off before the spy exists, so this refresh is not counted; it also removes the type
    // line, which puts the box filter at index 6.
    w_->CheckBox1->setChecked(false);
    QSignalSpy opened(w_->Query1, &db::Query::opened);
    test::typeText(w_->Edit1, QStringLiteral("у"));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(w_->Query1->sql().at(6), QStringLiteral("   and Upper(office) like '%У%'"));
    test::typeText(w_->Edit1, QStringLiteral("х"));
    QCOMPARE(opened.count(), 2);
    // Lower-case letters were typed, so the box itself turns them into capitals, and the filter
    // compares them with Upper(office).
    QCOMPARE(w_->Edit1->text(), QStringLiteral("УХ"));
    QCOMPARE(w_->Query1->sql().at(6), QStringLiteral("   and Upper(office) like '%УХ%'"));
    // "Бухгалтерия" and "Ухта" hold the letters in another case; "Склад" does not.
    QCOMPARE(gridRows(w_->DBGrid1),
             (QStringList{"Бухгалтерия|A1|стекло|11", "Бухгалтерия|B2|Рама|1", "Ухта|B2|Рама|7"}));
    VERIFY_DIALOGS(dialogs);
}

void TestOfficeBal::widthFileCreatedEmptyThenFilledByF2()
{
    test::DialogScript dialogs;
    // Without the file, the next refresh must create it empty and leave the columns at their
    // default widths, which are recorded below for comparison.
    QFile::remove(iniPath());
    w_->N_updateClick();
    QVERIFY(QFileInfo::exists(iniPath()));
    QCOMPARE(QFileInfo(iniPath()).size(), 0);
    QVERIFY(!QFileInfo::exists(QDir::current().filePath("SQL.err")));

    ui::DBGrid* g = w_->DBGrid1;
    const int defaults[] = {g->columnWidthPx(0), g->columnWidthPx(1), g->columnWidthPx(2),
                            g->columnWidthPx(3)};
    w_->N_updateClick(); // an empty file leaves the defaults
    for (int c = 0; c < 4; ++c)
        QCOMPARE(g->columnWidthPx(c), defaults[c]);

    const QList<int> widths = {130, 71, 205, 64};
    for (int c = 0; c < 4; ++c)
        g->setColumnWidthPx(c, widths[c]);
    QSignalSpy opened(w_->Query1, &db::Query::opened);
    // F2 is a menu shortcut, and Qt delivers shortcuts to the active window, so the test waits for
    // activation before pressing the key.
    w_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    QTest::keyClick(g, Qt::Key_F2);
    QCOMPARE(opened.count(), 1); // saved, then refreshed
    QCOMPARE(readLines(iniPath()), (QStringList{"130", "71", "205", "64"}));
    // The refresh gave fresh columns and applied the file to them.
    for (int c = 0; c < 4; ++c)
        QCOMPARE(g->columnWidthPx(c), widths[c]);
    // The boxes start at 15 and follow the saved widths: 15 + 130 = 145 for the article box and
    // 145 + 71 = 216 for the name box. The fourth width, 64, belongs to the balance column, which
    // has no box.
    QCOMPARE(w_->Edit1->geometry().x(), 15);
    QCOMPARE(w_->Edit1->width(), 130);
    QCOMPARE(w_->Edit2->x(), 145);
    QCOMPARE(w_->Edit2->width(), 71);
    QCOMPARE(w_->Edit3->x(), 216);
    QCOMPARE(w_->Edit3->width(), 205);
    // Each box stands over its column.
    QLineEdit* boxes[] = {w_->Edit1, w_->Edit2, w_->Edit3};
    for (int c = 0; c < 3; ++c) {
        // The column position is relative to the grid's viewport and the box position to its own
        // parent, so both are mapped to the window before they are compared.
        const QPoint colLeft =
            g->viewport()->mapTo(w_.get(), QPoint(g->columnViewportPosition(c), 0));
        QCOMPARE(boxes[c]->mapTo(w_.get(), QPoint(0, 0)).x(), colLeft.x());
    }
    VERIFY_DIALOGS(dialogs);
    QFile::remove(iniPath());
}

void TestOfficeBal::widthFileReadingRule()
{
    test::DialogScript dialogs;
    QFile::remove(iniPath());
    w_->N_updateClick();
    ui::DBGrid* g = w_->DBGrid1;
    // Defaults are read after a refresh without a width file, so that later checks can tell a kept
    // default from a width taken from the file.
    const int d1 = g->columnWidthPx(1);
    const int d2 = g->columnWidthPx(2);

    // Bad and empty lines keep the defaults; lines after the last column are ignored.
    QFile f(iniPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Line n belongs to column n: "200" sets the first, "abc" and the empty line leave the second
    // and third alone, " 90 " is accepted despite its spaces, and "55" has no column. An unusable
    // line still uses up its place, otherwise 90 would land on the second column.
    f.write("200\r\nabc\r\n\r\n 90 \r\n55\r\n");
    f.close();
    w_->N_updateClick();
    QCOMPARE(g->columnWidthPx(0), 200);
    QCOMPARE(g->columnWidthPx(1), d1);
    QCOMPARE(g->columnWidthPx(2), d2);
    QCOMPARE(g->columnWidthPx(3), 90);
    // The boxes follow the widths in effect, read or default: 15 + 200 = 215, then 215 plus the
    // default of the second column.
    QCOMPARE(w_->Edit2->x(), 215);
    QCOMPARE(w_->Edit3->x(), 215 + d1);
    QCOMPARE(w_->Edit3->width(), d2);

    // Fewer lines than columns: the rest keep their defaults.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // No line end after the number: a last line without CRLF is still read.
    f.write("33");
    f.close();
    w_->N_updateClick();
    QCOMPARE(g->columnWidthPx(0), 33);
    QCOMPARE(g->columnWidthPx(1), d1);
    VERIFY_DIALOGS(dialogs);
    QFile::remove(iniPath());
}

void TestOfficeBal::widthFileUnwritable()
{
    test::DialogScript dialogs;
    QFile::remove(iniPath());
    // A directory under the file's name makes opening it for writing fail whatever rights the user
    // has. The file must be removed first, or mkdir would fail instead.
    QVERIFY(QDir(data_->path()).mkdir(TForm_office_bal::widthFileName()));
    QSignalSpy opened(w_->Query1, &db::Query::opened);
    w_->N_save_width->trigger();
    QCOMPARE(dialogs.requests().size(), 1);
    QCOMPARE(dialogs.last().kind, ui::dlg::Kind::Message);
    // Only the start of the text is compared, as the reason after the colon is not fixed by this
    // test.
    QVERIFY2(dialogs.last().text.startsWith("Не удалось записать файл \"office_balans.ini\": "),
             qPrintable(dialogs.last().text));
    QCOMPARE(opened.count(), 0); // not refreshed
    QVERIFY(QDir(data_->path()).rmdir(TForm_office_bal::widthFileName()));
}

void TestOfficeBal::failingQueryShowsItsText()
{
    QVERIFY(w_->Query1->isActive());
    // Removed so that its absence after the failed refresh shows that the width step was not
    // reached.
    QFile::remove(iniPath());
    // The table goes away under the window.
    db::Database::instance().closeAll();
    // The connections are closed before the rename because an open handle could block it on
    // Windows, or go on reading the moved file elsewhere.
    QVERIFY(QFile::rename(data_->path("rashod.DB"), data_->path("rashod.away")));
    test::DialogScript dialogs;
    w_->N_update->trigger();
    const QStringList expected = statement(" and rashod.typ='шт'", "  ", true);
    // The message is the failed statement itself, its lines joined by line breaks, and it appears
    // exactly once.
    QCOMPARE(dialogs.messages(), QStringList{expected.join('\n')});
    QCOMPARE(w_->DBGrid1->columnCount(), 0);
    QCOMPARE(w_->DBGrid1->model()->rowCount(), 0);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(!QFileInfo::exists(data_->path("SQL.err")));
    QVERIFY(!QFileInfo::exists(QDir::current().filePath("SQL.err")));
    QVERIFY(!QFileInfo::exists(iniPath())); // the refresh ended before the widths

    // The window stays usable: the next refresh after the table is back shows it.
    db::Database::instance().closeAll();
    QVERIFY(QFile::rename(data_->path("rashod.away"), data_->path("rashod.DB")));
    // Drops the recorded failure so that the check below concerns the second refresh alone.
    dialogs.clear();
    w_->N_update->trigger();
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(gridRows(w_->DBGrid1).size(), 2);
}

void TestOfficeBal::typeListFailure()
{
    QTemporaryDir other;
    // The directory gets nomen and prihod but no rashod, so the type list query in the constructor
    // has nothing to read.
    QString err = support::makeTables(other.path(), {"nomen", "prihod"});
    QVERIFY2(err.isEmpty(), qPrintable(err));
    db::Database::instance().closeAll();
    db::Database::instance().setDirectory(other.path());
    {
        // The inner block destroys this second window before the connections are closed and the
        // directory is switched back.
        test::DialogScript dialogs;
        TForm_office_bal w;
        QCOMPARE(dialogs.messages(), QStringList{" select distinct(typ)  \n from rashod \n "});
        QCOMPARE(w.ComboBox1->count(), 0);
        // With no types loaded nothing can be selected, and the operator list is left without a
        // selection as well.
        QCOMPARE(w.ComboBox1->currentIndex(), -1);
        QCOMPARE(w.ComboBox2->currentIndex(), -1);
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        // Without the type condition the window still builds a whole statement.
        w.CheckBox1->setChecked(false);
        // The statement still reads rashod, which this directory lacks, so its text is compared
        // and no rows are.
        QCOMPARE(w.Query1->sql(), statement("", "  ", true));
        QVERIFY(!QFileInfo::exists(QDir(other.path()).filePath("SQL.err")));
    }
    db::Database::instance().closeAll();
    // The shared window goes on using this database object, so the directory must point to the
    // common data again before the next test.
    db::Database::instance().setDirectory(data_->path());
}

// 33,3 issued and 31,54 + 1,76 reported leave a float residue in the exact sum: the
// balance is rounded to four places as a stock balance is, so the row shows 0 and
// goes without "показывать нули"; the statement shown is the one the window built.
void TestOfficeBal::fullyReportedDecimalsGoWithoutZeros()
{
    // 33.3 - 31.54 - 1.76 is 0 on paper but not in binary floating point. The fourth document
    // gives 1.23456, which rounds to 1,2346 and shows that four places are kept.
    const QStringList docs = {doc(3, "шт", 33.3, "Цех", "РАСХОД"),
                              doc(3, "шт", -31.54, "Цех", "ОТЧЕТ"),
                              doc(3, "шт", -1.76, "Цех", "ОТЧЕТ"),
                              doc(4, "шт", 1.23456, "Цех", "РАСХОД")};
    QString err = support::execOnFile(data_->path("rashod.DB"), docs);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    test::DialogScript dialogs;
    // Setting the text refreshes the window, which brings in the rows just added to the file; the
    // filter keeps the other offices out of the comparison.
    w_->Edit1->setText(QStringLiteral("ЦЕХ"));
    QCOMPARE(gridRows(w_->DBGrid1), (QStringList{"Цех|B2|Рама|0", "Цех|C3|клей|1,2346"}));
    w_->N_show_nul->trigger();
    QCOMPARE(gridRows(w_->DBGrid1), QStringList{"Цех|C3|клей|1,2346"});
    QCOMPARE(w_->Query1->sql(),
             statement(" and rashod.typ='шт'", "   and Upper(office) like '%ЦЕХ%'", false));
    VERIFY_DIALOGS(dialogs);
    // Takes the added rows out again, so the shared data holds the original documents afterwards.
    err = support::execOnFile(data_->path("rashod.DB"), {"DELETE FROM rashod WHERE Office='Цех'"});
    QVERIFY2(err.isEmpty(), qPrintable(err));
}

// Supplies main with a QApplication and runs the private slots in the order they are declared. The
// .moc include after it is needed because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(TestOfficeBal)
#include "test_office_bal.moc"

// The change history through the real windows and commands on both engines: what
// each way of writing leaves in it, read back beside the program; the history
// window of a row, the journal's filters and its export; who may change it.
#include "support/datadir.h"

#include "app/f1.h"
#include "app/startup.h"
#include "catalogue/nomen.h"
#include "catalogue/nomenEdit.h"
#include "issues/rashodEdit.h"
#include "issues/rashodniki5.h"
#include "exchange/export.h"
#include "exchange/import.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/history.h"
#include "platform/db/query.h"
#include "platform/spreadsheet/desktop.h"
#include "platform/spreadsheet/workbook_reader.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/locale.h"
#include "receipts/prih_edit.h"
#include "receipts/prihodniki.h"
#include "reports/history_window.h"
#include "reports/item_card.h"
#include "store/tables.h"
#include "support/dialog_script.h"
#include "support/files.h"
#include "support/keys.h"
#include "support/modal_script.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// One SQL expression for a whole history row, since raw() brings back a single value. The coalesce
// calls matter: in SQL, joining text with a NULL gives NULL, so one unset column would blank the
// entire line. The price is that NULL and an empty string look alike in the result.
const QString kRow =
    QStringLiteral("Tbl || '|' || Row_id || '|' || Kind || '|' || coalesce(Field, '') || '|' || "
                   "coalesce(Old_value, '') "
                   "|| '|' || coalesce(New_value, '') || '|' || Command || '|' || Who");

// Replaces a field's text by keystrokes rather than setText(), so that the widget sees the same
// events as from a user at the keyboard.
void retype(QLineEdit* e, const QString& text)
{
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    test::typeText(e, text);
}

// psql on the fixture's database, as `user` when given: its output, or its error.
QString psql(const QString& sql, const QString& user = {}, const QString& password = {})
{
    // -X ignores the user's own psqlrc, -q, -A and -t leave bare values without headers or status
    // lines, and -w makes a missing password an error, not a prompt that nobody would answer.
    // ON_ERROR_STOP turns a failed statement into a non-zero exit code, which the return below
    // depends on.
    QStringList args{QStringLiteral("-X"), QStringLiteral("-qAtw"),
                     QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                     QStringLiteral("-d"), support::serverDatabase()};
    // The user is appended to the value of -d, as a further key=value pair of the connection
    // string. That value must therefore still be the last element here; the -f arguments are added
    // only afterwards, at the start of the process.
    if (!user.isEmpty())
        args.last() += QStringLiteral(" user=") + user;
    // The statement on standard input, in UTF-8: Windows hands psql its arguments
    // in the system's code page.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    // The test cluster on TCP (Windows) asks every role but its own for a password.
    if (!password.isEmpty())
        env.insert(QStringLiteral("PGPASSWORD"), password);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("psql"), args << QStringLiteral("-f") << QStringLiteral("-"));
    p.write(sql.toUtf8());
    // psql reads its script until the end of input; without closing the channel it would wait for
    // more until the timeout.
    p.closeWriteChannel();
    // A timeout, or a psql that cannot be started, comes back as text, so a caller that expects an
    // empty string for success fails and shows why.
    if (!p.waitForFinished(30000))
        return QStringLiteral("psql did not end");
    // A successful UPDATE prints nothing under -q, so callers compare with an empty string to
    // check that it went through. On failure the error text is returned instead, which
    // nobodyEditsTheHistory searches for the refusal.
    return QString::fromUtf8(p.exitCode() == 0 ? p.readAllStandardOutput()
                                               : p.readAllStandardError())
        .trimmed();
}

} // namespace

// The cases share one data directory and one history, and run in the order of their slots.
// journalFilters counts the recount, the deletion and the other rows that eachWayOfWritingIsNoted
// left behind, and the last case throws the history away, so neither can be moved freely. Most
// cases take lastNoted() first or count the rows directly, so they don't depend on exact ids.
class TestHistory : public QObject {
    Q_OBJECT
    std::unique_ptr<support::DataDir> dir_;
    // Stands in for the user's home while the tests run, and is removed with the object.
    QTemporaryDir home_;

    // Read beside the program, which lets go of the tables first.
    QVariant raw(const QString& table, const QString& sql) const
    {
        // Although the method is const, it closes the program's tables as a side effect. Code that
        // works on a store table must finish with it before calling raw(), or open it afterwards.
        db::Database::instance().closeAll();
        return support::readFromFile(dir_->path(store::schema().fileName(table)), sql);
    }
    qint64 lastNoted() const
    {
        // max() over an empty table is NULL; coalesce makes it 0, which is a valid starting point:
        // notedSince(0) then returns the whole history.
        return raw(store::kHistory, QStringLiteral("select coalesce(max(Id), 0) from history"))
            .toLongLong();
    }
    // The history's rows after `after`, oldest first, as
    // "Tbl|Row_id|Kind|Field|Old|New|Command|Who".
    QStringList notedSince(qint64 after) const
    {
        // The count comes first because each read yields one value only: n rows are fetched as n
        // separate queries with offsets 0 to n-1. Ordering by Id keeps the offsets stable between
        // those queries.
        const int n = raw(store::kHistory,
                          QStringLiteral("select count(*) from history where Id > %1").arg(after))
                          .toInt();
        QStringList rows;
        for (int k = 0; k < n; ++k)
            rows << raw(store::kHistory,
                        QStringLiteral("select %1 from history where Id > %2 order by Id "
                                       "limit 1 offset %3")
                            .arg(kRow)
                            .arg(after)
                            .arg(k))
                        .toString();
        return rows;
    }
    // The name expected in the Who column: on the server the role that the connection logged in
    // with, on table files the user name the program itself works out.
    QString who() const
    {
        return support::onServer()
                   ? raw(store::kHistory, QStringLiteral("select session_user")).toString()
                   : db::directoryUser();
    }
    // Builds the expected Command from the live window title and action text, in the form "title:
    // action", so a reworded menu item needs no change in the tests.
    static QString commandOf(ui::Form* window, QAction* a)
    {
        return window->windowTitle() + QStringLiteral(": ") + a->text();
    }
    // The grid of the history window as "Kind|Field|Was|Became" per row.
    static QStringList shown(TForm_history* w)
    {
        // Reads the cells as displayed, not the query's values, so the formatting of numbers is
        // tested too.
        QStringList rows;
        ui::DBGrid* g = w->DBGrid1;
        int kind = -1, field = -1, was = -1, became = -1;
        for (int c = 0; c < g->columnCount(); ++c) {
            // Columns are found by field name, so the grid's order can change without harm. A
            // column that is missing keeps the index -1.
            const QString f = g->columnFieldName(c);
            kind = f == QLatin1String("Kind") ? c : kind;
            field = f == QLatin1String("Field") ? c : field;
            was = f == QLatin1String("was") ? c : was;
            became = f == QLatin1String("became") ? c : became;
        }
        for (int r = 0, n = w->Query1->recordCount(); r < n; ++r)
            rows << QStringList{g->cellText(r, kind), g->cellText(r, field), g->cellText(r, was),
                                g->cellText(r, became)}
                        .join(QLatin1Char('|'));
        return rows;
    }

private slots:
    // Qt Test calls the slots in this order, apart from initTestCase, which comes first,
    // cleanupTestCase, which comes last, and the _data slots, which are matched to their test by
    // name.
    void initTestCase();
    void cleanupTestCase();
    void eachWayOfWritingIsNoted_data();
    void eachWayOfWritingIsNoted();
    void rolledBackChangeLeavesNothing();
    void windowOfARowShowsItNewestFirst();
    void everyWindowShowsItsRecord_data();
    void numbersShownAsTheListsShowThem();
    void everyWindowShowsItsRecord();
    void journalFilters_data();
    void journalFilters();
    void journalExportsWhatItShows();
    void nobodyEditsTheHistory();
    void oldDirectoryAndDamagedHistoryStillOpen();
};

void TestHistory::initTestCase()
{
    SUPPORT_SKIP_WITHOUT_SERVER();
    QVERIFY(home_.isValid());
    // On Unix, Qt finds the home and settings folders through these variables, so they are set
    // before the forms are created and can read anything from there.
    qputenv("HOME", QFile::encodeName(home_.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(".config")));
    // Fixes the language and number format, so results don't depend on the machine's own locale.
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    // The balances are chosen for later cases. Item 2 holds 11 against a single receipt of 3,
    // which gives the recount something to correct; item 3 holds 2, exactly its one receipt, so
    // deleting that receipt brings it to 0.
    dir_ = std::make_unique<support::DataDir>(QHash<QString, QStringList>{
        {QStringLiteral("nomen"),
         {QStringLiteral(
             "INSERT INTO nomen (Id, Artikul, Name, Ostatok) VALUES (1, 'A1', 'стекло', 5), "
             "(2, 'B2', 'клей', 11), (3, 'C3', 'краска', 2)")}},
        {QStringLiteral("prihod"),
         {QStringLiteral("INSERT INTO prihod (Id, Nomen_id, DayPR, Kolvo, Ot) VALUES (1, 2, "
                         "'2026-12-01', 3, 'ООО'), "
                         "(2, 3, '2026-12-02', 2, 'ИП')")}}});
    test::DialogScript dialogs;
    CreateForms();
    VERIFY_DIALOGS(dialogs);
}

void TestHistory::cleanupTestCase()
{
    // The windows go first, while the tables their queries read still exist; then the directory is
    // dropped.
    DestroyForms();
    dir_.reset();
}

void TestHistory::eachWayOfWritingIsNoted_data()
{
    QTest::addColumn<QString>("way");
    // The text is both the name of the data row and the value the test branches on. The last one
    // is handled by the final else, so a new way needs its own branch before it.
    for (const char* w :
         {"item editor", "import", "recount", "receipt deleted", "raw SQL on the server"})
        QTest::newRow(w) << QString::fromLatin1(w);
}

// Each way leaves its rows with its command and the user, in the same transaction:
// a change names its changed fields only, a deletion every field of the row.
void TestHistory::eachWayOfWritingIsNoted()
{
    QFETCH(QString, way);
    // Taken before anything is written, so rows left by earlier data rows stay out of the
    // comparison.
    const qint64 before = lastNoted();
    const QString me = who();
    QStringList expected;
    test::DialogScript dialogs;
    test::ModalScript modal;
    if (way == QLatin1String("item editor")) {
        QString command;
        modal
            .on(Form_nomen,
                [&](TForm_nomen* w) {
                    // Row 0 has to be item 1, because the expected line names row id 1 and its old
                    // name.
                    QVERIFY(w->Query1->moveTo(0));
                    // The command noted is that of the list and its action, although the save
                    // happens in the editor opened from it. It is read before the trigger, which
                    // returns only after the modal editor has closed.
                    command = commandOf(w, w->N_edit);
                    w->N_edit->trigger();
                })
            .on(Form_nonenEdit, [](TForm_nonenEdit* e) {
                retype(e->DBEdit3, QStringLiteral("стекло синее"));
                QTest::mouseClick(e->Button2, Qt::LeftButton);
            });
        Form_nomen->showModal();
        expected
            << QStringLiteral("nomen|1|изменение|Name|стекло|стекло синее|%1|%2").arg(command, me);
    } else if (way == QLatin1String("import")) {
        // The overwritten row keeps its other values, as a sheet exported before holds them.
        QHash<QString, QString> now;
        // Every field of item 3 is read as it stands and written back by the import, so that Notes
        // is the one real difference. The keys are lower case because the layout may spell a
        // field's name differently from the schema.
        for (const db::FieldDef& f : store::schema().table(QStringLiteral("nomen"))->fields) {
            const QVariant v = raw(QStringLiteral("nomen"),
                                   QStringLiteral("select %1 from nomen where Id = 3").arg(f.name));
            now[f.name.toLower()] = v.isValid() ? v.toString() : QString();
        }
        // Opened only after the reads above, as each raw() closes the program's tables.
        db::Table& t = store::nomenTable();
        t.open();
        const exchange::ImportLayout layout = exchange::itemLayout(t);
        // One cell per layout field, in layout order; cells that the loop doesn't fill stay empty
        // strings.
        QStringList added(qsizetype(layout.fields.size())),
            changed(qsizetype(layout.fields.size()));
        for (size_t i = 0; i < layout.fields.size(); ++i) {
            const QString f = layout.fields[i].def.name;
            changed[qsizetype(i)] = now.value(f.toLower());
            if (f.compare(QLatin1String("Artikul"), Qt::CaseInsensitive) == 0)
                added[qsizetype(i)] = QStringLiteral("N-1");
            // Must come after the copy of the current values above, which would otherwise
            // overwrite the new note.
            if (f.compare(QLatin1String("Notes"), Qt::CaseInsensitive) == 0)
                changed[qsizetype(i)] = QStringLiteral("из листа");
        }
        exchange::ImportPlan plan;
        // The second member picks the target: 3 overwrites item 3, 0 adds a new item. The lists of
        // values must be as long as the layout.
        plan.rows.push_back({2, 3, changed});
        plan.rows.push_back({3, 0, added});
        exchange::writePlan(t, layout, plan);
        t.close();
        const qint64 id = raw(QStringLiteral("nomen"),
                              QStringLiteral("select Id from nomen where Artikul = 'N-1'"))
                              .toLongLong();
        // Ids 1 to 3 are taken by the seed rows. A result of 0 would mean that the select found no
        // such item, so this also proves the row was added.
        QVERIFY(id > 3);
        // Of all the cells written to item 3, only Notes appears, as unchanged values leave no
        // row. The addition is a single row with field, old and new value empty, hence the four
        // bars in a row.
        expected << QStringLiteral("nomen|3|изменение|Notes||из листа|импорт из Excel|%1").arg(me)
                 << QStringLiteral("nomen|%1|добавление||||импорт из Excel|%2").arg(id).arg(me);
    } else if (way == QLatin1String("recount")) {
        // Item 2 holds 11 where its one receipt makes 3: the card's recount mends it.
        QVERIFY(Form_card->load(2));
        // Triggered on the loaded card without showing it. Its command is a fixed text, not the
        // "window: action" form of the other menus.
        Form_card->N_recount->trigger();
        expected << QStringLiteral("nomen|2|изменение|Ostatok|11|3|пересчёт остатков|%1").arg(me);
    } else if (way == QLatin1String("receipt deleted")) {
        QString command;
        modal.on(Form_prihod, [&](TForm_prihod* w) {
            // With this switched off the deletion goes ahead without a question; no answer is
            // scripted for one.
            w->N_ask_del->setChecked(false);
            QVERIFY(w->Query1->isActive());
            // The receipt is searched for by id, so the test doesn't rely on the list's sort
            // order. If it isn't there, row stays -1 and the check below stops the step.
            int row = -1;
            for (int r = 0, n = w->Query1->recordCount(); r < n; ++r)
                if (w->Query1->valueAt(r, w->Query1->fieldIndex(QStringLiteral("id"))).toLongLong()
                    == 2)
                    row = r;
            QVERIFY(row >= 0 && w->Query1->moveTo(row));
            command = commandOf(w, w->N_del);
            w->N_del->trigger();
        });
        Form_prihod->showModal();
        // The receipt with every field it had, and the balance it took back.
        for (const QString& f :
             {QStringLiteral("Nomen_id|3"), QStringLiteral("DayPR|2026-12-02"),
              QStringLiteral("Kolvo|2"), QStringLiteral("Ot|ИП"), QStringLiteral("Notes|")})
            expected << QStringLiteral("prihod|2|удаление|%1||%2|%3").arg(f, command, me);
        // Receipt 2 brought 2 of item 3, whose balance was 2, so the balance goes from 2 to 0
        // under the same command as the deletion. Where the line is put doesn't matter, since both
        // lists are sorted before the comparison.
        expected.prepend(QStringLiteral("nomen|3|изменение|Ostatok|2|0|%1|%2").arg(command, me));
    } else {
        if (!support::onServer())
            QSKIP("the table files hold no trigger of their own: a raw write beside the program is "
                  "the server's case");
        // This write doesn't pass through the program at all; the server itself has to note it,
        // with psql as the command.
        QCOMPARE(psql(QStringLiteral("UPDATE nomen SET Strana = 'Италия' WHERE Id = 1")),
                 QString());
        expected << QStringLiteral("nomen|1|изменение|Strana||Италия|psql|%1").arg(me);
    }
    // The scripts are checked before the rows, so that a window that never opened is reported as
    // such and not as a missing history line.
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QStringList got = notedSince(before);
    // The order of a command's rows within one write is the engine's.
    got.sort();
    expected.sort();
    QCOMPARE(got, expected);
}

void TestHistory::rolledBackChangeLeavesNothing()
{
    const qint64 before = lastNoted();
    db::Table& t = store::nomenTable();
    t.open();
    {
        // The transaction has its own block, so it is over before the table is closed.
        db::Transaction tx;
        QVERIFY(t.locate(1));
        t.edit();
        t.setString(QStringLiteral("Name"), QStringLiteral("не будет"));
        t.post();
        tx.rollback();
    }
    t.close();
    // The note is written in the same transaction as the change, so the rollback has to take both.
    QCOMPARE(notedSince(before), QStringList());
    // Checks the other half: an empty history would prove little if the new name had stayed in the
    // table.
    QVERIFY(raw(QStringLiteral("nomen"), QStringLiteral("select Name from nomen where Id = 1"))
                .toString()
            != QStringLiteral("не будет"));
}

// Ctrl+H on the item list's current row: every change of that item, the newest on top.
void TestHistory::windowOfARowShowsItNewestFirst()
{
    db::Table& t = store::nomenTable();
    t.open();
    // Two changes in a row, so that the newest one has a known old value: "первое" becomes
    // "второе". The record is located again before each edit.
    for (const QString& name : {QStringLiteral("первое"), QStringLiteral("второе")}) {
        QVERIFY(t.locate(1));
        t.edit();
        t.setString(QStringLiteral("Name"), name);
        t.post();
    }
    t.close();
    const int n =
        raw(store::kHistory,
            QStringLiteral("select count(*) from history where Tbl = 'nomen' and Row_id = 1"))
            .toInt();
    QStringList expected;
    // Kept in the order read, highest Id first, and never sorted: the order is what this case
    // tests. It includes the rows that earlier cases left for item 1.
    for (int k = 0; k < n; ++k)
        expected << raw(store::kHistory,
                        QStringLiteral("select Kind || '|' || coalesce(Field, '') || '|' || "
                                       "coalesce(Old_value, '') || '|' || coalesce(New_value, '') "
                                       "from history where Tbl = 'nomen' and Row_id = 1 "
                                       "order by Id desc limit 1 offset %1")
                            .arg(k))
                        .toString();
    // The two changes above guarantee at least two rows; the check also protects first(), which
    // must not be called on an empty list.
    QVERIFY(n >= 2);
    QCOMPARE(expected.first(), QStringLiteral("изменение|Name|первое|второе"));

    QStringList rows;
    QString title;
    test::DialogScript dialogs;
    test::ModalScript modal;
    modal
        .on(Form_nomen,
            [](TForm_nomen* w) {
                for (int r = 0, m = w->Query1->recordCount(); r < m; ++r)
                    if (w->Query1->valueAt(r, w->Query1->fieldIndex(QStringLiteral("id")))
                            .toLongLong()
                        == 1)
                        QVERIFY(w->Query1->moveTo(r));
                // Qt delivers a shortcut only to the active window, so the list is activated and
                // its grid focused before Ctrl+H is sent.
                QApplication::setActiveWindow(w);
                w->activateWindow();
                w->DBGrid1->setFocus();
                QTest::keyClick(w->DBGrid1, Qt::Key_H, Qt::ControlModifier);
            })
        .on(Form_history, [&](TForm_history* h) {
            // The grid is copied while the window is open and compared after all windows have
            // closed, because a failed check inside the step would only leave the step.
            rows = shown(h);
            title = h->windowTitle();
            // The same form also serves as the journal, where this panel is visible; for a single
            // record there is nothing to filter.
            QVERIFY(h->Panel_filters->isHidden());
        });
    Form_nomen->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(title, QStringLiteral("история: номенклатура, запись 1"));
    QCOMPARE(rows, expected);
}

void TestHistory::everyWindowShowsItsRecord_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("title");
    // The ids in these titles must match the ones passed to onRow() in the test: receipt 1, issue
    // 7 and item 2.
    const QString receipt = QStringLiteral("история: приходы, запись 1");
    const QString issue = QStringLiteral("история: расходы, запись 7");
    const QString item = QStringLiteral("история: номенклатура, запись 2");
    QTest::newRow("receipt list") << QStringLiteral("receipt list") << receipt;
    QTest::newRow("receipt editor") << QStringLiteral("receipt editor") << receipt;
    QTest::newRow("issue list") << QStringLiteral("issue list") << issue;
    QTest::newRow("issue editor") << QStringLiteral("issue editor") << issue;
    QTest::newRow("item editor") << QStringLiteral("item editor") << item;
    QTest::newRow("item card") << QStringLiteral("item card") << item;
}

// Ctrl+H where the storekeeper is: on a list's row, in an editor's field, in the
// card; each opens the history of that record.
void TestHistory::everyWindowShowsItsRecord()
{
    QFETCH(QString, way);
    QFETCH(QString, title);
    // The next statements write to the tables from outside the program, which must not hold them
    // open.
    db::Database::instance().closeAll();
    // This runs again for each data row, so the issue is deleted before it is inserted; otherwise
    // the second run would hit a duplicate Id 7. An empty result means that both statements
    // succeeded.
    QCOMPARE(dir_->exec(QStringLiteral("rashod"),
                        {QStringLiteral("DELETE FROM rashod WHERE Id = 7"),
                         QStringLiteral("INSERT INTO rashod (Id, Nomen_id, DayR, Kolvo, Office, "
                                        "Otchet) VALUES (7, 2, '2026-12-03', 1, 'ОФИС1', 'РАСХОД')")}),
             QString());
    // Sends the key to whatever has the focus, as a keyboard would, so a field that swallowed
    // Ctrl+H would fail the test.
    const auto ctrlH = [] {
        QWidget* w = QApplication::focusWidget();
        QVERIFY(w);
        QTest::keyClick(w, Qt::Key_H, Qt::ControlModifier);
    };
    const auto onRow = [](ui::Form* w, db::Query* q, ui::DBGrid* g, qint64 id) {
        // The list as it is now: the rows were written beside it.
        if (auto* update = w->findChild<QAction*>(QStringLiteral("N_update")))
            update->trigger();
        int row = -1;
        for (int r = 0, n = q->recordCount(); r < n; ++r)
            if (q->valueAt(r, q->fieldIndex(QStringLiteral("id"))).toLongLong() == id)
                row = r;
        QVERIFY(row >= 0 && q->moveTo(row));
        QApplication::setActiveWindow(w);
        w->activateWindow();
        g->setFocus();
    };
    // Moves activation and focus from the list to the window just opened, and only then presses
    // the key.
    const auto inEditor = [&](ui::Form* e, QWidget* field) {
        QApplication::setActiveWindow(e);
        e->activateWindow();
        field->setFocus();
        ctrlH();
    };
    QString shownTitle;
    test::DialogScript dialogs;
    test::ModalScript modal;
    // Decides what the list step does: open the editor, whose own step then presses Ctrl+H, or
    // press it on the list itself. The steps are added in the order the windows open, for example
    // receipt list, receipt editor, history.
    const bool editor = way.endsWith(QLatin1String("editor"));
    if (way.startsWith(QLatin1String("receipt")))
        modal.on(Form_prihod, [&](TForm_prihod* w) {
            onRow(w, w->Query1, w->DBGrid1, 1);
            editor ? w->N_edit->trigger() : ctrlH();
        });
    else if (way.startsWith(QLatin1String("issue")))
        modal.on(Form_rashodniki, [&](TForm_rashodniki* w) {
            onRow(w, w->Query1, w->DBGrid1, 7);
            editor ? w->N_edit->trigger() : ctrlH();
        });
    else
        modal.on(Form_nomen, [&](TForm_nomen* w) {
            onRow(w, w->Query1, w->DBGrid1, 2);
            (editor ? w->N_edit : w->findChild<QAction*>(QStringLiteral("N_card")))->trigger();
        });
    // For the two plain list ways none of these branches applies, and the history opens straight
    // from the list.
    if (way == QLatin1String("receipt editor"))
        modal.on(F_prihod_edit, [&](TF_prihod_edit* e) { inEditor(e, e->DBEdit4); });
    else if (way == QLatin1String("issue editor"))
        modal.on(Form_rashod_edit, [&](TForm_rashod_edit* e) { inEditor(e, e->DBMemo1); });
    else if (way == QLatin1String("item editor"))
        modal.on(Form_nonenEdit, [&](TForm_nonenEdit* e) { inEditor(e, e->DBEdit3); });
    else if (way == QLatin1String("item card"))
        modal.on(Form_card, [&](TForm_card* c) { inEditor(c, c); });
    modal.on(Form_history, [&](TForm_history* h) { shownTitle = h->windowTitle(); });
    // Opens the same list that received the first step above; the two chains of conditions have to
    // stay in agreement.
    if (way.startsWith(QLatin1String("receipt")))
        Form_prihod->showModal();
    else if (way.startsWith(QLatin1String("issue")))
        Form_rashodniki->showModal();
    else
        Form_nomen->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(shownTitle, title);
}

// A quantity changed is shown with the decimal comma, as every list shows it, and
// the journal's text finds it typed so.
void TestHistory::numbersShownAsTheListsShowThem()
{
    // Both numbers have an exact binary form, so their text has no rounding tail. The second is
    // above 1000 to show whether a group separator slips in.
    const double was = 4.25, became = 1234.5;
    db::Table& t = store::nomenTable();
    t.open();
    for (const double v : {was, became}) {
        QVERIFY(t.locate(3));
        t.edit();
        t.setFloat(QStringLiteral("Ostatok"), v);
        t.post();
    }
    t.close();
    QLocale ru(QLocale::Russian);
    // Without this the Russian locale would put a separator after the thousands; with it the text
    // is "1234,5", and 4.25 becomes "4,25".
    ru.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString wasText = ru.toString(was, 'g', 15), becameText = ru.toString(became, 'g', 15);
    QStringList rows;
    test::DialogScript dialogs;
    test::ModalScript modal;
    modal
        .on(Form_nomen,
            [](TForm_nomen* w) {
                w->findChild<QAction*>(QStringLiteral("N_journal"))->trigger();
            })
        .on(Form_history, [&](TForm_history* h) {
            // The period is switched off so that the text is the filter that narrows the result.
            // The change to 4.25 doesn't contain "1234,5", so one row remains: from 4,25 to
            // 1234,5.
            h->CheckBox_period->setChecked(false);
            h->Edit_text->setText(becameText);
            QTest::mouseClick(h->Button_show, Qt::LeftButton);
            rows = shown(h);
        });
    Form_nomen->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(rows,
             QStringList{QStringLiteral("изменение|Ostatok|%1|%2").arg(wasText, becameText)});
}

void TestHistory::journalFilters_data()
{
    // table and kind are positions in the combo boxes, and condition is the same filter as SQL.
    // Position 0 means no restriction; the conditions show the others: tables 1 nomen and 2
    // prihod, kinds 2 change and 3 deletion.
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("daysBack"); // -1: no period
    QTest::addColumn<QString>("condition");
    QTest::newRow("everything") << QString() << 0 << 0 << QString() << -1 << QStringLiteral("1=1");
    QTest::newRow("receipts") << QString() << 2 << 0 << QString() << -1
                              << QStringLiteral("Tbl = 'prihod'");
    QTest::newRow("deletions") << QString() << 0 << 3 << QString() << -1
                               << QStringLiteral("Kind = 'удаление'");
    QTest::newRow("items changed") << QString() << 1 << 2 << QString() << -1
                                   << QStringLiteral("Tbl = 'nomen' and Kind = 'изменение'");
    // Typed in capitals while the stored values are in lower case, so the row passes only if the
    // search ignores case for Cyrillic as well.
    QTest::newRow("a value, any case")
        << QString() << 0 << 0 << QStringLiteral("СТЕКЛО") << -1
        << QStringLiteral("(Old_value like '%стекло%' or New_value like '%стекло%')");
    // Only the first word of the command is typed: the text filter has to search the command too,
    // and match a part of it.
    QTest::newRow("a command") << QString() << 0 << 0 << QStringLiteral("пересчёт") << -1
                               << QStringLiteral("Command = 'пересчёт остатков'");
    // 0 days back means from today to today. All rows were noted during this run, so the result
    // equals the whole history.
    QTest::newRow("today") << QString() << 0 << 0 << QString() << 0 << QStringLiteral("1=1");
    // 30 gives a period from 30 days ago up to yesterday, which can't contain a row written in
    // this run.
    QTest::newRow("a period before")
        << QString() << 0 << 0 << QString() << 30 << QStringLiteral("1=0");
    QTest::newRow("another user") << QStringLiteral("никто-другой") << 0 << 0 << QString() << -1
                                  << QStringLiteral("1=0");
}

void TestHistory::journalFilters()
{
    QFETCH(QString, user);
    QFETCH(int, table);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(int, daysBack);
    QFETCH(QString, condition);
    // Counted beside the program before any window opens, because raw() would close the tables
    // under the journal.
    const int expected =
        raw(store::kHistory, QStringLiteral("select count(*) from history where ") + condition)
            .toInt();
    // Starts at -1, so a journal that never opened can't pass for one that correctly found 0 rows.
    int rows = -1;
    QStringList users;
    test::DialogScript dialogs;
    test::ModalScript modal;
    modal
        .on(Form_nomen,
            [](TForm_nomen* w) { w->findChild<QAction*>(QStringLiteral("N_journal"))->trigger(); })
        .on(Form_history, [&](TForm_history* h) {
            QVERIFY(h->Panel_filters->isVisible());
            // The names are collected before the filter is changed; the check at the end wants the
            // current user among them. The box is editable, which lets the test enter a name that
            // isn't on the list.
            for (int i = 0; i < h->ComboBox_user->count(); ++i)
                users << h->ComboBox_user->itemText(i);
            h->ComboBox_user->setEditText(user);
            h->ComboBox_table->setCurrentIndex(table);
            h->ComboBox_kind->setCurrentIndex(kind);
            h->Edit_text->setText(text);
            h->CheckBox_period->setChecked(daysBack >= 0);
            if (daysBack > 0) {
                h->DatePicker_from->setDate(QDate::currentDate().addDays(-daysBack));
                h->DatePicker_to->setDate(QDate::currentDate().addDays(-1));
            } else {
                // Also reached with daysBack -1, when the period is off and the dates shouldn't
                // matter.
                h->DatePicker_from->setDate(QDate::currentDate());
                h->DatePicker_to->setDate(QDate::currentDate());
            }
            QTest::mouseClick(h->Button_show, Qt::LeftButton);
            rows = h->Query1->recordCount();
        });
    Form_nomen->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QVERIFY2(users.contains(who()), qPrintable(users.join(u',') + u" / "_qs + who()));
    // Guards against an empty success: 0 rows shown against 0 expected would pass if the earlier
    // cases had left nothing to find. Only the rows built to find nothing, marked 1=0, may expect
    // 0.
    QVERIFY2(expected > 0 || condition == QLatin1String("1=0"), qPrintable(condition));
    QCOMPARE(rows, expected);
}

void TestHistory::journalExportsWhatItShows()
{
    int rows = 0;
    QString newest;
    // The file handed to the desktop's program is the one written: the exports'
    // folder may hold older ones (on Windows it is the user's real Documents).
    QStringList opened;
    // Records the path and returns false instead of starting a spreadsheet program.
    sheet::setDesktopOpener([&](const QString& f) {
        opened << f;
        return false;
    });
    // Puts the default opener back however the function ends, including a failed check that
    // returns early. The lambda refers to the local list, which is gone after the return.
    struct Reset {
        ~Reset() { sheet::setDesktopOpener({}); }
    } reset;
    test::DialogScript dialogs;
    test::ModalScript modal;
    modal
        .on(Form_nomen,
            [](TForm_nomen* w) { w->findChild<QAction*>(QStringLiteral("N_journal"))->trigger(); })
        .on(Form_history, [&](TForm_history* h) {
            // Each filter is set explicitly, as earlier cases have used this same window and left
            // their own values in it.
            h->ComboBox_user->setEditText(QString());
            h->ComboBox_kind->setCurrentIndex(0);
            h->Edit_text->clear();
            h->CheckBox_period->setChecked(false);
            h->ComboBox_table->setCurrentIndex(1);
            QTest::mouseClick(h->Button_show, Qt::LeftButton);
            rows = h->Query1->recordCount();
            // Row 0 is the newest change; its field is later compared with the first data row of
            // the sheet, to show that the order is kept.
            newest =
                h->Query1->valueAt(0, h->Query1->fieldIndex(QStringLiteral("Field"))).toString();
            h->N_excel->trigger();
        });
    Form_nomen->showModal();
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    // Exactly one file must have been handed over, which also makes first() below valid.
    QCOMPARE(opened.size(), 1);
    const QFileInfo file(opened.first());
    QCOMPARE(file.absolutePath(), QFileInfo(exchange::exportFolder()).absoluteFilePath());
    QVERIFY2(file.fileName().startsWith(u"history_"_qs) && file.suffix() == u"xlsx"_qs,
             qPrintable(file.fileName()));
    const sheet::SheetData s = sheet::readWorkbook(file.filePath());
    // Cells are counted from 1 and row 1 holds the headings, so the data fills rows 2 to rows + 1.
    // With 5 changes that is rows 2 to 6, and row 7 must be empty.
    QCOMPARE(s.value(1, 1).toString(), QStringLiteral("когда"));
    QCOMPARE(s.value(1, 9).toString(), QStringLiteral("стало"));
    // With no rows the loop below would check nothing and still pass.
    QVERIFY(rows > 0);
    for (int r = 2; r <= rows + 1; ++r)
        QCOMPARE(s.value(r, 4).toString(), QStringLiteral("номенклатура"));
    QCOMPARE(s.value(2, 7).toString(), newest);
    QVERIFY(s.value(rows + 2, 1).toString().isEmpty());
}

// On table files the program refuses it; on the server the storekeepers' group may
// only add to the history, by the writes it makes.
void TestHistory::nobodyEditsTheHistory()
{
    if (!support::onServer()) {
        for (const QString& sql : {QStringLiteral("UPDATE history SET Who = 'x'"),
                                   QStringLiteral("DELETE FROM history")}) {
            // The statement goes through the program's own connection and has to be refused with
            // an error, not merely change nothing.
            QVERIFY_THROWS_EXCEPTION(db::Error, support::execOnProgram(sql));
            db::Database::instance().closeAll();
        }
        QVERIFY(raw(store::kHistory, QStringLiteral("select count(*) from history where Who = 'x'"))
                    .toInt()
                == 0);
        // The highest id is 0 only for an empty history, so this shows that the DELETE removed
        // nothing.
        QVERIFY(lastNoted() > 0);
        return;
    }
    // Roles belong to the whole server and not to one database, so the process id keeps parallel
    // runs from colliding over names.
    const QString group = QStringLiteral("mervano_hg%1").arg(QCoreApplication::applicationPid());
    const QString keeper = QStringLiteral("mervano_hu%1").arg(QCoreApplication::applicationPid());
    support::execOnProgram(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(group));
    const QString secret = QStringLiteral("keeper-secret");
    // The rights are granted to the group alone; this login gets them as its member, the way a
    // storekeeper would.
    support::execOnProgram(
        QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE %3").arg(keeper, secret, group));
    // Cleans up on every way out of the function. DROP OWNED has to come before DROP ROLE, because
    // PostgreSQL refuses to drop a role that still holds granted rights.
    struct Drop {
        QString roles;
        ~Drop()
        {
            db::Database::instance().closeAll();
            support::execOnProgram(QStringLiteral("DROP OWNED BY %1").arg(roles));
            support::execOnProgram(QStringLiteral("DROP ROLE %1").arg(roles));
        }
    } drop{group + QStringLiteral(", ") + keeper};
    {
        // As the firm's owner gives the rights, with the real command.
        db::Database::instance().closeAll();
        QProcess init;
        init.start(QStringLiteral(MERVANO_INIT_BIN),
                   {QStringLiteral("--server"), support::serverDatabase(),
                    QStringLiteral("--grant"), group});
        QVERIFY2(init.waitForFinished(60000), qPrintable(init.errorString()));
        const QByteArray said = init.readAllStandardError();
        QVERIFY2(init.exitCode() == 0, said.constData());
        // The server's own notes of what it already had are no news to the owner.
        QVERIFY2(!said.contains("NOTICE"), said.constData());
    }
    // Taken after the rights are granted, so that the comparison below covers the keeper's write
    // alone.
    const qint64 before = lastNoted();
    // TRUNCATE is tried separately because PostgreSQL treats it as a right of its own, apart from
    // DELETE. The check looks for the English wording of the server's message.
    for (const QString& sql :
         {QStringLiteral("UPDATE history SET Who = 'x'"), QStringLiteral("DELETE FROM history"),
          QStringLiteral("TRUNCATE history")})
        QVERIFY2(psql(sql, keeper, secret).contains(QLatin1String("permission denied")),
                 qPrintable(sql));
    // The same role that was just refused may change an item, and that change must still reach the
    // history. Who is the login role and not the group.
    QCOMPARE(psql(QStringLiteral("UPDATE nomen SET Typ = 'стекло' WHERE Id = 1"), keeper, secret),
             QString());
    QCOMPARE(notedSince(before),
             QStringList{QStringLiteral("nomen|1|изменение|Typ||стекло|psql|%1").arg(keeper)});
}

// A directory of an earlier version has no history file: it gets one. A history
// that cannot be read is kept aside and begins anew; the program says so, and the
// tables are as they were.
void TestHistory::oldDirectoryAndDamagedHistoryStillOpen()
{
    if (support::onServer())
        QSKIP("the table files' case");
    db::Database& db = db::Database::instance();
    const QString file = dir_->path(QStringLiteral("history.DB"));
    // The missing file comes first and the damaged one second, so that the first pass finds no
    // file set aside and the second finds exactly one.
    for (const bool damaged : {false, true}) {
        // The file is about to be removed or overwritten, so nothing may hold it open.
        db.closeAll();
        if (damaged)
            test::writeFile(file, test::randomBytes(8192, 23));
        else
            QVERIFY(QFile::remove(file));
        // An empty result means the directory opened without problems: neither a missing nor an
        // unreadable history counts as one.
        const QString problems = db.checkTables(dir_->path());
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // Only the damaged file is announced; creating a missing history passes without a word.
        // The comparison with the flag tests both directions.
        const QString notice = db.takeNotice();
        QCOMPARE(
            notice.contains(QStringLiteral("история изменений не читалась"), Qt::CaseInsensitive),
            damaged);
        const QStringList aside =
            QDir(dir_->path()).entryList({QStringLiteral("history-damaged-*.DB")}, QDir::Files);
        QCOMPARE(aside.size(), damaged ? 1 : 0);
        QVERIFY(QFileInfo::exists(file));
        // The history in place now is a new, empty one.
        QCOMPARE(lastNoted(), 0);
        // And the new one takes the next change.
        db::Table& t = store::nomenTable();
        t.open();
        QVERIFY(t.locate(3));
        t.edit();
        // Each pass writes a different country. Repeating the same one would be no change in the
        // second pass, and an unchanged field leaves no row.
        t.setString(QStringLiteral("Strana"),
                    damaged ? QStringLiteral("Польша") : QStringLiteral("Чехия"));
        t.post();
        t.close();
        // The query needs no condition, since the new history holds just the one row from the
        // change above.
        QCOMPARE(raw(store::kHistory, QStringLiteral("select New_value from history")).toString(),
                 damaged ? QStringLiteral("Польша") : QStringLiteral("Чехия"));
    }
}

// Creates the QApplication that the windows need before running the slots. The include after it
// brings in the generated meta-object code, necessary because the Q_OBJECT class is defined in a
// source file.
QTEST_MAIN(TestHistory)
#include "test_history.moc"

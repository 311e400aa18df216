// The item, receipt and issue editors on a server while another storekeeper works on
// the same records from a connection of their own: a stale save is refused with the
// message and the reload offer, the typed text stays, nothing is written; a lost
// connection is opened again by the next save and told; a save whose COMMIT loses its
// connection (a proxy cuts it) is found out and told, and never stored twice.
// Server only.
#include "app/startup.h"
#include "catalogue/nomenEdit.h"
#include "issues/rashodEdit.h"
#include "issues/rashodniki5.h"
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"
#include "receipts/prih_edit.h"
#include "platform/db/database.h"
#include "platform/db/table.h"
#include "platform/ui/locale.h"
#include "store/tables.h"
#include "support/datadir.h"
#include "support/dialog_script.h"
#include "support/keys.h"
#include "support/modal_script.h"
#include "support/pg_proxy.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <tuple>

using test::DialogScript;
using test::ModalScript;

namespace {

// The other storekeeper: psql on a connection of its own. Returns the rows, one a
// line, or "<error> ..." when the statement failed.
QString other(const QString& sql)
{
    // The statement goes in on the standard input as UTF-8: a Windows psql takes its
    // arguments in the system's code page, which may lack Cyrillic.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                     QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                     QStringLiteral("-d"), support::serverDatabase()});
    p.write(sql.toUtf8() + '\n');
    p.closeWriteChannel();
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<error> ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// What the tables hold, read by the other connection: the item's balance, the
// receipt's and the quantity ("-" for a row that is gone).
QString state()
{
    return other(QStringLiteral(
        "SELECT concat_ws(' ', (SELECT artikul || '=' || ostatok FROM nomen WHERE id=1),"
        " coalesce((SELECT kolvo::text FROM prihod WHERE id=1), '-'),"
        " coalesce((SELECT kolvo::text FROM rashod WHERE id=1), '-'))"));
}

// The stock rule for the item, on the other connection: "ok" when its balance is
// its receipts less its issues.
QString rule()
{
    return other(QStringLiteral(
        "SELECT CASE WHEN abs(coalesce(ostatok,0) - (coalesce((SELECT sum(kolvo) FROM prihod WHERE nomen_id=1),0)"
        " - coalesce((SELECT sum(kolvo) FROM rashod WHERE nomen_id=1 AND otchet='РАСХОД'),0))) < 1e-9"
        " THEN 'ok' ELSE 'broken ' || ostatok END FROM nomen WHERE id=1"));
}

void retype(QLineEdit* e, const QString& text)
{
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    test::typeText(e, text);
}

// One editor as its list opens it on record 1: the cursor, the box a test types
// into, the save and cancel buttons and the modal show.
struct Editor {
    db::Table* table;
    QLineEdit* box;
    QPushButton* save;
    QPushButton* cancel;
    std::function<void(ModalScript&, std::function<void()>)> show;
};

Editor editor(const QString& name)
{
    if (name == QLatin1String("item"))
        return {&store::nomenTable(), Form_nonenEdit->DBEdit2, Form_nonenEdit->Button2, Form_nonenEdit->Button3,
                [](ModalScript& m, std::function<void()> inside) {
                    m.on(Form_nonenEdit, [inside](TForm_nonenEdit*) { inside(); });
                    Form_nonenEdit->showModal();
                }};
    if (name == QLatin1String("receipt"))
        return {F_prihod_edit->Table1, F_prihod_edit->DBEdit4, F_prihod_edit->Button1, F_prihod_edit->Button2,
                [](ModalScript& m, std::function<void()> inside) {
                    m.on(F_prihod_edit, [inside](TF_prihod_edit*) { inside(); });
                    F_prihod_edit->Button_select_nomen->setEnabled(false);
                    F_prihod_edit->showToEdit();
                    F_prihod_edit->Button_select_nomen->setEnabled(true);
                }};
    return {Form_rashod_edit->Table1, Form_rashod_edit->DBEdit5, Form_rashod_edit->Button_zapisat,
            Form_rashod_edit->Button_cancel, [](ModalScript& m, std::function<void()> inside) {
                m.on(Form_rashod_edit, [inside](TForm_rashod_edit*) { inside(); });
                Form_rashod_edit->Button_select_nomen->setEnabled(false);
                Form_rashod_edit->showToEdit();
                Form_rashod_edit->Button_select_nomen->setEnabled(true);
            }};
}

} // namespace

class TestSharedEditors : public QObject {
    Q_OBJECT
    std::unique_ptr<support::DataDir> data_;

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void changedByOther_data();
    void changedByOther();
    void deletedByOther_data();
    void deletedByOther();
    void connectionLostMidSave_data();
    void connectionLostMidSave();
    void commitCut_data();
    void commitCut();
    void serverOutOfReach();
};

void TestSharedEditors::initTestCase()
{
    if (!support::onServer() || qEnvironmentVariableIsEmpty("MERVANO_TEST_PG"))
        QSKIP("needs a PostgreSQL server (MERVANO_TEST_PG)");
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    data_ = std::make_unique<support::DataDir>();
    data_->writeCp1251(QStringLiteral("offices.txt"), QStringLiteral("ОФИС1\r\nОФИС2\r\n"));
    DialogScript quiet;
    CreateForms();
    VERIFY_DIALOGS(quiet);
}

void TestSharedEditors::init()
{
    for (db::Table* t : {&store::nomenTable(), F_prihod_edit->Table1, Form_rashod_edit->Table1})
        if (t->isOpen() && t->isModified())
            t->cancel();
    db::Database::instance().closeAll();
    // An item received 10 and issued 3: its balance is 7.
    const QString made = other(QStringLiteral(
        "BEGIN; DELETE FROM rashod; DELETE FROM prihod; DELETE FROM nomen;"
        " INSERT INTO nomen (id, artikul, name, ostatok) VALUES (1, 'A1', 'стекло', 7);"
        " INSERT INTO prihod (id, nomen_id, daypr, kolvo) VALUES (1, 1, '2025-03-01', 10);"
        " INSERT INTO rashod (id, nomen_id, typ, dayr, kolvo, office, otchet)"
        "   VALUES (1, 1, 'шт', '2025-03-02', 3, 'ОФИС1', 'РАСХОД'); COMMIT"));
    QVERIFY2(!made.startsWith(QLatin1String("<error>")), qPrintable(made));
    for (db::Table* t : {&store::nomenTable(), F_prihod_edit->Table1, Form_rashod_edit->Table1}) {
        t->open();
        QVERIFY(t->locate(1));
    }
}

void TestSharedEditors::cleanupTestCase()
{
    DestroyForms();
    db::Database::instance().closeAll();
}

void TestSharedEditors::changedByOther_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("change");   // the other storekeeper's, moving the stock with it
    QTest::addColumn<QString>("after");    // state() after the other's change
    QTest::addColumn<QString>("reread");   // the box after the reload
    QTest::addColumn<QString>("typed");    // typed again after the reload and saved
    QTest::addColumn<QString>("saved");    // state() at the end
    QTest::newRow("item") << "item" << "UPDATE nomen SET artikul='B2' WHERE id=1"
                          << "B2=7 10 3" << "B2" << "C3" << "C3=7 10 3";
    QTest::newRow("receipt") << "receipt"
                             << "BEGIN; UPDATE prihod SET kolvo=4 WHERE id=1;"
                                " UPDATE nomen SET ostatok=ostatok-6 WHERE id=1; COMMIT"
                             << "A1=1 4 3" << "4" << "12" << "A1=9 12 3";
    QTest::newRow("issue") << "issue"
                           << "BEGIN; UPDATE rashod SET kolvo=5 WHERE id=1;"
                              " UPDATE nomen SET ostatok=ostatok-2 WHERE id=1; COMMIT"
                           << "A1=5 10 5" << "5" << "1" << "A1=9 10 1";
}

void TestSharedEditors::changedByOther()
{
    QFETCH(QString, editor);
    QFETCH(QString, change);
    QFETCH(QString, after);
    QFETCH(QString, reread);
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    const Editor ed = ::editor(editor);
    DialogScript dialogs;
    ModalScript modal;
    QStringList questions;
    ed.show(modal, [&] {
        retype(ed.box, QStringLiteral("99"));
        QCOMPARE(other(change), QString());
        QCOMPARE(state(), after);
        // Refused and declined: the window stays with what was typed.
        dialogs.answer(ui::dlg::Cancel);
        ed.save->click();
        QVERIFY(ed.save->window()->isVisible());
        QCOMPARE(ed.box->text(), QStringLiteral("99"));
        QCOMPARE(state(), after);
        // Saved again and the reload taken: the other's value comes in.
        dialogs.answer(ui::dlg::Ok);
        ed.save->click();
        QVERIFY(ed.save->window()->isVisible());
        QCOMPARE(ed.box->text(), reread);
        QCOMPARE(state(), after);
        questions = dialogs.questions();
        // Typed on the fresh record, it is stored and the stock moves from there.
        retype(ed.box, typed);
        ed.save->click();
        if (ed.save->window()->isVisible())
            ed.cancel->click();
    });
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(questions.size(), 2);
    for (const QString& q : questions) {
        QVERIFY2(q.contains(QStringLiteral("изменена другим пользователем")), qPrintable(q));
        QVERIFY2(q.contains(QStringLiteral("Перечитать запись?")), qPrintable(q));
    }
    QCOMPARE(dialogs.messages(), QStringList());
    QCOMPARE(state(), saved);
    QCOMPARE(rule(), QStringLiteral("ok"));
}

void TestSharedEditors::deletedByOther_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("remove");
    QTest::addColumn<QString>("after");
    // The item goes with its documents; a document gives its quantity back.
    QTest::newRow("item") << "item" << "BEGIN; DELETE FROM rashod; DELETE FROM prihod; DELETE FROM nomen; COMMIT"
                          << "- -";
    QTest::newRow("receipt") << "receipt"
                             << "BEGIN; DELETE FROM prihod WHERE id=1;"
                                " UPDATE nomen SET ostatok=ostatok-10 WHERE id=1; COMMIT"
                             << "A1=-3 - 3";
    QTest::newRow("issue") << "issue"
                           << "BEGIN; DELETE FROM rashod WHERE id=1;"
                              " UPDATE nomen SET ostatok=ostatok+3 WHERE id=1; COMMIT"
                           << "A1=10 10 -";
}

void TestSharedEditors::deletedByOther()
{
    QFETCH(QString, editor);
    QFETCH(QString, remove);
    QFETCH(QString, after);
    const Editor ed = ::editor(editor);
    DialogScript dialogs;
    ModalScript modal;
    ed.show(modal, [&] {
        retype(ed.box, QStringLiteral("99"));
        QCOMPARE(other(remove), QString());
        ed.save->click();
        QVERIFY(ed.save->window()->isVisible());
        QCOMPARE(ed.box->text(), QStringLiteral("99"));
        ed.cancel->click();
    });
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages().size(), 1);
    QVERIFY2(dialogs.messages().first().contains(QStringLiteral("удалена другим пользователем")),
             qPrintable(dialogs.messages().first()));
    QCOMPARE(dialogs.questions(), QStringList());
    QCOMPARE(state(), after);
    if (editor != QLatin1String("item"))
        QCOMPARE(rule(), QStringLiteral("ok"));
}

void TestSharedEditors::connectionLostMidSave_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::newRow("item") << "item" << "Z9" << "Z9=7 10 3";
    QTest::newRow("receipt") << "receipt" << "12" << "A1=9 12 3";
    QTest::newRow("issue") << "issue" << "1" << "A1=9 10 1";
}

void TestSharedEditors::connectionLostMidSave()
{
    QFETCH(QString, editor);
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    const Editor ed = ::editor(editor);
    DialogScript dialogs;
    ModalScript modal;
    QStringList lost;
    bool closedBySave = false;
    ed.show(modal, [&] {
        retype(ed.box, typed);
        // Every backend of this copy on the firm's database goes.
        const QString killed = other(QStringLiteral(
            "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
            " WHERE datname = current_database() AND pid <> pg_backend_pid()"));
        QVERIFY2(killed.toInt() >= 1, qPrintable(killed));
        // No transaction of this copy was open: the save opens the connection
        // again and stores what was typed, once.
        ed.save->click();
        closedBySave = !ed.save->window()->isVisible();
        if (!closedBySave)
            ed.cancel->click();
    });
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(state(), saved);
    QCOMPARE(rule(), QStringLiteral("ok"));
    lost = dialogs.messages();
    QCOMPARE(lost.size(), 1);
    QVERIFY2(lost.first().contains(QStringLiteral("потеряна и восстановлена")), qPrintable(lost.first()));
    QVERIFY2(lost.first().contains(db::Database::instance().serverPlace()), qPrintable(lost.first()));
    QVERIFY(closedBySave || editor == QLatin1String("item"));
}

void TestSharedEditors::commitCut_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<int>("cut");
    QTest::addColumn<bool>("down");     // no connection can be made after the cut
    QTest::addColumn<QString>("first"); // the message of the first "Записать"
    const int before = int(support::PgProxy::Cut::BeforeCommit), after = int(support::PgProxy::Cut::AfterCommit);
    for (const auto& [editor, typed, saved] :
         {std::tuple{"item", "Z9", "Z9=7 10 3"}, std::tuple{"receipt", "12", "A1=9 12 3"},
          std::tuple{"issue", "1", "A1=9 10 1"}}) {
        QTest::addRow("%s, lost before the server got it", editor)
            << editor << typed << saved << before << false << "сервер запись не сохранил";
        QTest::addRow("%s, lost after the server committed", editor)
            << editor << typed << saved << after << false << "сервер подтвердил: запись сохранена";
        QTest::addRow("%s, committed, and the server out of reach", editor)
            << editor << typed << saved << after << true << "восстановить её не удалось";
    }
}

void TestSharedEditors::commitCut()
{
#ifdef _WIN32
    QSKIP("the proxy that cuts connections passes them through Unix sockets");
#else
    QFETCH(QString, editor);
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    QFETCH(int, cut);
    QFETCH(bool, down);
    QFETCH(QString, first);
    support::PgProxy proxy(support::serverDatabase());
    db::Database& database = db::Database::instance();
    database.closeAll();
    database.setServer(proxy.conninfo());
    struct Back {
        ~Back()
        {
            db::Database::instance().closeAll();
            db::Database::instance().setServer(support::serverDatabase());
        }
    } back;
    for (db::Table* t : {&store::nomenTable(), F_prihod_edit->Table1, Form_rashod_edit->Table1}) {
        t->open();
        QVERIFY(t->locate(1));
    }
    const Editor ed = ::editor(editor);
    const bool committed = cut == int(support::PgProxy::Cut::AfterCommit);
    DialogScript dialogs;
    ModalScript modal;
    QStringList told;
    bool closedByFirst = false, closedBySecond = false;
    ed.show(modal, [&] {
        retype(ed.box, typed);
        proxy.cutNextCommit(support::PgProxy::Cut(cut), down);
        ed.save->click();
        QCOMPARE(proxy.cuts(), 1);
        told = dialogs.messages();
        closedByFirst = !ed.save->window()->isVisible();
        QCOMPARE(state(), committed ? saved : QStringLiteral("A1=7 10 3"));
        if (closedByFirst)
            return;
        QCOMPARE(ed.box->text(), typed);
        proxy.setDown(false);
        // Stored now, or found stored before: either way once.
        ed.save->click();
        closedBySecond = !ed.save->window()->isVisible();
        if (!closedBySecond)
            ed.cancel->click();
    });
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(state(), saved);
    QCOMPARE(rule(), QStringLiteral("ok"));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(first), qPrintable(told.first()));
    QVERIFY2(told.first().contains(database.serverPlace()), qPrintable(told.first()));
    // Only a commit the server confirmed at once closes a document's editor at the
    // first press (the item editor stays open after a save).
    if (editor != QLatin1String("item")) {
        QCOMPARE(closedByFirst, committed && !down);
        QVERIFY(closedByFirst || closedBySecond);
    }
    if (down) {
        QCOMPARE(dialogs.messages().size(), 2);
        QVERIFY2(dialogs.messages().last().contains(QStringLiteral("всё же сохранена")),
                 qPrintable(dialogs.messages().last()));
    } else {
        QCOMPARE(dialogs.messages(), told);
    }
#endif
}

// With no connection to be had, a grid that reads on (past the rows read while
// counting: more than a first count keeps), an editor's "Записать" and
// "отменить" say what happened and leave their windows usable; once the server is
// back, the list reads again.
void TestSharedEditors::serverOutOfReach()
{
#ifdef _WIN32
    QSKIP("the proxy that cuts connections passes them through Unix sockets");
#else
    QCOMPARE(other(QStringLiteral("INSERT INTO rashod (nomen_id, typ, dayr, kolvo, office, otchet)"
                                  " SELECT 1, 'шт', '2025-03-02', 0, 'ОФИС1', 'РАСХОД' FROM generate_series(1, 20000)")),
             QString());
    support::PgProxy proxy(support::serverDatabase());
    db::Database& database = db::Database::instance();
    database.closeAll();
    database.setServer(proxy.conninfo());
    struct Back {
        ~Back()
        {
            Form_rashodniki->hide();
            db::Database::instance().closeAll();
            db::Database::instance().setServer(support::serverDatabase());
        }
    } back;
    DialogScript dialogs;
    Form_rashodniki->show();
    Form_rashodniki->N_updateClick();
    db::Query* list = Form_rashodniki->Query1;
    QCOMPARE(list->recordCount(), 20001);
    const QString place = database.serverPlace();
    db::Table* receipts = F_prihod_edit->Table1;
    receipts->open();
    receipts->append();
    receipts->setInteger(QStringLiteral("Nomen_id"), 1);
    receipts->setDate(QStringLiteral("DayPR"), QDate(2025, 3, 4));

    proxy.setDown(true);
    ui::DBGrid* grid = Form_rashodniki->DBGrid1;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QVERIFY(Form_rashodniki->isVisible());
    QCOMPARE(dialogs.messages().size(), 1);
    QVERIFY2(dialogs.messages().first().contains(QStringLiteral("Нет связи с базой данных (") + place),
             qPrintable(dialogs.messages().first()));

    // A new receipt: its save fails, its cancel closes the editor all the same.
    ModalScript modal;
    bool closed = false;
    modal.on(F_prihod_edit, [&](TF_prihod_edit* ed) {
        retype(ed->DBEdit4, QStringLiteral("5"));
        ed->Button1->click();
        QVERIFY(ed->isVisible());
        ed->Button2->click();
        closed = !ed->isVisible();
    });
    F_prihod_edit->showToAdd();
    VERIFY_MODAL(modal);
    QVERIFY(closed);
    QCOMPARE(receipts->state(), db::Table::State::Browse);
    for (const QString& m : dialogs.messages())
        QVERIFY2(m.contains(place), qPrintable(m));
    QCOMPARE(state(), QStringLiteral("A1=7 10 3"));

    proxy.setDown(false);
    const int told = int(dialogs.messages().size());
    Form_rashodniki->N_updateClick();
    QVERIFY(list->isActive());
    QCOMPARE(list->recordCount(), 20001);
    QCOMPARE(dialogs.messages().size(), told + 1);
    QVERIFY2(dialogs.messages().last().contains(QStringLiteral("потеряна и восстановлена")),
             qPrintable(dialogs.messages().last()));
    VERIFY_DIALOGS(dialogs);
#endif
}

QTEST_MAIN(TestSharedEditors)
#include "test_shared_editors.moc"

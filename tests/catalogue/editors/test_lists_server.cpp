// The firm's lists on a server: the item editor loads its suggestions from the
// firm's database and the list-file editor writes them back there (no list file
// appears), refusing what a list file could not hold; column widths go to the user's
// settings instead of the working directory. On the cluster of MERVANO_TEST_PG.
#include "balances/office_bal.h"
#include "catalogue/nomenEdit.h"
#include "catalogue/spisok_edit.h"
#include "platform/db/database.h"
#include "platform/db/server.h"
#include "platform/db/table.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/listfile.h"
#include "store/tables.h"
#include "support/combo.h"
#include "support/dialog_script.h"
#include "support/host.h"
#include "support/keys.h"
#include "support/modal_script.h"
#include "support/settings_file.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An unset variable gives an empty string, which initTestCase takes as the sign to skip the suite.
QString admin()
{
    return qEnvironmentVariable("MERVANO_TEST_PG");
}

// An independent client's answer.
QString psql(const QString& conninfo, const QString& sql)
{
    // The statement on standard input, in UTF-8: Windows hands psql its arguments
    // in the system's code page.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("psql"), {"-X", "-qAtw", "-v", "ON_ERROR_STOP=1", "-d", conninfo, "-f", "-"});
    p.write(sql.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("ERROR: ") + support::textOf(p.readAllStandardError());
    QString out = support::textOf(p.readAllStandardOutput());
    out.chop(1); // psql's own line break
    return out;
}

} // namespace

// The tests share one item editor, one list editor and one database, and run in the order
// declared. missingListMadeOnSave expects the memo text that the cancelled edit in
// editorListsFromServerAndBack leaves behind, so it cannot run alone or be moved before it.
class TestListsServer : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    // db_ and previous_ stay empty when initTestCase skips; cleanupTestCase looks at that before
    // it drops a database or changes the directory back.
    QString db_, conninfo_, previous_;

    // A name without a row gives an empty string, the same as a list stored empty.
    QString list(const QString& name) const
    {
        return psql(conninfo_, QStringLiteral("SELECT content FROM mervano_lists WHERE name = '%1'").arg(name));
    }

private slots:
    void initTestCase()
    {
        if (admin().isEmpty())
            QSKIP("MERVANO_TEST_PG is not set: no PostgreSQL server for these tests");
        store::declareTables();
        // The process id keeps apart runs that use one cluster at the same time.
        db_ = QStringLiteral("mervano_lists%1").arg(QCoreApplication::applicationPid());
        db::server::createDatabase(admin(), db_);
        conninfo_ = db::server::withDatabase(admin(), db_);
        // offices.txt must stay out of these lists: missingListMadeOnSave needs one that the
        // database does not hold.
        db::server::create(conninfo_, store::schema(),
                           {{QStringLiteral("page.txt"), {QStringLiteral("окна"), QStringLiteral("клей")}},
                            {QStringLiteral("strani.txt"), {QStringLiteral("Россия")}}});
        QCOMPARE(psql(conninfo_, QStringLiteral("INSERT INTO nomen (artikul, name, pg) VALUES ('AB-1', 'Стекло', 'окна')")),
                 QString());
        // Nothing of the firm may land in the working directory.
        previous_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work_.path()));
        db::Database::instance().setDirectory(work_.path());
        db::Database::instance().setServer(conninfo_);
        // The windows are made after the server is set, because the first test finds the editor's
        // suggestion boxes filled without showing it first.
        Form_spisok_edit = new TForm_spisok_edit;
        Form_nonenEdit = new TForm_nonenEdit;
    }
    void cleanupTestCase()
    {
        delete Form_nonenEdit;
        delete Form_spisok_edit;
        Form_nonenEdit = nullptr;
        Form_spisok_edit = nullptr;
        // Closing comes before the drop, as PostgreSQL refuses a plain DROP DATABASE while
        // sessions are open on it.
        db::Database::instance().closeAll();
        db::Database::instance().setServer({});
        if (!previous_.isEmpty())
            QDir::setCurrent(previous_);
        if (!db_.isEmpty())
            db::server::dropDatabase(admin(), db_);
    }

    void editorListsFromServerAndBack();
    void missingListMadeOnSave();
    void columnWidthsInUserSettings();
};

void TestListsServer::editorListsFromServerAndBack()
{
    TForm_nonenEdit* e = Form_nonenEdit;
    QCOMPARE(test::comboItems(e->DBComboBox3), (QStringList{QStringLiteral("окна"), QStringLiteral("клей")}));
    QCOMPARE(test::comboItems(e->DBComboBox1), QStringList{QStringLiteral("Россия")});
    db::Table& t = *e->Table1;
    t.open();
    QVERIFY(!t.isEmpty());
    test::ModalScript modal;
    modal.on(e, [&modal](TForm_nonenEdit* w) {
        modal.on(Form_spisok_edit, [](TForm_spisok_edit* s) {
            QCOMPARE(s->lines(), (QStringList{QStringLiteral("окна"), QStringLiteral("клей")}));
            s->Memo1->moveCursor(QTextCursor::End);
            // A sign that code page 1251 lacks is refused as a list file refuses it;
            // the window stays on it, and the sign typed over is saved.
            test::typeText(s->Memo1, QStringLiteral("Цех ∑"));
            test::DialogScript dialogs;
            QTest::mouseClick(s->Button1, Qt::LeftButton);
            QCOMPARE(dialogs.messages().size(), 1);
            QVERIFY2(dialogs.messages().first().contains(QStringLiteral("строка 3: символ «∑» (U+2211)")),
                     qPrintable(dialogs.messages().first()));
            QVERIFY(s->isVisible());
            test::typeText(s->Memo1, QStringLiteral("5"));
            QTest::mouseClick(s->Button1, Qt::LeftButton);
        });
        QTest::mouseClick(w->Button8, Qt::LeftButton);
        QCOMPARE(test::comboItems(w->DBComboBox3),
                 (QStringList{QStringLiteral("окна"), QStringLiteral("клей"), QStringLiteral("Цех 5")}));
        QCOMPARE(w->DBComboBox3->currentText(), QStringLiteral("окна")); // the field stays
        w->closeWindow();
    });
    e->showModal();
    VERIFY_MODAL(modal);
    t.close();
    QCOMPARE(list(QStringLiteral("page.txt")), QStringLiteral("окна\nклей\nЦех 5"));
    QVERIFY(!QFileInfo::exists(QDir(work_.path()).filePath(QStringLiteral("page.txt"))));

    // Cancel writes nothing.
    QComboBox combo;
    modal.on(Form_spisok_edit, [](TForm_spisok_edit* s) {
        s->setLines({QStringLiteral("другое")});
        QTest::mouseClick(s->Button2, Qt::LeftButton);
    });
    catalogue::EditListFile(QStringLiteral("strani.txt"), &combo);
    VERIFY_MODAL(modal);
    QCOMPARE(list(QStringLiteral("strani.txt")), QStringLiteral("Россия"));
    QCOMPARE(test::comboItems(&combo), QStringList{});
}

void TestListsServer::missingListMadeOnSave()
{
    QComboBox combo;
    test::ModalScript modal;
    QStringList shown;
    modal.on(Form_spisok_edit, [&shown](TForm_spisok_edit* s) {
        shown = s->lines(); // the memo keeps the last text shown
        // The empty middle line must survive the round trip: two line breaks in a row in the
        // stored text, an empty entry in the box.
        s->setLines({QStringLiteral("Бухгалтерия"), QString(), QStringLiteral("Склад")});
        QTest::mouseClick(s->Button1, Qt::LeftButton);
    });
    QCOMPARE(list(QStringLiteral("offices.txt")), QString());
    catalogue::EditListFile(QStringLiteral("offices.txt"), &combo);
    VERIFY_MODAL(modal);
    QCOMPARE(shown, QStringList{QStringLiteral("другое")});
    QCOMPARE(list(QStringLiteral("offices.txt")), QStringLiteral("Бухгалтерия\n\nСклад"));
    QCOMPARE(test::comboItems(&combo), (QStringList{QStringLiteral("Бухгалтерия"), QString(), QStringLiteral("Склад")}));
    QVERIFY(!QFileInfo::exists(QDir(work_.path()).filePath(QStringLiteral("offices.txt"))));
}

void TestListsServer::columnWidthsInUserSettings()
{
    // The office balances window: its widths file would lie in the working directory.
    // No settings file yet, umask 022: the one made may hold the archive password.
    const test::NoSettingsFile none;
    test::DialogScript dialogs;
    TForm_office_bal w;
    w.showModeless();
    w.N_updateClick();
    const QString file = QDir(work_.path()).filePath(TForm_office_bal::widthFileName());
    QVERIFY(!QFileInfo::exists(file));
    ui::DBGrid* g = w.DBGrid1;
    QCOMPARE(g->columnCount(), 4);
    const QList<int> widths = {130, 71, 205, 64};
    for (int c = 0; c < 4; ++c)
        g->setColumnWidthPx(c, widths[c]);
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(g, Qt::Key_F2);
    VERIFY_DIALOGS(dialogs);
    QVERIFY(!QFileInfo::exists(file));
    if (!support::kWindows) // owner-only modes are POSIX ones
        QCOMPARE(none.modes(), QStringLiteral("file 600, folder 700"));
    QCOMPARE(proc::userSettings().value(QStringLiteral("columns/office_balans.ini")).toStringList(),
             (QStringList{"130", "71", "205", "64"}));

    // A window made anew takes them from there.
    w.close();
    TForm_office_bal again;
    again.showModeless();
    again.N_updateClick();
    for (int c = 0; c < 4; ++c)
        QCOMPARE(again.DBGrid1->columnWidthPx(c), widths[c]);
    again.close();
}

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    support::keepUserSettingsIn(QDir(home.path()).filePath(QStringLiteral("settings")));
    QApplication app(argc, argv);
    TestListsServer t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_lists_server.moc"

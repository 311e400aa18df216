// The main window and the windows created at start, on a small data directory.
#include "support/datadir.h"

#include "app/Unit_about.h"
#include "app/f1.h"
#include "app/startup.h"
#include "backup/packerp.h"
#include "backup/select_dir.h"
#include "balances/office_bal.h"
#include "catalogue/nomen.h"
#include "catalogue/nomenEdit.h"
#include "catalogue/spisok_edit.h"
#include "issues/rashodEdit.h"
#include "issues/rashodniki5.h"
#include "platform/db/query.h"
#include "platform/ui/locale.h"
#include "receipts/prih_edit.h"
#include "receipts/prihodniki.h"
#include "support/accessible.h"
#include "support/dialog_script.h"
#include "support/modal_script.h"
#include "support/codepages.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QRegularExpression>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

// Takes the place of the desktop's viewer: records what the program asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Kept in order of arrival. The help test compares the whole list, so a second open of the
    // same guide would fail it too.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this through the meta-object by the name "open", so it has to stay a
    // slot with that name and one QUrl argument.
    void open(const QUrl& url) { opened << url; }
};

// The tests share one data directory, one set of global forms and one database, and Qt Test runs
// the slots in the order they are declared. That order matters: the captions test needs forms
// whose lists have not run yet, and the fresh data test follows the one that closes the queries.
class TestMainWindow : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // The start directory in native separators, as it was when the forms were created. The current
    // directory changes afterwards, so it can't be read again later.
    QString startDir_;

    // The literals are UTF-8 in the source, and the list files are written in code page 1251. A
    // failed QVERIFY here returns from this helper alone; the calling test goes on, already marked
    // as failed.
    void writeCp1251(const QString& name, const char* utf8)
    {
        QFile f(dir_.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(support::toCodePage(QString::fromUtf8(utf8), 1251));
    }
    static QStringList items(QComboBox* c)
    {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowsAndCaptions();
    void mainWindowTexts();
    void tabOrder();
    void everyControlIsNamed();
    void aboutWindow();
    void helpKeyOpensTheGuide();
    void itemListOpensInEditMode();
    void officeBalancesShownOnceModeless();
    void archiveClosesEveryQuery();
    void listsShowFreshData();
    void editorsLoadTheirListFiles();
    void typeListFailureShowsStatement();
};

// The tables, rows and list files come before CreateForms, because the forms fill their combo
// boxes while they are being created. A file or row added after that call would not show up in
// them.
void TestMainWindow::initTestCase()
{
    QVERIFY(dir_.isValid());
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    QString err = support::makeTables(dir_.path(), store::schema().tableNames());
    QVERIFY2(err.isEmpty(), qPrintable(err));
    err = support::execOnFile(dir_.filePath("nomen.DB"),
                          {"INSERT INTO nomen (Id, Artikul, Name) VALUES (1, 'A1', 'стекло')"});
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // Three rows with two distinct Typ values. Later tests count on both numbers: the balances
    // window offers 2 types, and the documents list shows 3 records.
    err = support::execOnFile(dir_.filePath("rashod.DB"),
                          {"INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, Office, Otchet) "
                           "VALUES (1, 'шт', '2003-08-01', 5, 'ОФИС1', 'РАСХОД')",
                           "INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, Office, Otchet) "
                           "VALUES (1, 'на заказ', '2003-08-02', -2, 'ОФИС1', 'ОТЧЕТ')",
                           "INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, Office, Otchet) "
                           "VALUES (1, 'шт', '2003-08-03', 1, 'ОФИС2', 'РАСХОД')"});
    QVERIFY2(err.isEmpty(), qPrintable(err));
    writeCp1251("strani.txt", "Россия\r\nКитай\r\n");
    writeCp1251("page.txt", "стекло\r\n");
    writeCp1251("offices.txt", "ОФИС1\r\nОФИС2\r\n");
    writeCp1251("typ.txt", "шт\r\n");

    QVERIFY(QDir::setCurrent(dir_.path()));
    // Read back from the system instead of taken from dir_, since currentPath() may resolve
    // symbolic links and so differ from the temporary path as given.
    startDir_ = QDir::toNativeSeparators(QDir::currentPath());
    // The path is absolute, so the database stays on this directory when the current one changes
    // at the end of this function.
    db::Database::instance().setDirectory(QDir::currentPath());
    // In place before the forms are built, so that a message raised by a constructor is caught
    // here instead of waiting for a user.
    test::DialogScript dialogs;
    CreateForms();
    VERIFY_DIALOGS(dialogs);
    QVERIFY(QDir::setCurrent(QDir::tempPath())); // the label keeps what it read at start
}

void TestMainWindow::cleanupTestCase()
{
    // The forms go before the database closes, since their queries work on it.
    DestroyForms();
    db::Database::instance().closeAll();
}

void TestMainWindow::windowsAndCaptions()
{
    const QList<QPair<ui::Form*, QString>> windows = {
        {Form1, "склад"},
        {Form_nomen, "список номенклатуры"},
        {Form_nonenEdit, "редактор Номенклатуры"},
        {Form_spisok_edit, "редактор списка"},
        {Form_prihod, "приход товара"},
        {F_prihod_edit, "редактор приходника"},
        {Form_rashodniki, "РАСХОД товара и ОТЧЕТЫ"},
        {Form_rashod_edit, "редактор Расходника или ОТЧЁТА"},
        {Form_office_bal, "балансы офисов"},
        {Form_about, "О программе!"},
        {Form_packer, "упаковщик"},
        {Form_select_dir, "выбор директории"},
    };
    for (const auto& [w, caption] : windows) {
        // The null check comes first, because a form that was not created would crash the lines
        // below.
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), caption);
        QVERIFY(!w->isVisible());
    }
    QCOMPARE(Form1->size(), QSize(596, 298));
    QCOMPARE(Form1->palette().color(QPalette::Window), QColor(0, 128, 128));
    // The statement text is already set at creation, although the query has not been run yet.
    QCOMPARE(Form_nomen->Query1->sql(), QStringList{"select * from nomen"});
    // Created in their order, but no list's statement runs before it is shown.
    QVERIFY(!Form_nomen->Query1->isActive());
    QVERIFY(!Form_prihod->Query1->isActive());
    QVERIFY(!Form_rashodniki->Query1->isActive());
}

void TestMainWindow::mainWindowTexts()
{
    // The numbers of buttons and labels don't match (Button1 goes with Label2, Button5 with
    // Label5), so the pairs are spelled out. The rows stand in screen order, which the loop below
    // relies on.
    struct Row {
        QPushButton* button;
        QString caption;
        QLabel* label;
        QString text;
    };
    const QList<Row> rows = {
        {Form1->Button1, "номенклатура...", Form1->Label2, "<- по которой ведём учёт"},
        {Form1->Button2, "приходники...", Form1->Label3,
         "<- регистрация поступлений на главный склад"},
        {Form1->Button3, "расходники и ОТЧЁТЫ", Form1->Label4,
         "<- выдача ТМЦ отделам и снятие ТМЦ с баланса отделов"},
        {Form1->Button5, "Баланс отделов", Form1->Label5, "<- отчёт по  отделам"},
        {Form1->Button_arhiv, "архивация и востан-е", Form1->Label6,
         "<- или резервное копирование "},
    };
    // Below any valid position, so a first button at y = 0 still passes.
    int lastTop = -1;
    for (const Row& r : rows) {
        QCOMPARE(r.button->text(), r.caption);
        QCOMPARE(r.label->text(), r.text);
        // pixelSize() gives -1 for a font set in points, so this also checks that the size was set
        // in pixels.
        QCOMPARE(r.label->font().pixelSize(), 13);
        QVERIFY(r.label->font().bold());
        QCOMPARE(r.label->palette().color(QPalette::WindowText), QColor(Qt::white));
        // Each label stands on the right of its button, at its height.
        QVERIFY(r.label->x() > r.button->geometry().right());
        // Centres are compared because the heights may differ. A button at y 40 with height 25 has
        // its centre at 52; a label of height 17 passes at y 44 (centre 52) and fails at y 49
        // (centre 57, 5 away).
        QVERIFY(qAbs(r.label->geometry().center().y() - r.button->geometry().center().y()) <= 4);
        QVERIFY(r.button->y() > lastTop); // top to bottom in this order
        lastTop = r.button->y();
    }
    QCOMPARE(Form1->Button4->text(), QStringLiteral("о программе..."));
    // Button4 shares the archive button's row, to the right of its label. In the table above it
    // would fail the check that y strictly grows.
    QCOMPARE(Form1->Button4->y(), Form1->Button_arhiv->y());
    QVERIFY(Form1->Button4->x() > Form1->Label6->geometry().right());

    QCOMPARE(Form1->Label1->text(), QStringLiteral("версия от 28,08,03 (1)"));
    QCOMPARE(Form1->Label7->text(), QStringLiteral("директория запуска программы:"));
    QCOMPARE(Form1->Label_start_dir->text(), startDir_);
    QVERIFY(Form1->Label7->y() > Form1->Label1->y());
    QVERIFY(Form1->Label_start_dir->y() > Form1->Label7->y());
    QVERIFY(Form1->Label1->y() > Form1->Button_arhiv->geometry().bottom());
    for (QLabel* l : {Form1->Label1, Form1->Label7, Form1->Label_start_dir}) {
        QCOMPARE(l->font().pixelSize(), 11);
        QCOMPARE(l->palette().color(QPalette::WindowText), QColor(Qt::white));
    }
}

// The focus chain is a ring, so the walk starts at Button1 and ends on coming back to it. The
// do-while is needed because the start is also the stop condition. The archive button comes before
// Button5 here, unlike their order on the screen.
void TestMainWindow::tabOrder()
{
    QStringList order;
    QWidget* w = Form1->Button1;
    do {
        // The chain also holds the window itself and widgets that are not buttons; these are
        // passed over.
        if (qobject_cast<QPushButton*>(w) && w->window() == Form1)
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != Form1->Button1);
    QCOMPARE(order, (QStringList{"Button1", "Button2", "Button3", "Button_arhiv", "Button5",
                                 "Button4"}));
}

void TestMainWindow::everyControlIsNamed()
{
    // The casts give the braced list a single element type; two different form pointers would not
    // deduce one.
    for (ui::Form* form : {static_cast<ui::Form*>(Form1), static_cast<ui::Form*>(Form_about)}) {
        // findChildren goes down through all levels, hence the parent check that keeps the direct
        // children.
        for (QWidget* c : form->findChildren<QWidget*>()) {
            if (c->parentWidget() != form)
                continue; // parts of a control (viewport, scroll bars)
            QVERIFY2(!c->objectName().isEmpty(), c->metaObject()->className());
            QVERIFY2(!test::accessibleName(c).isEmpty(), qPrintable(c->objectName()));
        }
    }
    QCOMPARE(Form1->Button1->accessibleName(), QStringLiteral("номенклатура..."));
    QCOMPARE(Form1->Label_start_dir->accessibleName(), startDir_);
}

void TestMainWindow::aboutWindow()
{
    test::ModalScript modal;
    QStringList lines;
    bool readOnly = false;
    // The handler runs while the window is open and dismisses it with its own button. What it
    // reads is copied out and compared after the click returns, since a failed check inside the
    // lambda would leave just the lambda.
    modal.on(Form_about, [&](TForm_about* w) {
        // split() keeps empty parts, so the blank line of the text appears as an empty string in
        // the expected list.
        lines = w->Memo1->toPlainText().split(QLatin1Char('\n'));
        readOnly = w->Memo1->isReadOnly();
        QCOMPARE(w->Button1->text(), QStringLiteral("ОК"));
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        QVERIFY(!w->isVisible());
    });
    QTest::mouseClick(Form1->Button4, Qt::LeftButton);
    VERIFY_MODAL(modal);
    QCOMPARE(lines, (QStringList{
                        "Здравствуйте!",
                        "Эта программа предназначена для учета ",
                        "движений товаров (материалов)  от поставщиков на главный склад",
                        " ( увеличивает кол. товара )",
                        "и от главного склада к офисам",
                        " ( уменьшает кол. товара на складе и увеличиват на балансе ОФИСА).",
                        "Документ ОТЧЕТ нужен для снятия товаров или материалов с баланса ",
                        "офиса.",
                        "",
                        "Удачного Бизнеса!",
                    }));
    QVERIFY(readOnly);
    QCOMPARE(Form_about->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

void TestMainWindow::helpKeyOpensTheGuide()
{
    // The build lays the guide out as an install does, seen from the program's folder.
    const QString expected =
        QFileInfo(QCoreApplication::applicationDirPath() + "/../share/doc/mervano/guide.html")
            .canonicalFilePath();
    // canonicalFilePath() is empty for a file that doesn't exist. It also removes the ".." from
    // the path, so the opened URL must carry the resolved path.
    QVERIFY2(!expected.isEmpty(), "the build has no guide.html beside bin/");
    UrlRecorder viewer;
    // While this is set, file URLs go to the recorder and no desktop application is started.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
    test::DialogScript dialogs;
    Form1->show();
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    QTest::keyClick(Form1->Button1, Qt::Key_F1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    Form1->hide();
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.requests().size(), 0);
    QCOMPARE(viewer.opened, QList<QUrl>{QUrl::fromLocalFile(expected)});

    // What the viewer gets: the guide's own title, its pictures beside it, and every
    // link of the contents leading to a heading of the page.
    QFile f(expected);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    QVERIFY(html.contains(QStringLiteral("<title>Склад: руководство кладовщика</title>")));
    // Captures up to the closing quote and matches just those tags where src is the first
    // attribute: <img src="a.png" gives a.png.
    const QRegularExpression img(QStringLiteral("<img src=\"([^\"]+)\""));
    int pictures = 0;
    for (auto m = img.globalMatch(html); m.hasNext(); ++pictures) {
        const QString src = m.next().captured(1);
        // The picture's path is resolved against the guide's folder, not the current directory.
        QVERIFY2(QFileInfo(QFileInfo(expected).dir(), src).isFile(), qPrintable(src));
    }
    // Without a minimum, a page where the pattern matches nothing would pass the loop above
    // unchecked.
    QVERIFY(pictures > 5);
    const QRegularExpression link(QStringLiteral("<a href=\"#([^\"]+)\""));
    int links = 0;
    for (auto m = link.globalMatch(html); m.hasNext(); ++links) {
        const QString target = m.next().captured(1);
        // The anchor has to be written in exactly this form: a link to "#stock" needs <a
        // name="stock"> somewhere in the page.
        QVERIFY2(html.contains(QStringLiteral("<a name=\"%1\">").arg(target)), qPrintable(target));
    }
    QVERIFY(links >= 11);
}

void TestMainWindow::itemListOpensInEditMode()
{
    // Starts from the other mode, so that "edit" inside the window proves the button set it.
    Form_nomen->Label_P->setText(QStringLiteral("select"));
    test::ModalScript modal;
    QString mode;
    modal.on(Form_nomen, [&](TForm_nomen* w) { mode = w->Label_P->text(); });
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    VERIFY_MODAL(modal);
    QCOMPARE(mode, QStringLiteral("edit"));
    // isHidden() tells whether the label itself was hidden. isVisible() would be false anyway,
    // because its window is closed by now.
    QVERIFY(Form_nomen->Label_P->isHidden());
}

void TestMainWindow::officeBalancesShownOnceModeless()
{
    // The three documents have the types "шт", "на заказ" and "шт", which makes two distinct
    // items. Their order is left open.
    QCOMPARE(items(Form_office_bal->ComboBox1).size(), 2);
    QVERIFY(items(Form_office_bal->ComboBox1).contains(QStringLiteral("на заказ")));
    QVERIFY(items(Form_office_bal->ComboBox1).contains(QStringLiteral("шт")));
    QCOMPARE(Form_office_bal->ComboBox1->currentIndex(), 0);
    QCOMPARE(Form_office_bal->ComboBox2->currentText(), QStringLiteral("="));

    test::ModalScript modal; // must not be reached
    Form1->showModeless();
    QTest::mouseClick(Form1->Button5, Qt::LeftButton);
    QVERIFY(Form_office_bal->isVisible());
    QVERIFY(!Form_office_bal->isModal());
    QTest::mouseClick(Form1->Button5, Qt::LeftButton);
    // Counts visible windows of this class among the top-level ones, so a second instance made by
    // the second click would give 2.
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TForm_office_bal*>(w) && w->isVisible())
            ++shown;
    QCOMPARE(shown, 1);
    QVERIFY(modal.shown().isEmpty());
    Form_office_bal->closeWindow();
    Form1->hide();
}

void TestMainWindow::archiveClosesEveryQuery()
{
    test::ModalScript modal;
    QList<bool> activeInside;
    // Starts with the value that fails, as the empty list does, so a handler that never ran can't
    // pass the checks below.
    bool dbOpenInside = true;
    // Showing a list runs its statement, and hiding it leaves the query active. Without this the
    // queries could be inactive already and the test would prove nothing.
    for (ui::Form* w : std::initializer_list<ui::Form*>{Form_nomen, Form_prihod, Form_rashodniki}) {
        w->show();
        w->hide();
    }
    QVERIFY(Form_nomen->Query1->isActive());
    QVERIFY(Form_prihod->Query1->isActive());
    QVERIFY(Form_rashodniki->Query1->isActive());
    // The states are taken while the backup window is open, which shows that the closing happens
    // before it appears and not after.
    modal.on(Form_packer, [&](TForm_packer*) {
        activeInside = {Form_nomen->Query1->isActive(), Form_prihod->Query1->isActive(),
                        Form_rashodniki->Query1->isActive()};
        dbOpenInside = db::Database::instance().isOpen();
    });
    QTest::mouseClick(Form1->Button_arhiv, Qt::LeftButton);
    VERIFY_MODAL(modal);
    QCOMPARE(activeInside, (QList<bool>{false, false, false}));
    QVERIFY(!dbOpenInside);
    // Nothing is reopened when the backup window closes.
    QVERIFY(!Form_prihod->Query1->isActive());
}

// The receipts table was created empty, so the one row added here is the whole expected list. The
// earlier archive test left the queries closed, and each button has to bring its list back with
// current rows.
void TestMainWindow::listsShowFreshData()
{
    // A receipt added by the program's own cursor after the lists were closed.
    db::Table& prihod = store::prihodTable();
    prihod.open();
    prihod.append();
    prihod.setInteger(QStringLiteral("Nomen_id"), 1);
    prihod.setDate(QStringLiteral("DayPR"), QDate(2003, 8, 15));
    prihod.setFloat(QStringLiteral("Kolvo"), 3);
    prihod.post();

    test::DialogScript dialogs;
    test::ModalScript modal;
    // -1 stands for both a handler that did not run and an inactive query, so neither is mistaken
    // for an empty list with 0 records.
    int receipts = -1;
    int documents = -1;
    modal.on(Form_prihod, [&](TForm_prihod* w) {
        receipts = w->Query1->isActive() ? w->Query1->recordCount() : -1;
    });
    modal.on(Form_rashodniki, [&](TForm_rashodniki* w) {
        documents = w->Query1->isActive() ? w->Query1->recordCount() : -1;
    });
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(receipts, 1);
    QCOMPARE(documents, 3);
    // Just the first line of the statement is compared.
    QCOMPARE(Form_prihod->Query1->sql().first(),
             QStringLiteral(" select prihod.id, nomen.artikul, nomen.name, prihod.kolvo, "
                            "prihod.dayPR , prihod.ot, prihod.notes"));
}

void TestMainWindow::editorsLoadTheirListFiles()
{
    // The line break at the end of the file must not add an empty item.
    QCOMPARE(items(Form_nonenEdit->DBComboBox1), (QStringList{"Россия", "Китай"}));
    QCOMPARE(items(Form_nonenEdit->DBComboBox2), QStringList()); // no typNomen.txt
    QCOMPARE(items(Form_nonenEdit->DBComboBox3), QStringList{"стекло"});
    QCOMPARE(items(Form_rashod_edit->DBComboBox2), (QStringList{"ОФИС1", "ОФИС2"}));
    // This list comes from typ.txt, which has one line. The table also holds "на заказ", which the
    // balances window offers but this editor does not.
    QCOMPARE(items(Form_rashod_edit->DBComboBox1), QStringList{"шт"});
}

void TestMainWindow::typeListFailureShowsStatement()
{
    QTemporaryDir other;
    // No rashod table is made, so the statement that collects the types must fail in this
    // directory.
    QString err = support::makeTables(other.path(), {"nomen", "prihod"});
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // Closed before the directory changes, so nothing opened in the shared directory is carried
    // over to the other one.
    db::Database::instance().closeAll();
    db::Database::instance().setDirectory(other.path());
    {
        // Declared before the window, because the message comes from the window's constructor. The
        // block destroys both before the database is closed again.
        test::DialogScript dialogs;
        TForm_office_bal w;
        QCOMPARE(dialogs.messages(), QStringList{" select distinct(typ)  \n from rashod \n "});
        QCOMPARE(w.ComboBox1->count(), 0);
        // Nothing is selected after the failure, whereas a successful start selects "=".
        QCOMPARE(w.ComboBox2->currentIndex(), -1);
        // The failing path must not leave a wait cursor set for the whole application.
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }
    db::Database::instance().closeAll();
    // Back to the shared directory, which the global forms and any test added after this one
    // depend on.
    db::Database::instance().setDirectory(dir_.path());
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"

// The group operations, the range marks and the stock recount, run from the item
// list's menu on a filtered list, with the dialogs answered through the seam.
#include "catalogue/group_ops.h"
#include "catalogue/nomen.h"
#include "catalogue/nomenEdit.h"
#include "support/datadir.h"
#include "lists/listwindow.h"
#include "platform/db/query.h"
#include "store/tables.h"
#include "support/dialog_script.h"

#include <QAction>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace {

const QString kCategoryQuestion = QStringLiteral(
    " Данная операция проставит  новую категорию\n по ВСЕМУ СПИСКУ ОТОБРАННОЙ номенклатуре! \n "
    "ДАННАЯ ОПЕРАЦИЯ НЕОБРАТИМА!! \n Вы имменно этого хотите?");
const QString kMinQuestion = QStringLiteral(" Данная операция проставит  новый Мин.Ост.\n по всей "
                                            "выбранной номенклатуре! \n Вы имменно этого хотите?");
const QString kPrompt = QStringLiteral("Веедите пожалуйста!");

// Items 1, 2, 4 and 8 have "AB" in their article; the others do not.
QHash<QString, QStringList> sampleData()
{
    return {
        {QStringLiteral("nomen"),
         {QStringLiteral(
             "INSERT INTO nomen (Id, Artikul, Name, Min_ost, Ostatok, Pg) VALUES "
             "(1, 'AB-1', 'Стекло', 1, 5, 'окна'), (2, 'AB-2', 'Клей', 2, 7, 'клей'), "
             "(3, 'GL-3', 'Молоток', 3, 9, 'инстр'), (4, 'AB-4', 'Лампа', NULL, NULL, NULL), "
             "(5, 'HT-5', 'Кран', 5, 4, 'сантех'), (6, 'HT-6', 'Вентиль', 6, NULL, NULL), "
             "(7, 'MR-7', 'Муфта', 7, 1, NULL), (8, 'AB-8', 'Рама', 8, 0, 'окна')")}},
        {QStringLiteral("prihod"),
         {QStringLiteral(
             "INSERT INTO prihod (Nomen_id, DayPR, Kolvo, Ot) VALUES "
             "(1, '2003-08-15', 10, 'П1'), (2, '2003-08-15', 3, 'П1'), (3, '2003-08-15', 1, 'П1'), "
             "(8, '2003-08-15', 2.5, 'П1')")}},
        {QStringLiteral("rashod"),
         {QStringLiteral("INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, Office, Otchet) VALUES "
                         "(1, 'шт', '2003-08-16', 4, 'ОФИС1', 'РАСХОД'), "
                         "(1, 'шт', '2003-08-17', -2, 'ОФИС1', 'ОТЧЕТ'), "
                         "(8, 'шт', '2003-08-17', 1, 'ОФИС1', NULL)")}},
    };
}

// One column of every item, by id, read beside the window; NULL reads as "-".
QMap<qint64, QString> column(const QString& field)
{
    db::Query q;
    q.setSql({QStringLiteral("select id, %1 from nomen").arg(field)});
    q.open();
    QMap<qint64, QString> out;
    for (q.first(); !q.eof(); q.next())
        out[q.asInteger(QStringLiteral("id"))] =
            q.value(1).isNull() ? QStringLiteral("-") : q.asString(1);
    return out;
}

QList<qint64> listed()
{
    db::Query* q = Form_nomen->Query1;
    QList<qint64> out;
    const int col = q->fieldIndex(QStringLiteral("id"));
    for (int r = 0; r < q->recordCount(); ++r)
        out << q->valueAt(r, col).toLongLong();
    return out;
}

// Filters the list by article and refreshes it at once.
void filterByArticle(const QString& text)
{
    Form_nomen->Edit3->setText(text);
    Form_nomen->Timer1->stop();
    Form_nomen->n_updateClick();
}

} // namespace

class TestGroupOps : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void setCategory_data();
    void setCategory();
    void setMinStockAsksAgainAfterBadNumber();
    void setMinStockKeepWord();
    void writingOnEmptyList();
    void rangeMarks();
    void timeToOrderCountsAnEmptyBalanceAsZero();
    void recountFilteredList();
    void recountShowsProgressAtIntervals();
    void recountRoundsAsEverySaveDoes();
    void recountFailedStatement();

private:
    std::unique_ptr<support::DataDir> data_;
};

void TestGroupOps::initTestCase()
{
    SUPPORT_SKIP_WITHOUT_SERVER();
    support::pinRussianLocale();
    data_ = std::make_unique<support::DataDir>(sampleData());
    Form_nomen = new TForm_nomen;
    Form_nonenEdit = new TForm_nonenEdit;
}

void TestGroupOps::cleanupTestCase()
{
    delete Form_nonenEdit;
    delete Form_nomen;
    Form_nonenEdit = nullptr;
    Form_nomen = nullptr;
    data_.reset();
}

void TestGroupOps::init()
{
    Form_nomen->list()->clearBoxes();
    filterByArticle(QStringLiteral("AB"));
}

void TestGroupOps::setCategory_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("inputAnswered"); // false: the input box is cancelled
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("written");
    QTest::newRow("small letters kept")
        << int(ui::dlg::Ok) << true << QStringLiteral("стекло") << true;
    QTest::newRow("question cancelled") << int(ui::dlg::Cancel) << true << QString() << false;
    QTest::newRow("empty answer") << int(ui::dlg::Ok) << true << QString() << false;
    QTest::newRow("input cancelled") << int(ui::dlg::Ok) << false << QString() << false;
}

void TestGroupOps::setCategory()
{
    QCOMPARE(listed(), (QList<qint64>{1, 2, 4, 8}));
    QFETCH(int, button);
    QFETCH(bool, inputAnswered);
    QFETCH(QString, text);
    QFETCH(bool, written);
    const QMap<qint64, QString> before = column(QStringLiteral("pg"));
    const int refreshes = Form_nomen->list()->refreshCount();

    test::DialogScript dialogs;
    dialogs.answer(button, kCategoryQuestion);
    if (button == ui::dlg::Ok) {
        if (inputAnswered)
            dialogs.input(text, kPrompt);
        else
            dialogs.cancelInput(kPrompt);
    }
    Form_nomen->N_set_pg->trigger();
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.requests().first().icon, ui::dlg::Icon::Warning);
    QCOMPARE(dialogs.requests().first().buttons, ui::dlg::Ok | ui::dlg::Cancel);
    if (button == ui::dlg::Ok) {
        QCOMPARE(dialogs.last().title, QStringLiteral("Новое название категории"));
        QCOMPARE(dialogs.last().defaultText, QString());
    }

    QMap<qint64, QString> expected = before;
    if (written)
        for (qint64 id : {1, 2, 4, 8})
            expected[id] = text;
    QCOMPARE(column(QStringLiteral("pg")), expected);
    QCOMPARE(Form_nomen->list()->refreshCount(), refreshes + (written ? 1 : 0));
}

void TestGroupOps::setMinStockAsksAgainAfterBadNumber()
{
    const QMap<qint64, QString> before = column(QStringLiteral("min_ost"));
    test::DialogScript dialogs;
    dialogs.answer(ui::dlg::Ok, kMinQuestion)
        .input(QStringLiteral("abc"), kPrompt)
        .input(QStringLiteral("2,5"), kPrompt);
    Form_nomen->N_set_min->trigger();
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.messages(), QStringList{QStringLiteral(
                                     "Вы ввели не правильное число!\nabc не является чиялом   ")});
    // Both input boxes offer the keep word, not the rejected text.
    QCOMPARE(dialogs.requests().at(1).title, QStringLiteral("минимальный остаток!"));
    QCOMPARE(dialogs.requests().at(1).defaultText, QStringLiteral("стр"));
    QCOMPARE(dialogs.requests().at(3).kind, ui::dlg::Kind::Input);
    QCOMPARE(dialogs.requests().at(3).defaultText, QStringLiteral("стр"));

    QMap<qint64, QString> expected = before;
    for (qint64 id : {1, 2, 4, 8})
        expected[id] = QStringLiteral("2,5"); // shown in the Russian locale
    QCOMPARE(column(QStringLiteral("min_ost")), expected);
}

void TestGroupOps::setMinStockKeepWord()
{
    const QMap<qint64, QString> before = column(QStringLiteral("min_ost"));
    const int refreshes = Form_nomen->list()->refreshCount();
    test::DialogScript dialogs;
    dialogs.answer(ui::dlg::Ok, kMinQuestion).input(QStringLiteral("стр"));
    Form_nomen->N_set_min->trigger();
    dialogs.answer(ui::dlg::Ok, kMinQuestion).cancelInput(); // a cancelled box gives the keep word
    Form_nomen->N_set_min->trigger();
    VERIFY_DIALOGS(dialogs);
    QVERIFY(dialogs.messages().isEmpty());
    QCOMPARE(column(QStringLiteral("min_ost")), before);
    QCOMPARE(Form_nomen->list()->refreshCount(), refreshes);
}

void TestGroupOps::writingOnEmptyList()
{
    filterByArticle(QStringLiteral("ZZ"));
    QVERIFY(listed().isEmpty());
    const QMap<qint64, QString> pg = column(QStringLiteral("pg")),
                                min = column(QStringLiteral("min_ost"));
    test::DialogScript dialogs;
    dialogs.answer(ui::dlg::Ok, kCategoryQuestion).input(QStringLiteral("новая"));
    Form_nomen->N_set_pg->trigger();
    dialogs.answer(ui::dlg::Ok, kMinQuestion).input(QStringLiteral("3"));
    Form_nomen->N_set_min->trigger();
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(column(QStringLiteral("pg")), pg);
    QCOMPARE(column(QStringLiteral("min_ost")), min);
}

void TestGroupOps::rangeMarks()
{
    TForm_nomen* w = Form_nomen;
    filterByArticle(QString());
    QVERIFY(w->Query1->moveTo(2)); // item 3
    w->N_begin->trigger();
    QCOMPARE(w->Edit1->text(), QStringLiteral(">=3"));
    QVERIFY(w->Timer1->isActive()); // the box change starts the delayed refresh
    QVERIFY(w->Query1->moveTo(4));  // item 5
    w->N_end->trigger();
    QCOMPARE(w->Edit11->text(), QStringLiteral("<=5"));
    w->Timer1->stop();
    w->n_updateClick();
    QCOMPARE(listed(), (QList<qint64>{3, 4, 5}));

    // The next range starts at the last item of this one.
    w->N_next->trigger();
    QCOMPARE(w->Edit11->text(), QString());
    QCOMPARE(w->Edit1->text(), QStringLiteral(">=5"));
    w->Timer1->stop();
    w->n_updateClick();
    QCOMPARE(listed(), (QList<qint64>{5, 6, 7, 8}));

    // On an empty list the start mark is bare and limits nothing.
    w->Edit3->setText(QStringLiteral("ZZ"));
    w->Timer1->stop();
    w->n_updateClick();
    w->N_begin->trigger();
    QCOMPARE(w->Edit1->text(), QStringLiteral(">="));
    filterByArticle(QString());
    QCOMPARE(listed().size(), 8);
}

// The time-to-order list, the group the operations then work on: an empty balance
// (an item never received) counts as 0, so such an item is due once its minimum is
// above 0. Items of its own, found by their article beside the others.
void TestGroupOps::timeToOrderCountsAnEmptyBalanceAsZero()
{
    TForm_nomen* w = Form_nomen;
    support::execOnProgram(QStringLiteral(
        "INSERT INTO nomen (Id, Artikul, Name, Min_ost, Ostatok) VALUES "
        "(9, 'TT-9', 'Шуруп', 0.5, NULL), (10, 'TT-10', 'Гвоздь', 0, NULL), "
        "(11, 'TT-11', 'Болт', -1, NULL), (12, 'TT-12', 'Шайба', NULL, NULL), "
        "(13, 'TT-13', 'Гайка', 0, -2), (14, 'TT-14', 'Дюбель', 3, 3), "
        "(15, 'TT-15', 'Скоба', 3, 2.5)"));
    auto drop = qScopeGuard([w] {
        if (w->N_pokazat->isChecked()) {
            test::DialogScript quiet;
            w->N_pokazat->trigger();
        }
        support::execOnProgram(QStringLiteral("DELETE FROM nomen WHERE Id > 8"));
        filterByArticle(QString());
    });
    filterByArticle(QStringLiteral("TT"));
    QCOMPARE(listed().size(), 7);
    test::DialogScript dialogs;
    w->N_pokazat->trigger();
    QCOMPARE(dialogs.messages().size(), 1);
    QList<qint64> due = listed();
    std::sort(due.begin(), due.end());
    QCOMPARE(due, (QList<qint64>{9, 13, 15}));
    w->N_pokazat->trigger();
    QCOMPARE(listed().size(), 7);
}

void TestGroupOps::recountFilteredList()
{
    TForm_nomen* w = Form_nomen;
    QCOMPARE(listed(), (QList<qint64>{1, 2, 4, 8}));
    const QString caption = w->windowTitle();
    // Item 2 (listed with a wrong balance) goes after it was listed.
    db::Table& t = store::nomenTable();
    t.open();
    QVERIFY(t.locate(2));
    t.deleteRecord();
    const QMap<qint64, QString> before = column(QStringLiteral("ostatok"));
    const int refreshes = w->list()->refreshCount();
    QStringList captions;
    connect(w, &QWidget::windowTitleChanged, this,
            [&captions](const QString& c) { captions << c; });

    catalogue::RecountProgressMs = 0; // every item's caption
    auto interval = qScopeGuard([] { catalogue::RecountProgressMs = 50; });
    test::DialogScript dialogs;
    w->N_recount->trigger();
    disconnect(w, &QWidget::windowTitleChanged, this, nullptr);
    VERIFY_DIALOGS(dialogs);

    QCOMPARE(dialogs.messages(), QStringList{QStringLiteral("Error Locate id=2")});
    QCOMPARE(captions,
             (QStringList{QStringLiteral("обрабатываю id=1"), QStringLiteral("обрабатываю id=2"),
                          QStringLiteral("обрабатываю id=4"), QStringLiteral("обрабатываю id=8"),
                          caption}));
    QCOMPARE(w->list()->refreshCount(), refreshes + 1);
    QMap<qint64, QString> expected = before;
    expected[1] = QStringLiteral("6");   // 10 received, 4 issued; the report is left out
    expected[8] = QStringLiteral("2,5"); // the row without a kind is no issue here
    QCOMPARE(column(QStringLiteral("ostatok")), expected); // 4 stays empty; 3, 5, 7 are not listed
    QCOMPARE(listed(), (QList<qint64>{1, 4, 8}));
}

// Within the interval only the first item, the last item done before a message
// (the caption the message stands over), the item after it and the last item show
// in the caption; the balances are the same.
void TestGroupOps::recountShowsProgressAtIntervals()
{
    TForm_nomen* w = Form_nomen;
    filterByArticle(QString());
    const QList<qint64> ids = listed();
    QCOMPARE(ids.first(), 1);
    QCOMPARE(ids.last(), 8);
    const QString caption = w->windowTitle();
    // Item 5 (listed with a wrong balance of 4) goes after it was listed.
    db::Table& t = store::nomenTable();
    t.open();
    QVERIFY(t.locate(5));
    t.deleteRecord();
    QStringList captions;
    connect(w, &QWidget::windowTitleChanged, this,
            [&captions](const QString& c) { captions << c; });
    catalogue::RecountProgressMs = 3600 * 1000;
    auto interval = qScopeGuard([] { catalogue::RecountProgressMs = 50; });

    test::DialogScript dialogs;
    w->N_recount->trigger();
    disconnect(w, &QWidget::windowTitleChanged, this, nullptr);
    VERIFY_DIALOGS(dialogs);

    QCOMPARE(dialogs.messages(), QStringList{QStringLiteral("Error Locate id=5")});
    QCOMPARE(captions,
             (QStringList{QStringLiteral("обрабатываю id=1"), QStringLiteral("обрабатываю id=4"),
                          QStringLiteral("обрабатываю id=5"), QStringLiteral("обрабатываю id=8"),
                          caption}));
    const QMap<qint64, QString> after = column(QStringLiteral("ostatok"));
    QCOMPARE(after.value(3), QStringLiteral("1")); // 9 listed, 1 received
    QCOMPARE(after.value(7), QStringLiteral("0")); // 1 listed, no documents
    QVERIFY(!after.contains(5));
}

// The balances the recount writes are the documents' sums rounded to four decimals,
// as every document's save rounds them: the balance filter finds them by the number
// shown.
void TestGroupOps::recountRoundsAsEverySaveDoes()
{
    TForm_nomen* w = Form_nomen;
    support::execOnProgram(QStringLiteral(
        "INSERT INTO nomen (Id, Artikul, Name, Ostatok) VALUES (9, 'RR-9', 'Рейка', 181.05), "
        "(10, 'RR-10', 'Плинтус', NULL), (11, 'RR-11', 'Уголок', 0.30000000000000004)"));
    support::execOnProgram(QStringLiteral(
        "INSERT INTO prihod (Nomen_id, DayPR, Kolvo, Ot) VALUES (9, '2003-08-15', 180.95, 'П1'), "
        "(9, '2003-08-15', 0.1, 'П1'), (10, '2003-08-15', 0.1, 'П1'), "
        "(10, '2003-08-15', 0.2, 'П1'), (11, '2003-08-15', 0.1, 'П1'), "
        "(11, '2003-08-15', 0.2, 'П1')"));
    support::execOnProgram(
        QStringLiteral("INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, Office, Otchet) VALUES "
                       "(10, 'шт', '2003-08-16', 0.01, 'ОФИС1', 'РАСХОД')"));
    auto drop = qScopeGuard([] {
        for (const char* sql : {"DELETE FROM rashod WHERE Nomen_id > 8",
                                "DELETE FROM prihod WHERE Nomen_id > 8",
                                "DELETE FROM nomen WHERE Id > 8"})
            support::execOnProgram(QString::fromLatin1(sql));
        Form_nomen->Edit8->clear();
        filterByArticle(QString());
    });
    filterByArticle(QStringLiteral("RR"));
    QCOMPARE(listed().size(), 3);
    test::DialogScript dialogs;
    w->N_recount->trigger();
    VERIFY_DIALOGS(dialogs);
    QVERIFY(dialogs.messages().isEmpty());

    // Sums of 181.04999999999998, 0.29000000000000004 and 0.30000000000000004.
    const std::pair<const char*, qint64> found[] = {{"181.05", 9}, {"0.29", 10}, {"0.3", 11}};
    for (const auto& [balance, id] : found) {
        w->Edit8->setText(QString::fromLatin1(balance));
        w->Timer1->stop();
        w->n_updateClick();
        QCOMPARE(listed(), QList<qint64>{id});
    }
}

// A recount statement that cannot run is shown, written to "SQL.err", and ends
// the recount there without a refresh.
void TestGroupOps::recountFailedStatement()
{
    if (support::onServer())
        QSKIP("the statement is made to fail by moving a table file away");
    TForm_nomen* w = Form_nomen;
    db::Database::instance().closeAll();
    QVERIFY(QFile::rename(data_->path(QStringLiteral("rashod.DB")),
                          data_->path(QStringLiteral("rashod.keep"))));
    auto restore = qScopeGuard([this] {
        db::Database::instance().closeAll();
        QFile::rename(data_->path(QStringLiteral("rashod.keep")),
                      data_->path(QStringLiteral("rashod.DB")));
    });
    filterByArticle(QStringLiteral("AB"));
    const int refreshes = w->list()->refreshCount();
    const QString caption = w->windowTitle();

    test::DialogScript dialogs;
    w->N_recount->trigger();
    VERIFY_DIALOGS(dialogs);
    const QStringList sql{QStringLiteral(" select sum(kolvo)  from rashod "),
                          QStringLiteral(" where nomen_id=1"),
                          QStringLiteral(" and otchet='РАСХОД'")};
    QCOMPARE(dialogs.messages(), QStringList{sql.join(QLatin1Char('\n'))});
    bool crlf = false;
    QCOMPARE(data_->readCp1251(QStringLiteral("SQL.err"), &crlf), sql);
    QVERIFY(crlf);
    QCOMPARE(w->list()->refreshCount(), refreshes);
    QCOMPARE(w->windowTitle(), caption); // the first item failed: no progress shown yet
}

QTEST_MAIN(TestGroupOps)
#include "test_group_ops.moc"

// The office balances read from the balance kept in rashod.DB: the window's grid
// must hold exactly the rows, sums and order of its statement run straight, for
// every switch and box; the kept balance must follow every write, be made for a
// directory that lacks it and be put right by the stock recount.
#include "support/combo.h"
#include "support/datadir.h"

#include "balances/office_bal.h"
#include "platform/db/database.h"
#include "platform/db/operations.h"
#include "platform/db/query.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/locale.h"
#include "store/stock.h"
#include "support/dialog_script.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <memory>

namespace {

// Items 1 and 2 share article and name; 5 differs from them in letter case only;
// 6 has no article; 7 has no documents; 99 does not exist.
const QStringList kItems = {
    "INSERT INTO nomen (Id, Artikul, Name) VALUES (1, 'A1', 'стекло')",
    "INSERT INTO nomen (Id, Artikul, Name) VALUES (2, 'A1', 'стекло')",
    "INSERT INTO nomen (Id, Artikul, Name) VALUES (3, 'B2', 'Рама')",
    "INSERT INTO nomen (Id, Artikul, Name) VALUES (4, 'C''3', 'клей ''М''')",
    "INSERT INTO nomen (Id, Artikul, Name) VALUES (5, 'a1', 'Стекло')",
    "INSERT INTO nomen (Id, Artikul, Name) VALUES (6, NULL, 'без артикула')",
    "INSERT INTO nomen (Id, Artikul, Name) VALUES (7, 'D4', 'лишний')",
};

QString doc(int item, const QString& typ, const QString& kolvo, const QString& office)
{
    auto lit = [](const QString& s) {
        if (s.isNull())
            return QStringLiteral("NULL");
        QString q = s;
        return QLatin1Char('\'') + q.replace(QLatin1Char('\''), QLatin1String("''"))
               + QLatin1Char('\'');
    };
    return QStringLiteral("INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, Office, Otchet) "
                          "VALUES (%1, %2, '2003-08-01', %3, %4, '%5')")
        .arg(item)
        .arg(lit(typ), kolvo, lit(office),
             kolvo.startsWith(QLatin1Char('-')) ? QStringLiteral("ОТЧЕТ") : QStringLiteral("РАСХОД"));
}

// Every type (one empty), issues and reports, offices empty, NULL and with a quote,
// a balance that comes to 0, one with no quantity at all.
QStringList docs()
{
    const QString none;
    return {
        doc(1, "шт", "10", "Бухгалтерия"),   doc(2, "шт", "5", "Бухгалтерия"),
        doc(1, "шт", "-4", "Бухгалтерия"),   doc(3, "о'к", "7", "Ухта"),
        doc(3, "шт", "2.5", "Склад"),        doc(4, "на заказ", "3", "Склад"),
        doc(4, "на заказ", "-3", "Склад"),   doc(3, "о'к", "1", "Бухгалтерия"),
        doc(99, "шт", "100", "Склад"),       doc(5, "списание", "-1.25", "Бухгалтерия"),
        doc(5, "шт", "2", "О'К"),            doc(6, none, "4", "Ухта"),
        doc(6, "шт", "1", none),             doc(4, "шт", "6", ""),
        doc(1, "о'к", "0.5", ""),            doc(5, "шт", "NULL", "Ухта"),
        doc(2, "списание", "-2", "Склад"),   doc(1, "на заказ", "8", "Ухта"),
    };
}

// The grid as shown, in its order: "office|article|name|balance" per row.
QStringList shownRows(TForm_office_bal& w)
{
    w.Query1->recordCount();
    QStringList out;
    for (int r = 0; r < w.DBGrid1->model()->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < w.DBGrid1->columnCount(); ++c)
            cells << w.DBGrid1->cellText(r, c);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// The window's statement run straight by the engine, its sums rounded as the
// window has them, in the order it returns them.
QStringList statementRows(const TForm_office_bal& w)
{
    db::Query q;
    q.setSql(w.BuildSql());
    q.setRoundedSums(10000);
    q.open();
    QStringList out;
    const int n = q.recordCount();
    for (int r = 0; r < n; ++r) {
        QStringList cells;
        for (int c = 0; c < q.fieldCount(); ++c)
            cells << q.textAt(r, c);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Rows in which the kept balance and the documents disagree (0 when in line).
int keptMismatches(const QString& dir)
{
    const QString grouped = QStringLiteral(
        "SELECT Office, Nomen_id, Typ, coalesce(sum(Kolvo), 0), count(*), count(Kolvo) FROM rashod "
        "GROUP BY Office, Nomen_id, Typ");
    const QString kept =
        QStringLiteral("SELECT Office, Nomen_id, Typ, Kolvo, Docs, Counted FROM office_bal");
    const QVariant v = support::readFromFile(
        QDir(dir).filePath("rashod.DB"),
        QStringLiteral("SELECT (SELECT count(*) FROM (%1 EXCEPT %2)) + (SELECT count(*) FROM "
                       "(%2 EXCEPT %1))")
            .arg(grouped, kept));
    return v.typeId() == QMetaType::Double ? int(v.toDouble()) : -1;
}

} // namespace

class TestOfficeBalKept : public QObject {
    Q_OBJECT
    std::unique_ptr<support::DataDir> data_;
    std::unique_ptr<TForm_office_bal> w_;

    void set(bool condition, int op, int type, const QString& office, const QString& article,
             const QString& name, bool zeros)
    {
        w_->CheckBox1->setChecked(condition);
        w_->ComboBox2->setCurrentIndex(op);
        w_->ComboBox1->setCurrentIndex(type);
        w_->Edit1->setText(office);
        w_->Edit2->setText(article);
        w_->Edit3->setText(name);
        if (w_->N_show_nul->isChecked() != zeros)
            w_->N_show_nul->trigger();
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void typeListAsTheTableMeetsThem();
    void rowsOfTheStatement_data();
    void rowsOfTheStatement();
    void keptThroughEveryWrite();
    void madeForADirectoryWithoutIt();
    void recountPutsItRight_data();
    void recountPutsItRight();
};

void TestOfficeBalKept::initTestCase()
{
    SUPPORT_SKIP_WITHOUT_SERVER();
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    data_ = std::make_unique<support::DataDir>(
        QHash<QString, QStringList>{{"nomen", kItems}, {"rashod", docs()}});
    test::DialogScript dialogs;
    w_ = std::make_unique<TForm_office_bal>();
    w_->showModeless();
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(keptMismatches(data_->path()), 0);
}

void TestOfficeBalKept::cleanupTestCase()
{
    w_.reset();
    data_.reset();
}

void TestOfficeBalKept::typeListAsTheTableMeetsThem()
{
    const QStringList firstDocuments = {"шт", "о'к", "на заказ", "списание", ""};
    if (!support::onServer()) {
        // What SQLite itself returns for the statement, in its order.
        QCOMPARE(support::readFromFile(data_->path("rashod.DB"),
                                       "SELECT group_concat(ifnull(typ, ''), '|') FROM "
                                       "(SELECT DISTINCT typ FROM rashod)")
                     .toString()
                     .split(QLatin1Char('|')),
                 firstDocuments);
    }
    // Read through the type index, not by the window's statement.
    QVERIFY(!db::ops().typeListSql().isEmpty());
    db::Query plain;
    plain.setSql(w_->Query2->sqlText().split(QLatin1Char('\n')));
    plain.open();
    QStringList straight;
    for (plain.first(); !plain.eof(); plain.next())
        straight << plain.asString(0);
    QCOMPARE(straight, firstDocuments);
    QCOMPARE(test::comboItems(w_->ComboBox1), firstDocuments);
}

void TestOfficeBalKept::rowsOfTheStatement_data()
{
    QTest::addColumn<bool>("condition");
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("office");
    QTest::addColumn<QString>("article");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("zeros");
    for (bool zeros : {true, false}) {
        const char* z = zeros ? "zeros" : "no zeros";
        QTest::addRow("every type, %s", z) << false << 0 << 0 << "" << "" << "" << zeros;
        for (int type = 0; type < 5; ++type)
            for (int op : {0, 1})
                QTest::addRow("type %d %s, %s", type, op ? "<>" : "=", z)
                    << true << op << type << "" << "" << "" << zeros;
        QTest::addRow("office, %s", z) << false << 0 << 0 << "УХ" << "" << "" << zeros;
        QTest::addRow("office with a quote, %s", z) << false << 0 << 0 << "О'К" << "" << "" << zeros;
        QTest::addRow("article, %s", z) << false << 0 << 0 << "" << "A" << "" << zeros;
        QTest::addRow("article with a quote, %s", z) << false << 0 << 0 << "" << "C'" << "" << zeros;
        QTest::addRow("name, %s", z) << false << 0 << 0 << "" << "" << "СТЕКЛ" << zeros;
        QTest::addRow("name with a quote, %s", z) << true << 1 << 0 << "" << "" << "'М'" << zeros;
        QTest::addRow("article and name, %s", z) << false << 0 << 0 << "" << "A" << "СТЕКЛ" << zeros;
        QTest::addRow("all boxes and a type, %s", z)
            << true << 0 << 0 << "Б" << "1" << "О" << zeros;
        QTest::addRow("nothing matches, %s", z) << true << 0 << 1 << "СКЛ" << "" << "" << zeros;
    }
}

void TestOfficeBalKept::rowsOfTheStatement()
{
    QFETCH(bool, condition);
    QFETCH(int, op);
    QFETCH(int, type);
    QFETCH(QString, office);
    QFETCH(QString, article);
    QFETCH(QString, name);
    QFETCH(bool, zeros);
    test::DialogScript dialogs;
    set(condition, op, type, office, article, name, zeros);
    VERIFY_DIALOGS(dialogs);
    QVERIFY(!w_->KeptSql().isEmpty()); // the kept balance is what the grid reads
    QCOMPARE(shownRows(*w_), statementRows(*w_));
}

// Inserts, changes of each key and of the quantity, and deletes through SQL on the
// file: the triggers keep the balance in line whatever writes.
void TestOfficeBalKept::keptThroughEveryWrite()
{
    const QString file = data_->path("rashod.DB");
    const QStringList writes[] = {
        {doc(3, "шт", "1.75", "Склад"), doc(7, "новый", "2", "Новый офис")},
        {"UPDATE rashod SET Kolvo = Kolvo + 1 WHERE Nomen_id = 1"},
        {"UPDATE rashod SET Office = 'Ухта' WHERE Office = 'Склад' AND Nomen_id = 4"},
        {"UPDATE rashod SET Typ = 'о''к' WHERE Typ IS NULL"},
        {"UPDATE rashod SET Nomen_id = 2 WHERE Nomen_id = 5"},
        {"UPDATE rashod SET Kolvo = NULL WHERE Nomen_id = 3 AND Office = 'Ухта'"},
        {"DELETE FROM rashod WHERE Office = 'Новый офис'", "DELETE FROM rashod WHERE Office = ''"},
    };
    for (const QStringList& w : writes) {
        db::Database::instance().closeAll();
        support::mustExec(file, w);
        QCOMPARE(keptMismatches(data_->path()), 0);
    }
    // The office whose documents all went has no row left.
    QCOMPARE(support::readFromFile(file, "SELECT count(*) FROM office_bal WHERE Office = ''"),
             QVariant(0.0));
    test::DialogScript dialogs;
    for (bool condition : {false, true}) {
        set(condition, 1, 1, "", "", "", false);
        QCOMPARE(shownRows(*w_), statementRows(*w_));
    }
    VERIFY_DIALOGS(dialogs);
}

void TestOfficeBalKept::madeForADirectoryWithoutIt()
{
    if (support::onServer())
        QSKIP("a table file made before the kept balance");
    db::Database::instance().closeAll();
    const QString file = data_->path("rashod.DB");
    support::mustExec(file, {"DROP TRIGGER office_bal_insert", "DROP TRIGGER office_bal_delete",
                             "DROP TRIGGER office_bal_update", "DROP TABLE office_bal",
                             "DROP INDEX rashod_typ"});
    support::mustExec(data_->path("nomen.DB"), {"DROP INDEX nomen_artikul_name"});
    support::mustExec(file, {doc(3, "шт", "3", "Склад")});
    test::DialogScript dialogs;
    set(false, 0, 0, "", "", "", true);
    VERIFY_DIALOGS(dialogs); // made quietly when the table was opened
    QVERIFY(!w_->KeptSql().isEmpty());
    QCOMPARE(keptMismatches(data_->path()), 0);
    QCOMPARE(shownRows(*w_), statementRows(*w_));
    db::Database::instance().closeAll();
    support::mustExec(file, {"DELETE FROM rashod WHERE Nomen_id = 3"});
    QCOMPARE(keptMismatches(data_->path()), 0); // its triggers came with it
    // Half of it (a trigger lost) is made again whole.
    support::mustExec(file, {"DROP TRIGGER office_bal_delete"});
    w_->N_update->trigger();
    db::Database::instance().closeAll();
    support::mustExec(file, {"DELETE FROM rashod WHERE Nomen_id = 4"});
    QCOMPARE(keptMismatches(data_->path()), 0);
}

// Writes that went past the triggers are undone by the recount of the items listed,
// whichever part of a combination they moved (a whole recount also puts right an
// item it did not list).
void TestOfficeBalKept::recountPutsItRight_data()
{
    QTest::addColumn<QStringList>("drift");
    QTest::addRow("quantities, a combination lost")
        << QStringList{"UPDATE office_bal SET Kolvo = Kolvo + 100 WHERE Nomen_id IN (1, 2)",
                       "DELETE FROM office_bal WHERE Nomen_id = 6"};
    QTest::addRow("a combination in another office")
        << QStringList{"UPDATE office_bal SET Office = 'Другой' WHERE Nomen_id = 1 AND Office = 'Ухта'"};
    QTest::addRow("a combination of another type")
        << QStringList{"UPDATE office_bal SET Typ = 'списание' WHERE Nomen_id = 1 AND Office = 'Бухгалтерия'"};
    QTest::addRow("a quantity moved between offices of one item")
        << QStringList{"UPDATE office_bal SET Kolvo = Kolvo + 5 WHERE Nomen_id = 1 AND Office = 'Ухта'",
                       "UPDATE office_bal SET Kolvo = Kolvo - 5 WHERE Nomen_id = 1 AND Office = 'Бухгалтерия'"};
    QTest::addRow("documents counted in another combination")
        << QStringList{"UPDATE office_bal SET Docs = Docs + 1, Counted = Counted + 1 WHERE Nomen_id = 2 "
                       "AND Office = 'Бухгалтерия' AND Typ = 'шт'",
                       "UPDATE office_bal SET Docs = Docs - 1, Counted = Counted - 1 WHERE Nomen_id = 2 "
                       "AND Office = 'Склад'"};
    QTest::addRow("a balance of an item without documents, not listed")
        << QStringList{"INSERT INTO office_bal (Office, Nomen_id, Typ, Kolvo, Docs, Counted) "
                       "VALUES ('Склад', 7, 'шт', 3, 1, 1)"};
}

void TestOfficeBalKept::recountPutsItRight()
{
    QFETCH(QStringList, drift);
    db::Database::instance().closeAll();
    support::mustExec(data_->path("rashod.DB"), drift);
    QVERIFY(keptMismatches(data_->path()) > 0);
    db::Query list;
    list.setSql({"select id, ostatok from nomen where id <= 6 order by id"});
    list.open();
    const store::RecountResult r = store::RecountStock(list);
    QCOMPARE(int(r.outcome), int(store::RecountResult::Outcome::Done));
    list.close();
    db::Database::instance().closeAll();
    QCOMPARE(keptMismatches(data_->path()), 0);
}

QTEST_MAIN(TestOfficeBalKept)
#include "test_office_bal_kept.moc"

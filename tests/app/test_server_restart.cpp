// The program on a server that restarts while it sits idle (an overnight upgrade):
// the next command opens every connection again (the main one, the list's reading
// one, the change feed's) and says so; an open editor keeps what was typed and
// stores it once. On a cluster of the test's own, restarted by pg_ctl.
#include "app/startup.h"
#include "issues/rashodniki5.h"
#include "platform/db/changes.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/locale.h"
#include "receipts/prih_edit.h"
#include "store/tables.h"
#include "support/datadir.h"
#include "support/dialog_script.h"
#include "support/keys.h"
#include "support/modal_script.h"
#include "support/pg_cluster.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using test::DialogScript;
using test::ModalScript;

namespace {

QString other(const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
             QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
             support::serverDatabase(), QStringLiteral("-c"), sql});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<error> ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TestServerRestart : public QObject {
    Q_OBJECT
    std::unique_ptr<support::PgCluster> cluster_;
    std::unique_ptr<support::DataDir> data_;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void restartWhileIdle();
};

void TestServerRestart::initTestCase()
{
    if (!support::onServer())
        QSKIP("the server variant only");
    cluster_ = std::make_unique<support::PgCluster>();
    QVERIFY2(cluster_->ok(), qPrintable(cluster_->error()));
    qputenv("MERVANO_TEST_PG", cluster_->conninfo().toUtf8());
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    data_ = std::make_unique<support::DataDir>();
    data_->writeCp1251(QStringLiteral("offices.txt"), QStringLiteral("ОФИС1\r\n"));
    DialogScript quiet;
    CreateForms();
    VERIFY_DIALOGS(quiet);
}

void TestServerRestart::cleanupTestCase()
{
    if (!cluster_)
        return;
    DestroyForms();
    db::Database::instance().closeAll();
    data_.reset();
    cluster_.reset();
}

void TestServerRestart::restartWhileIdle()
{
    const QString made = other(QStringLiteral(
        "INSERT INTO nomen (id, artikul, name, ostatok) VALUES (1, 'A1', 'стекло', 7);"
        " INSERT INTO prihod (id, nomen_id, daypr, kolvo) VALUES (1, 1, '2025-03-01', 10);"
        " INSERT INTO rashod (nomen_id, typ, dayr, kolvo, office, otchet)"
        "   SELECT 1, 'шт', '2025-03-02', 3, 'ОФИС1', 'РАСХОД' FROM generate_series(1, 1)"));
    QVERIFY2(!made.startsWith(QLatin1String("<error>")), qPrintable(made));

    // The issue list on the reading connection, the change feed listening.
    DialogScript dialogs;
    Form_rashodniki->show();
    Form_rashodniki->N_updateClick();
    db::Query* list = Form_rashodniki->Query1;
    QVERIFY(list->isActive());
    QCOMPARE(list->recordCount(), 1);
    db::ChangeFeed& feed = db::ChangeFeed::instance();
    feed.setIntervals(1000000, 0);
    QVERIFY(feed.running());

    // An editor open while the server restarts keeps the typed quantity and stores it.
    db::Table* t = F_prihod_edit->Table1;
    t->open();
    QVERIFY(t->locate(1));
    ModalScript modal;
    bool closed = false;
    modal.on(F_prihod_edit, [&](TF_prihod_edit* ed) {
        ed->DBEdit4->setFocus();
        ed->DBEdit4->selectAll();
        QTest::keyClick(ed->DBEdit4, Qt::Key_Delete);
        test::typeText(ed->DBEdit4, QStringLiteral("12"));
        QVERIFY2(cluster_->restart(), qPrintable(cluster_->error()));
        ed->Button1->click();
        closed = !ed->isVisible();
        if (!closed)
            ed->Button2->click();
    });
    F_prihod_edit->Button_select_nomen->setEnabled(false);
    F_prihod_edit->showToEdit();
    F_prihod_edit->Button_select_nomen->setEnabled(true);
    VERIFY_MODAL(modal);
    QVERIFY(closed);
    QCOMPARE(other(QStringLiteral(
                 "SELECT ostatok || ' ' || (SELECT kolvo FROM prihod WHERE id=1) FROM nomen")),
             QStringLiteral("9 12"));
    QCOMPARE(dialogs.messages().size(), 1);
    QVERIFY2(dialogs.messages().first().contains(QStringLiteral("потеряна и восстановлена")),
             qPrintable(dialogs.messages().first()));
    QVERIFY2(dialogs.messages().first().contains(db::Database::instance().serverPlace()),
             qPrintable(dialogs.messages().first()));

    // Restarted again with nothing open: the list's refresh reads on new connections.
    QVERIFY2(cluster_->restart(), qPrintable(cluster_->error()));
    QCOMPARE(other(QStringLiteral("INSERT INTO rashod (nomen_id, typ, dayr, kolvo, office, otchet)"
                                  " VALUES (1, 'шт', '2025-03-03', 1, 'ОФИС1', 'РАСХОД')")),
             QString());
    Form_rashodniki->N_updateClick();
    QVERIFY(list->isActive());
    QCOMPARE(list->recordCount(), 2);
    QCOMPARE(dialogs.messages().size(), 2);
    QVERIFY2(dialogs.messages().last().contains(QStringLiteral("потеряна и восстановлена")),
             qPrintable(dialogs.messages().last()));

    // The feed listens on the new connection: another copy's change arrives.
    feed.poll();
    QSignalSpy changed(&feed, &db::ChangeFeed::changed);
    QCOMPARE(other(QStringLiteral("UPDATE nomen SET name = 'окно' WHERE id = 1")), QString());
    QTRY_VERIFY_WITH_TIMEOUT((feed.poll(), changed.size() == 1), 10000);
    QCOMPARE(changed.first().first().toStringList(), QStringList{QStringLiteral("nomen")});
    Form_rashodniki->hide();
    VERIFY_DIALOGS(dialogs);
}

QTEST_MAIN(TestServerRestart)
#include "test_server_restart.moc"

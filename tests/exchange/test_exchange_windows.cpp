// The exports and imports from the menus of the windows that offer them: every
// menu item writes its own new workbook, and an import refreshes its list.
#include "support/datadir.h"
#include "app/startup.h"
#include "balances/office_bal.h"
#include "catalogue/nomen.h"
#include "exchange/export.h"
#include "issues/rashodniki5.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/spreadsheet/application.h"
#include "platform/spreadsheet/desktop.h"
#include "platform/spreadsheet/workbook_reader.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/locale.h"
#include "receipts/prihodniki.h"
#include "support/dialog_script.h"

#include <QAction>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QProgressDialog>
#include <QFontMetrics>
#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

// Drives the real windows through their menu actions and checks the workbooks they write, the
// messages they show and the lists they leave. Setup fills temporary tables with one item, one
// receipt and one issue, then creates the forms, which every menu test shares. A replaced desktop
// opener records each exported path in place of showing the file, and a dialog script answers the
// questions and keeps the messages. Rows added by one test stay for the next, so counts are either
// taken just before an action or rely on what setup stored.
class TestExchangeWindows : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Paths handed to the desktop opener, in the order the exports ran. A test clears it before
    // triggering, so that index 0 is its own first export.
    QStringList shown_;

    // The texts of row `row`, columns 1 to `cols`, of a workbook.
    static QStringList rowOf(const QString& file, int row, int cols)
    {
        // Rows and columns count from 1, and row 1 holds the headings. Numbers come back as plain
        // text with a point whatever the default locale, so 2.5 reads "2.5".
        const sheet::SheetData s = sheet::readWorkbook(file);
        QStringList out;
        for (int c = 1; c <= cols; ++c)
            out << s.value(row, c).toString();
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // The home and settings paths move into the temporary directory before any form exists, so
        // code that looks them up there does not touch the user's own.
        qputenv("HOME", QFile::encodeName(dir_.filePath("home")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.filePath("home/.config")));
        QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
        const QString data = dir_.filePath("data");
        QVERIFY(QDir().mkpath(data));
        QCOMPARE(support::makeTables(data, store::schema().tableNames()), QString());
        // These three rows are the source of the values expected later: item 1 is "A1", its
        // receipt is 2.5 and its issue to ОФИС1 is 4.
        QCOMPARE(
            support::execOnFile(
                QDir(data).filePath("nomen.DB"),
                {"INSERT INTO nomen (Id, Artikul, Name, Ostatok) VALUES (1, 'A1', 'стекло', 10)"}),
            QString());
        QCOMPARE(support::execOnFile(QDir(data).filePath("prihod.DB"),
                                 {"INSERT INTO prihod (Nomen_id, DayPR, Kolvo, Ot) VALUES (1, "
                                  "'2003-08-05', 2.5, 'П')"}),
                 QString());
        QCOMPARE(
            support::execOnFile(QDir(data).filePath("rashod.DB"),
                            {"INSERT INTO rashod (Id, Nomen_id, Typ, DayR, Kolvo, Office, Otchet) "
                             "VALUES (1, 1, 'шт', '2003-08-01', 4, 'ОФИС1', 'РАСХОД')"}),
            QString());
        QVERIFY(QDir::setCurrent(data));
        // The directory has to be set before CreateForms, since the windows work on its tables.
        db::Database::instance().setDirectory(data);
        sheet::setDesktopOpener([this](const QString& f) {
            // Returning false reports that nothing displayed the file, which makes the export name
            // the saved path in a message.
            shown_ << f;
            return false;
        });
        test::DialogScript dialogs;
        CreateForms();
        VERIFY_DIALOGS(dialogs);
    }

    void cleanupTestCase()
    {
        // The windows go first because their queries use the connections that closeAll ends.
        DestroyForms();
        db::Database::instance().closeAll();
    }

    void everyExportMenuItemWritesItsSheet()
    {
        test::DialogScript dialogs;
        // Each list is read afresh before its export, and the paths are cleared only after that.
        Form_nomen->n_updateClick();
        Form_prihod->N_updateClick();
        Form_rashodniki->N_updateClick();
        Form_office_bal->N_updateClick();
        shown_.clear();
        // The trigger order fixes the indexes used below: 0 items, 1 receipts, 2 and 3 the two
        // exports of the issue list, 4 office balances.
        Form_nomen->N_excel->trigger();
        Form_prihod->Excel1->trigger();
        Form_rashodniki->Excel1->trigger();
        Form_rashodniki->Excell1->trigger();
        Form_office_bal->Excell1->trigger();
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(shown_.size(), 5);
        // Five distinct paths show that no export reused the file of another.
        QCOMPARE(QSet<QString>(shown_.begin(), shown_.end()).size(), 5);
        // Nothing showed them: each export says where its file went.
        QCOMPARE(dialogs.messages().size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(QFileInfo(shown_[i]).absolutePath(), exchange::exportFolder());
            QVERIFY2(dialogs.messages()[i].endsWith("Книга сохранена в файл:\n"
                                                    + QDir::toNativeSeparators(shown_[i])),
                     qPrintable(dialogs.messages()[i]));
        }
        // Row 1 checks headings, row 2 the first record. The 2.5 in the receipts and the 4 in the
        // office balances are the quantities stored in setup.
        QCOMPARE(rowOf(shown_[0], 1, 3), (QStringList{"Id", "категория", "артикул"}));
        QCOMPARE(rowOf(shown_[1], 2, 4), (QStringList{"1", "A1", "стекло", "2.5"}));
        QCOMPARE(rowOf(shown_[2], 1, 2), (QStringList{"id", "артикул"}));
        QCOMPARE(rowOf(shown_[3], 1, 2), (QStringList{"Id", "Nomen_id"}));
        QCOMPARE(rowOf(shown_[4], 2, 4), (QStringList{"ОФИС1", "A1", "стекло", "4"}));
    }

    void importsRefreshTheirLists()
    {
        const QString docs = dir_.filePath("docs.xlsx");
        {
            // The inner block finishes and releases the workbook before the import opens it.
            sheet::Application excel;
            excel.addWorkbook(docs);
            excel.addSheet();
            excel.setValue(1, 1, QStringLiteral("Id"));
            // "ADD" in the Id column asks for a new document instead of naming a stored one. It
            // refers to item 1, which exists; the sixth cell stays empty.
            const QVariantList row{QStringLiteral("ADD"),
                                   1.0,
                                   QStringLiteral("шт"),
                                   QDate(2003, 9, 1),
                                   3.0,
                                   QVariant(),
                                   QStringLiteral("ОФИС2"),
                                   QStringLiteral("РАСХОД")};
            for (int c = 0; c < row.size(); ++c)
                excel.setValue(2, c + 1, row[c]);
            excel.release();
        }
        Form_rashodniki->N_updateClick();
        const int before = Form_rashodniki->Query1->recordCount();
        test::DialogScript dialogs;
        // The answers are queued first because trigger() runs the whole import, dialogs included,
        // before it returns.
        dialogs.answer(ui::dlg::Ok).file(docs).answer(ui::dlg::Ok);
        Form_rashodniki->load_from_Excel->trigger();
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(dialogs.messages(),
                 QStringList{"Готово!\nОбновлено записей: 0\nЗаписей без изменений: 0\n"
                             "Добавлено записей: 1\nПропущено строк с Id, которого нет в Базе: 0"});
        // No update click comes between the import and this count, so the extra row proves that
        // the import itself refreshed the list.
        QCOMPARE(Form_rashodniki->Query1->recordCount(), before + 1);

        const QString items = dir_.filePath("items.xlsx");
        {
            sheet::Application excel;
            excel.addWorkbook(items);
            excel.addSheet();
            excel.setValue(1, 1, QStringLiteral("Id"));
            // The marker is in lower case here and must work as well. Column 2 is left blank; the
            // article and the name go in columns 3 and 4.
            excel.setValue(2, 1, QStringLiteral("add"));
            excel.setValue(2, 3, QStringLiteral("Б7"));
            excel.setValue(2, 4, QStringLiteral("клей"));
            excel.release();
        }
        Form_nomen->n_updateClick();
        const int items0 = Form_nomen->Query1->recordCount();
        // Clearing drops the messages of the first import, so at(0) below belongs to this one.
        dialogs.clear();
        dialogs.answer(ui::dlg::Ok).file(items).answer(ui::dlg::Ok);
        Form_nomen->N_load_excel->trigger();
        VERIFY_DIALOGS(dialogs);
        QVERIFY(dialogs.messages().at(0).startsWith("Готово!\nОбновлено записей: 0\n"));
        QCOMPARE(Form_nomen->Query1->recordCount(), items0 + 1);
    }

    // A long export's window shows how far it has come out of how many rows, and
    // is wide enough for its whole title.
    void showsTheProgressOfALongExport()
    {
        // The first argument supplies the total, the second the delay before the window appears.
        // With 0 the first call already shows it.
        exchange::ExportProgress progress([] { return 250000; }, 0);
        progress(46000);
        QProgressDialog* w = progress.window();
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QCOMPARE(w->labelText(), QStringLiteral("Записано строк: 46\u00A0000 из 250\u00A0000"));
        QCOMPARE(w->maximum(), 250000);
        QCOMPARE(w->value(), 46000);
        QCOMPARE(w->windowTitle(), QStringLiteral("Выгрузка в Excel"));
        const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
        QVERIFY(w->width() >= title.horizontalAdvance(w->windowTitle())
                                  + exchange::ExportProgress::kTitleBarReserve);
        // A QProgressDialog by default resets and hides on reaching its maximum, so the last call
        // is the case that could close the window too early.
        progress(250000);
        QCOMPARE(w->labelText(), QStringLiteral("Записано строк: 250\u00A0000 из 250\u00A0000"));
        QVERIFY(w->isVisible()); // the export closes it, not the last row

        // Before its moment the window does not show.
        exchange::ExportProgress quick([] { return 10; }, 60000);
        quick(5);
        QVERIFY(!quick.window());
    }

    // The receipt list's "в Excel" reads its rows beside the list: the grid and the
    // notes box do not follow each row written, yet the list ends on its last row
    // with that row's notes shown, as when the export walked the list.
    void receiptExportLeavesTheListOnItsLastRow()
    {
        // More rows than one page of the list's query holds.
        QCOMPARE(support::execOnFile(
                     QDir(db::Database::instance().directory()).filePath("prihod.DB"),
                     {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                      "300) INSERT INTO prihod (Nomen_id, DayPR, Kolvo, Ot, Notes) SELECT 1, "
                      "'2003-09-01', i, 'П', 'прим ' || i FROM n"}),
                 QString());
        TForm_prihod* w = Form_prihod;
        w->CheckBox1->setChecked(false);
        w->N_updateClick();
        // The timer is stopped before the spy is attached, so that nothing it runs can add to the
        // counted moves.
        w->Timer1->stop();
        const int rows = w->Query1->recordCount();
        // The 300 receipts just inserted plus the one from setup.
        QCOMPARE(rows, 301);
        // Record numbers start at 0. Starting on the first row makes the move to the last one,
        // 300, observable.
        QCOMPARE(w->Query1->recNo(), 0);

        // Attached after the refresh, so only signals raised by the export are counted.
        QSignalSpy moved(w->Query1, &db::Query::currentChanged);
        test::DialogScript dialogs;
        shown_.clear();
        w->Excel1->trigger();
        VERIFY_DIALOGS(dialogs);
        QCOMPARE(shown_.size(), 1);
        const sheet::SheetData sheet = sheet::readWorkbook(shown_[0]);
        // The heading takes row 1, so 301 records end in row 302 and row 303 must be empty.
        QVERIFY(sheet.value(rows + 1, 1).isValid());
        QVERIFY(!sheet.value(rows + 2, 1).isValid());

        QCOMPARE(moved.count(), 1); // once, straight to the last row
        QCOMPARE(w->Query1->recNo(), rows - 1);
        QVERIFY(w->Query1->eof());
        QCOMPARE(w->DBGrid1->currentIndex().row(), rows - 1);
        const QString lastNotes = sheet.value(rows + 1, 7).toString();
        // The receipt from setup has no notes. This check makes sure the last row is an added one,
        // so the comparison with the notes box is not between two empty texts.
        QVERIFY(lastNotes.startsWith("прим "));
        QCOMPARE(w->DBMemo1->toPlainText(), lastNotes);
    }
};

QTEST_MAIN(TestExchangeWindows)
#include "test_exchange_windows.moc"

// Runs one document command of the real windows over and over on a data directory,
// offscreen, with every question and editor answered by script, until it is killed
// or has run LOOPS times. The kill test sends SIGKILL at a random moment and then
// checks the tables from outside. Prints "ready" once the windows are up.
// Usage: kill_driver DATA_DIR COMMAND [LOOPS]
#include "app/startup.h"
#include "catalogue/group_ops.h"
#include "catalogue/nomen.h"
#include "exchange/export.h"
#include "exchange/import.h"
#include "issues/issue_commands.h"
#include "issues/rashodEdit.h"
#include "issues/rashodniki5.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/spreadsheet/desktop.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/locale.h"
#include "receipts/prih_edit.h"
#include "receipts/prihodniki.h"
#include "receipts/receipt_commands.h"
#include "store/tables.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QRandomGenerator>

#include <cstdio>
#include <functional>
#include <map>
#include <utility>

namespace {

QRandomGenerator rng(12345);
QString gImportFile;
QString gOtherImportFile; // the import's other workbook: the two alternate

double randomQty()
{
    return 1 + rng.bounded(400) / 100.0; // 1 to 4.99, two decimals
}

// Makes a random row of a list current; false when the list is empty.
bool pickRow(db::Query* q)
{
    if (!q->isActive() || q->recordCount() == 0)
        return false;
    return q->moveTo(int(rng.bounded(quint32(q->recordCount()))));
}

// Whatever window is shown modally: the item picker takes its current row, the
// editors get a quantity (and an office) and store by their button.
void answerWindow(ui::Form* f)
{
    if (f == Form_nomen) {
        pickRow(Form_nomen->Query1);
        Form_nomen->Button_ok->click();
    } else if (f == F_prihod_edit) {
        db::Table& t = *F_prihod_edit->Table1;
        t.edit();
        t.setFloat(QStringLiteral("Kolvo"), randomQty());
        F_prihod_edit->Button1->click();
    } else if (f == Form_rashod_edit) {
        db::Table& t = *Form_rashod_edit->Table1;
        t.edit();
        t.setFloat(QStringLiteral("Kolvo"), randomQty());
        if (t.isNull(QStringLiteral("Office")))
            t.setString(QStringLiteral("Office"), QStringLiteral("Офис1"));
        Form_rashod_edit->Button_zapisat->click();
    }
    if (f->isVisible())
        f->close();
}

ui::dlg::Answer answerDialog(const ui::dlg::Request& r)
{
    using ui::dlg::Kind;
    ui::dlg::Answer a;
    switch (r.kind) {
    case Kind::Question:
        // The repeat questions of the add commands end the command; the driver
        // starts it again.
        a.button = r.text.startsWith(QStringLiteral("Добавить")) ? ui::dlg::Cancel
                   : (r.buttons & ui::dlg::Yes)                   ? ui::dlg::Yes
                                                                  : ui::dlg::Ok;
        break;
    case Kind::Input:
        a.text = QString::number(rng.bounded(1, 9));
        break;
    case Kind::Message:
        std::fprintf(stderr, "kill_driver: message: %s\n", qPrintable(r.text));
        break;
    default:
        a.text = gImportFile; // the workbook of the import
        break;
    }
    return a;
}

void refreshItems()
{
    Form_nomen->Query1->close();
    Form_nomen->Query1->open();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: kill_driver DATA_DIR COMMAND [LOOPS]\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString command = QString::fromLocal8Bit(argv[2]);
    const long loops = argc > 3 ? atol(argv[3]) : 0; // 0: until killed
    QLocale::setDefault(ui::programLocale(QLocale(QLocale::Russian, QLocale::Russia)));
    QDir::setCurrent(dir);
    store::declareTables();
    db::Database::instance().setDirectory(dir);
    ui::dlg::setSeam(answerDialog);
    ui::setModalSeam(answerWindow);
    sheet::setDesktopOpener([](const QString&) { return false; });

    const std::map<QString, std::function<void()>> commands = {
        {QStringLiteral("add-receipt"), [] { AddReceipts(*Form_prihod); }},
        {QStringLiteral("edit-receipt"),
         [] {
             if (pickRow(Form_prihod->Query1))
                 EditReceipt(*Form_prihod);
         }},
        {QStringLiteral("delete-receipt"),
         [] {
             if (pickRow(Form_prihod->Query1))
                 DeleteReceipt(*Form_prihod);
         }},
        {QStringLiteral("add-issue"), [] { issues::AddIssues(Form_rashodniki); }},
        {QStringLiteral("edit-issue"),
         [] {
             if (pickRow(Form_rashodniki->Query1))
                 issues::EditDocument(Form_rashodniki);
         }},
        {QStringLiteral("delete-issue"),
         [] {
             if (pickRow(Form_rashodniki->Query1))
                 issues::DeleteDocument(Form_rashodniki, true);
         }},
        {QStringLiteral("group-min-stock"),
         [] { catalogue::GroupSetMinStock(*Form_nomen->Query1, refreshItems); }},
        {QStringLiteral("recount"),
         [] { catalogue::GroupRecountStock(*Form_nomen->Query1, Form_nomen, refreshItems); }},
        {QStringLiteral("import"),
         [] {
             exchange::importDocuments({});
             std::swap(gImportFile, gOtherImportFile);
         }},
    };
    const auto it = commands.find(command);
    if (it == commands.end()) {
        std::fprintf(stderr, "kill_driver: unknown command %s\n", argv[2]);
        return 2;
    }
    try {
        CreateForms();
        Form_prihod->N_updateClick();
        Form_rashodniki->N_updateClick();
        if (command == QStringLiteral("import")) {
            db::Query all;
            gImportFile = exchange::exportRashodTable(all);
            // A second workbook that differs in every row's notes, so that each
            // import writes every row: a row read back unchanged is not written.
            db::Database::instance().beforeWrite();
            db::Database::instance().execRaw(
                QStringLiteral("UPDATE rashod SET Notes = coalesce(Notes, '') || '*'"));
            gOtherImportFile = exchange::exportRashodTable(all);
            if (gImportFile.isEmpty() || gOtherImportFile.isEmpty()) {
                std::fprintf(stderr, "kill_driver: export failed\n");
                return 1;
            }
        }
    } catch (const db::Error& e) {
        std::fprintf(stderr, "kill_driver: %s\n", qPrintable(e.message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (long i = 0; loops == 0 || i < loops; ++i) {
        it->second();
        QCoreApplication::processEvents();
    }
    DestroyForms();
    return 0;
}

#include "app/startup.h"

#include "app/Unit_about.h"
#include "app/f1.h"
#include "backup/packerp.h"
#include "backup/select_dir.h"
#include "balances/office_bal.h"
#include "catalogue/nomen.h"
#include "catalogue/nomenEdit.h"
#include "catalogue/spisok_edit.h"
#include "issues/rashodEdit.h"
#include "issues/rashodniki5.h"
#include "platform/db/database.h"
#include "platform/db/operations.h"
#include "platform/process/dirlock.h"
#include "platform/process/os.h"
#include "platform/process/switchover.h"
#include "platform/ui/dialogs.h"
#include "receipts/prih_edit.h"
#include "receipts/prihodniki.h"
#include "reports/slips.h"
#include "reports/history_window.h"
#include "reports/item_card.h"
#include "reports/oborot.h"
#include "stocktaking/count_list.h"
#include "stocktaking/count_window.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

template <class T>
void create(T*& global)
{
    global = new T;
}

template <class T>
void destroy(T*& global)
{
    delete global;
    global = nullptr;
}

} // namespace

QString LockDataDirectory(const QString& dir, bool shared)
{
    return proc::lockDataDirectory(dir, shared);
}

RestoreOutcome FinishInterruptedRestore(const QString& dir)
{
    const proc::Recovery r = proc::recoverInterruptedSwitch(dir);
    // A killed backup into the data directory leaves its half archive folder.
    proc::removeStaleFolders(dir, QStringLiteral(".mervano-archive-"));
    return {r.kind == proc::Recovery::Failed, r.message};
}

QString CheckTables(const QString& dir)
{
    db::Database& db = db::Database::instance();
    QString problems = db.checkTables(dir);
    // A directory without its tables is most often the wrong one, or none made yet.
    if (!problems.isEmpty() && db::ops().lacksTableFiles(dir))
        problems += QStringLiteral(
            "\nНовую папку данных делает команда «mervano-init ПАПКА» (с --demo - с примером"
            " данных), а «mervano --desktop» открывает окно первого запуска: создать папку"
            " данных (пустую или с примером) или выбрать существующую.");
    return problems;
}

void StartTableChecks()
{
    // Called when the quick check ends and again if the whole check of the large
    // tables finds more: out-of-step indexes are rebuilt, and each finding is told
    // once (also on stderr, for scripts).
    auto tell = [told = std::make_shared<QStringList>()](const QString&) {
        db::Database& db = db::Database::instance();
        const QString rebuilt = db.rebuildDamagedIndexes();
        QStringList fresh;
        for (const QString& line : db.damageReport().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!told->contains(line))
                fresh << line;
        *told += fresh;
        for (const QString& text : {rebuilt, fresh.join(QLatin1Char('\n'))})
            if (!text.isEmpty()) {
                proc::os::print(stderr, (QStringLiteral("mervano: ") + text + u'\n').toUtf8());
                std::fflush(stderr);
            }
        if (!rebuilt.isEmpty())
            ui::dlg::showMessage(rebuilt);
        if (!fresh.isEmpty())
            ui::dlg::showError(fresh.join(QLatin1Char('\n')));
    };
    db::ops().startQuickCheck(tell, tell);
}

void CreateForms()
{
    try {
        create(Form1);
        create(Form_nomen);
        create(Form_nonenEdit);
        create(Form_spisok_edit);
        create(Form_prihod);
        create(F_prihod_edit);
        create(Form_rashodniki);
        create(Form_rashod_edit);
        create(Form_office_bal);
        create(Form_about);
        create(Form_packer);
        create(Form_select_dir);
        // Reports, after the windows they serve.
        create(Form_card);
        create(Form_oborot);
        create(Form_history);
        reports::installItemCard(Form_nomen);
        reports::installSlipMenus();
        reports::installOborot();
        // Stocktaking, beside the item list it starts from.
        create(Form_invent_start);
        create(Form_invents);
        create(Form_invent);
        stocktaking::installMenu(Form_nomen);
        reports::installHistory();
    } catch (...) {
        DestroyForms();
        throw;
    }
}

void DestroyForms()
{
    destroy(Form_invent);
    destroy(Form_invents);
    destroy(Form_invent_start);
    destroy(Form_history);
    destroy(Form_oborot);
    destroy(Form_card);
    destroy(Form_select_dir);
    destroy(Form_packer);
    destroy(Form_about);
    destroy(Form_office_bal);
    destroy(Form_rashod_edit);
    destroy(Form_rashodniki);
    destroy(F_prihod_edit);
    destroy(Form_prihod);
    destroy(Form_spisok_edit);
    destroy(Form_nonenEdit);
    destroy(Form_nomen);
    destroy(Form1);
}

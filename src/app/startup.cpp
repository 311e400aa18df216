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
#include "platform/process/dirlock.h"
#include "platform/process/switchover.h"
#include "platform/ui/dialogs.h"
#include "receipts/prih_edit.h"
#include "receipts/prihodniki.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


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

// The size a table file must have by its own header; -1 when the header does not
// say (or is not a table's header: the engine names that case).
qint64 headerFileSize(const QByteArray& h)
{
    if (h.size() < 100 || !h.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return -1;
    auto be = [&](int at, int n) {
        quint32 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | static_cast<quint8>(h[at + i]);
        return v;
    };
    const quint32 pageSize = be(16, 2) == 1 ? 65536u : be(16, 2);
    const quint32 pages = be(28, 4);
    // The page count in the header holds only while both change counters agree.
    if (pageSize < 512 || pages == 0 || be(24, 4) != be(92, 4))
        return -1;
    return qint64(pageSize) * pages;
}

} // namespace

QString LockDataDirectory(const QString& dir)
{
    return proc::lockDataDirectory(dir);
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
    QStringList problems;
    db::Database& db = db::Database::instance();
    for (const QString& t : db::Database::tableNames()) {
        const QString file = db::Database::fileName(t);
        const QString path = QDir(dir).filePath(file);
        QFile f(path);
        // A file cut short reads as a table until a missing page is reached; it is
        // told by its size before the engine opens it.
        if (QFileInfo::exists(path) && f.open(QIODevice::ReadOnly)) {
            const QByteArray header = f.read(100);
            const qint64 size = f.size();
            const qint64 expected = headerFileSize(header);
            if (size > 0 && !QByteArrayLiteral("SQLite format 3").startsWith(header.left(15))) {
                problems
                    << QStringLiteral("Файл \"%1\" не является таблицей базы данных").arg(file);
                continue;
            }
            if (size > 0 && size < 100) {
                problems << QStringLiteral("Файл \"%1\" обрезан: %2 байт вместо полной таблицы")
                                .arg(file)
                                .arg(size);
                continue;
            }
            if (expected > 0 && size < expected) {
                problems << QStringLiteral("Файл \"%1\" обрезан: %2 байт из %3")
                                .arg(file)
                                .arg(size)
                                .arg(expected);
                continue;
            }
        }
        const QString why = db.tableProblem(t);
        if (!why.isEmpty())
            problems << why;
    }
    if (!problems.isEmpty())
        db.closeAll();
    return problems.join(QLatin1Char('\n'));
}

void StartTableChecks()
{
    db::Database::instance().startQuickCheck([](const QString& damaged) {
        if (!damaged.isEmpty())
            ui::dlg::showError(damaged);
    });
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
    } catch (...) {
        DestroyForms();
        throw;
    }
}

void DestroyForms()
{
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

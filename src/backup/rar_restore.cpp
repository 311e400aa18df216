#include "backup/rar_restore.h"

#include "backup/packerp.h"
#include "backup/paradox_transfer.h"
#include "backup/select_dir.h"
#include "platform/db/database.h"
#include "platform/process/start.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>

namespace backup {

namespace {

// unrar's exit code for a wrong password.
constexpr int kBadPassword = 11;

QStringList tableFiles()
{
    QStringList files;
    for (const QString& t : db::Database::tableNames())
        files << db::Database::fileName(t);
    return files;
}

QString failed(const QString& why)
{
    return QStringLiteral("восстановление не удалось!\n") + why;
}

QString unrarFailure(const proc::RunResult& r)
{
    if (!r.started)
        return r.error;
    QString text = QString::fromUtf8(r.standardError).trimmed();
    if (text.isEmpty())
        text = QString::fromUtf8(r.standardOutput).trimmed().split(u'\n').last();
    if (r.exitCode == kBadPassword)
        return QStringLiteral("неверный пароль архива (%1)").arg(text);
    if (text.isEmpty())
        text = QStringLiteral("unrar завершился с кодом %1").arg(r.exitCode);
    return text;
}

} // namespace

bool isRarArchive(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadOnly) && f.read(6) == QByteArrayLiteral("Rar!\x1a\x07"))
        return true;
    return QFileInfo(path).suffix().compare(QLatin1String("rar"), Qt::CaseInsensitive) == 0;
}

Unrar findUnrar()
{
    Unrar u;
    for (const char* name : {"unrar-nonfree", "unrar"}) {
        const QString found = proc::findProgram(QLatin1String(name));
        if (found.isEmpty())
            continue;
        // Debian's "unrar" is a link through the alternatives to one or the other.
        if (QFileInfo(found).canonicalFilePath().endsWith(QLatin1String("/unrar-free"))) {
            u.freeOnly = true;
            continue;
        }
        u.program = found;
        u.freeOnly = false;
        return u;
    }
    return u;
}

QString noUnrarMessage(bool freeOnly)
{
    QString text;
    if (freeOnly)
        text = QStringLiteral("Установлена только программа unrar-free: она не открывает архивы "
                              "RAR с паролем (их заголовки зашифрованы).\n");
    else
        text = QStringLiteral("Старые архивы RAR открывает программа unrar, а на этом "
                              "компьютере её нет.\n");
    return text
           + QStringLiteral("Установите пакет «unrar» из раздела non-free Debian: администратор "
                            "добавляет non-free к строке источника в /etc/apt/sources.list, затем "
                            "выполняет «apt update» и «apt install unrar». После этого повторите "
                            "восстановление.");
}

void restoreRarArchive(TForm_packer* window, const QString& archive, const QString& password)
{
    const Unrar unrar = findUnrar();
    if (unrar.program.isEmpty()) {
        ui::dlg::showMessage(noUnrarMessage(unrar.freeOnly));
        return;
    }
    if (ui::dlg::ask(QStringLiteral("Архив ") + archive
                         + QStringLiteral("\n— старая резервная копия RAR с таблицами Paradox.\n"
                                          "Перенести её данные в новую (другую) директорию? "
                                          "Текущие данные не изменятся."),
                     ui::dlg::Icon::Question, ui::dlg::Yes | ui::dlg::No)
        != ui::dlg::Yes)
        return;
    if (Form_select_dir->showModal() != QDialog::Accepted)
        return;
    const QString dir = Form_select_dir->Label2->text();
    QStringList present;
    for (const QString& t : tableFiles())
        if (QFileInfo::exists(QDir(dir).filePath(t)))
            present << t;
    if (!present.isEmpty() || transfer::holdsAnyParadoxTable(dir, tableFiles())) {
        ui::dlg::showMessage(
            QStringLiteral("В директории %1 уже есть таблицы%2; они не перезаписываются. "
                           "Выберите другую директорию или создайте новую.")
                .arg(dir, present.isEmpty() ? QString()
                                            : QStringLiteral(" (%1)").arg(present.join(u", "))));
        return;
    }

    // The whole old directory comes out of the archive, the old program's files too;
    // only the tables and side files are taken from it, and it goes away at the end.
    QTemporaryDir stage(QDir(QDir::tempPath()).filePath(QStringLiteral("mervano-rar-XXXXXX")));
    if (!stage.isValid()) {
        ui::dlg::showMessage(failed(stage.errorString()));
        return;
    }
    window->setEnabled(false);
    proc::RunResult r;
    {
        ui::Hourglass busy;
        // "-p" with no value: unrar reads the password as a line from its standard
        // input, so it is in no argument list or environment.
        r = proc::runAndWait(unrar.program,
                             {QStringLiteral("x"), QStringLiteral("-p"), QStringLiteral("-y"),
                              QStringLiteral("-o+"), QStringLiteral("-c-"), QStringLiteral("--"),
                              archive, stage.path() + QLatin1Char('/')},
                             stage.path(), password.toUtf8() + '\n');
    }
    if (!r.ok()) {
        window->setEnabled(true);
        ui::dlg::showMessage(failed(unrarFailure(r)));
        return;
    }
    if (!transfer::holdsParadoxTables(stage.path(), tableFiles())) {
        window->setEnabled(true);
        ui::dlg::showMessage(failed(QStringLiteral("в архиве %1 нет таблиц Paradox (%2)")
                                        .arg(archive, tableFiles().join(u", "))));
        return;
    }
    transfer::Outcome o = transfer::convert(stage.path(), dir);
    window->setEnabled(true);
    // The staging folder is ours: the user knows the archive.
    const QString staged = QDir::toNativeSeparators(stage.path());
    if (!o.ok) {
        ui::dlg::showMessage(failed(o.error.replace(staged, archive)));
        return;
    }
    stage.remove();
    transfer::showReport(o.report.replace(staged, archive));

    if (ui::dlg::ask(QStringLiteral("запустим восстановленную программу? "),
                     ui::dlg::Icon::Question, ui::dlg::Yes | ui::dlg::No)
        == ui::dlg::Yes) {
        QString error;
        if (!StartProgramCommandLine(StartRestoredCommandLine(dir), dir, &error))
            ui::dlg::showMessage(QStringLiteral("не удалось запустить программу:\n") + error);
    }
    if (ui::dlg::ask(QStringLiteral("завершим работу текущей программы? "), ui::dlg::Icon::Question,
                     ui::dlg::Yes | ui::dlg::No)
        == ui::dlg::Yes) {
        window->closeWindow();
        endProgram();
    }
}

} // namespace backup

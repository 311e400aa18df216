#include "backup/paradox_transfer.h"

#include "platform/paradox/table_reader.h"
#include "platform/process/start.h"
#include "platform/ui/hourglass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace transfer {

namespace {

const char* const kInitProgram = "mervano-init";

bool isParadoxTable(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && paradox::looksLikeTable(f.read(0x60));
}

int paradoxTables(const QString& dir, const QStringList& tableFiles)
{
    const QDir d(dir);
    int n = 0;
    for (const QString& t : tableFiles) {
        const QString path = paradox::fileInDirectory(d.path(), t);
        n += !path.isEmpty() && isParadoxTable(path);
    }
    return n;
}

} // namespace

bool holdsParadoxTables(const QString& dir, const QStringList& tableFiles)
{
    return !tableFiles.isEmpty() && QFileInfo(dir).isDir()
           && paradoxTables(dir, tableFiles) == tableFiles.size();
}

bool holdsAnyParadoxTable(const QString& dir, const QStringList& tableFiles)
{
    return QFileInfo(dir).isDir() && paradoxTables(dir, tableFiles) > 0;
}

QString proposedDirectory(const QString& oldDir)
{
    const QFileInfo old(QDir::cleanPath(QFileInfo(oldDir).absoluteFilePath()));
    QString name = old.fileName();
    if (name.isEmpty())
        name = QStringLiteral("sklad");
    QString parent = old.absolutePath();
    if (!QFileInfo(parent).isWritable())
        parent = QDir::homePath();
    const QDir place(parent);
    const QString base = name + QStringLiteral("-mervano");
    QString candidate = place.filePath(base);
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = place.filePath(base + QStringLiteral("-%1").arg(n));
    return candidate;
}

Outcome convert(const QString& oldDir, const QString& newDir)
{
    Outcome o;
    const QString tool = proc::findProgram(QLatin1String(kInitProgram));
    if (tool.isEmpty()) {
        o.error = QStringLiteral("Не найдена программа %1 (ни рядом с программой, ни в PATH): "
                                 "данные перенести нельзя.")
                      .arg(QLatin1String(kInitProgram));
        return o;
    }
    proc::RunResult r;
    {
        ui::Hourglass busy;
        r = proc::runAndWait(tool, {newDir, QStringLiteral("--from-paradox"), oldDir}, QString(),
                             QByteArray());
    }
    if (r.ok()) {
        o.ok = true;
        o.report = QString::fromUtf8(r.standardOutput).trimmed();
        return o;
    }
    QString detail = QString::fromUtf8(r.standardError).trimmed();
    const QString prefix = QLatin1String(kInitProgram) + QStringLiteral(": ");
    detail.replace(prefix, QString());
    if (detail.isEmpty())
        detail = r.started ? QStringLiteral("код завершения %1").arg(r.exitCode) : r.error;
    o.error = detail;
    return o;
}

void showReport(const QString& report)
{
    TForm_paradox_report w(report);
    w.showModal();
}

} // namespace transfer

TForm_paradox_report::TForm_paradox_report(const QString& report, QWidget* parent)
    : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_paradox_report"));
    setWindowTitle(QStringLiteral("склад: перенос данных из таблиц Paradox"));
    setCloseOnEscape(true);
    const QString caption = QStringLiteral("Данные перенесены. Что перенесено и что проверено:");
    auto* label = ui::named(new QLabel(caption, this), "Label_report", caption);
    Memo_report = ui::named(new QPlainTextEdit(report, this), "Memo_report", caption);
    Memo_report->setReadOnly(true);
    Memo_report->setLineWrapMode(QPlainTextEdit::NoWrap);
    label->setBuddy(Memo_report);
    Button_ok =
        ui::named(new QPushButton(QStringLiteral("OK"), this), "Button_ok", QStringLiteral("OK"));
    Button_ok->setDefault(true);
    connect(Button_ok, &QPushButton::clicked, this, [this] { closeWindow(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(Memo_report, 1);
    layout->addWidget(Button_ok, 0, Qt::AlignRight);
    resize(720, 420);
}

#include "reports/print_out.h"

#include "platform/ui/dialogs.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>

namespace reports {

namespace {

void layOut(QPrinter& printer, const QString& title)
{
    printer.setDocName(title);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
}

// QTextDocument::print says nothing when the device refuses; a painter of our own does.
bool render(QPrinter& printer, const QString& html)
{
    QTextDocument doc;
    doc.setHtml(html);
    QPainter probe;
    if (!probe.begin(&printer))
        return false;
    probe.end();
    doc.print(&printer);
    return true;
}

} // namespace

QString writePdf(const QString& html, const QString& title, const QString& path)
{
    const QFileInfo info(path);
    if (!info.dir().exists())
        return QStringLiteral("нет папки %1").arg(info.absolutePath());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    layOut(printer, title);
    const bool existed = info.exists();
    if (!render(printer, html)) {
        if (!existed)
            QFile::remove(path);
        return QStringLiteral("не удалось записать файл %1").arg(path);
    }
    return {};
}

bool printHtml(QWidget* parent, const QString& title, const QString& html, PrintTarget target)
{
    if (target == PrintTarget::Pdf) {
        const QString path = ui::dlg::saveFileName(QStringLiteral("сохранить в PDF"), {},
                                                   QStringLiteral("PDF (*.pdf)"));
        if (path.isEmpty())
            return false;
        const QString problem = writePdf(html, title, path);
        if (!problem.isEmpty()) {
            ui::dlg::showError(problem);
            return false;
        }
        return true;
    }
    QPrinter printer(QPrinter::HighResolution);
    layOut(printer, title);
    if (target == PrintTarget::Preview) {
        QPrintPreviewDialog preview(&printer, parent);
        preview.setWindowTitle(title);
        bool failed = false;
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                         [&](QPrinter* p) { failed = !render(*p, html) || failed; });
        const bool printed = preview.exec() == QDialog::Accepted;
        if (failed)
            ui::dlg::showError(QStringLiteral("принтер не принял документ"));
        return printed && !failed;
    }
    QPrintDialog choose(&printer, parent);
    choose.setWindowTitle(title);
    if (choose.exec() != QDialog::Accepted)
        return false;
    if (!render(printer, html)) {
        ui::dlg::showError(QStringLiteral("принтер %1 не принял документ").arg(printer.printerName()));
        return false;
    }
    return true;
}

} // namespace reports

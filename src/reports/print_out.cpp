/*
 * Lays out HTML text on A4 pages and sends them to a PDF file, a print preview or a chosen
 * printer. The PDF path asks for a file name and writes without a print dialog; the other two set
 * up a printer, hand it to a dialog and render onto that same object. The dialogs go through one
 * replaceable hook, kept for the life of the process. The PDF writer returns its problem as text,
 * and the function that dispatches on the target shows it; a cancelled dialog gives false with no
 * message.
 */
#include "reports/print_out.h"

#include "platform/ui/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocument>

#include <cstdio>

namespace reports {

namespace {

PrintSeam& seam()
{
    // Created on first use and returned by reference, so the setter assigns to the same object
    // that run() tests.
    static PrintSeam s;
    return s;
}

bool headless()
{
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

// The seam, or the real dialog; nobody could answer one on a platform with no display.
int run(QDialog& dialog, QPrinter& printer)
{
    if (seam())
        return seam()(&dialog, &printer);
    if (headless()) {
        std::fprintf(stderr, "print dialog (answered as closed): %s\n",
                     qPrintable(dialog.windowTitle()));
        return QDialog::Rejected;
    }
    return dialog.exec();
}

// Must run before rendering, which takes its page size from the printer: 15 mm margins on a 210 by
// 297 mm sheet leave 180 by 267 mm for text.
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
    // The probe has to let go of the device first: a paint device takes one active painter at a
    // time, and print() starts its own.
    probe.end();
    doc.print(&printer);
    return true;
}

// Qt quietly turns a printer it does not know into a PDF device with no file.
QString refusal(const QPrinter& printer)
{
    // A PDF with a file name is tested first, because its failure has nothing to do with installed
    // printers.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        return QStringLiteral("не удалось записать файл %1: документ не напечатан")
            .arg(printer.outputFileName());
    if (QPrinterInfo::availablePrinterNames().isEmpty())
        return QStringLiteral("в системе нет ни одного принтера: документ не напечатан");
    return QStringLiteral("принтер «%1» не принял документ: документ не напечатан")
        .arg(printer.printerName());
}

} // namespace

void setPrintSeam(PrintSeam s) { seam() = std::move(s); }

QString writePdf(const QString& html, const QString& title, const QString& path)
{
    const QFileInfo info(path);
    if (!info.dir().exists())
        return QStringLiteral("нет папки %1").arg(info.absolutePath());
    if (info.isDir())
        return QStringLiteral("%1 — это папка, а не файл").arg(path);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    layOut(printer, title);
    // Noted before rendering, which may create the file: after a failure only a file that was not
    // there before is removed.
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
                                                   QStringLiteral("PDF (*.pdf)"),
                                                   title + QStringLiteral(".pdf"));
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
        // The preview paints on its own picture device first; only a refusal of the
        // printer itself counts.
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                         [&](QPrinter* p) { failed = !render(*p, html) || failed; });
        const bool printed = run(preview, printer) == QDialog::Accepted;
        if (printed && failed) {
            ui::dlg::showError(refusal(printer));
            return false;
        }
        return printed;
    }
    // The dialog changes this printer in place, so the render below goes to the user's choice.
    QPrintDialog choose(&printer, parent);
    choose.setWindowTitle(title);
    if (run(choose, printer) != QDialog::Accepted)
        return false;
    if (!render(printer, html)) {
        ui::dlg::showError(refusal(printer));
        return false;
    }
    return true;
}

} // namespace reports

#include "reports/print_out.h"

#include "exchange/export.h"
#include "platform/process/userdirs.h"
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
#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextDocument>
#include <QTextOption>

#include <cstdio>

namespace reports {

namespace {

const QString kNoPrinter = QStringLiteral("в системе нет ни одного принтера: документ не напечатан");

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

// Laid out and painted here rather than by QTextDocument::print, which adds 2 cm of
// its own on every side (a table then fills two thirds of the page) and lets a word
// break anywhere; its painter also says nothing when the device refuses.
bool render(QPrinter& printer, const QString& html)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(&printer);
    QTextOption wrap = doc.defaultTextOption();
    wrap.setWrapMode(QTextOption::WordWrap);
    doc.setDefaultTextOption(wrap);
    doc.setDocumentMargin(0);
    doc.setHtml(html);
    const qreal footer = 2 * QFontMetricsF(doc.defaultFont(), &printer).height();
    const QSizeF page(printer.width(), printer.height() - footer);
    doc.setPageSize(page);
    // A table whose longest words need more than the page's width is drawn smaller
    // to fit it, rather than cut at the right margin.
    qreal scale = 1;
    const qreal wide = doc.size().width();
    if (wide > page.width()) {
        scale = page.width() / wide;
        doc.setPageSize(QSizeF(wide, page.height() / scale));
    }
    const QSizeF view(doc.pageSize());
    const int pages = doc.pageCount();
    for (int i = 0; i < pages; ++i) {
        if (i > 0 && !printer.newPage())
            return false;
        painter.save();
        painter.scale(scale, scale);
        painter.translate(0, -i * view.height());
        doc.drawContents(&painter, QRectF(QPointF(0, i * view.height()), view));
        painter.restore();
        if (pages > 1) {
            painter.setFont(doc.defaultFont());
            painter.drawText(QRectF(0, page.height(), page.width(), footer),
                             Qt::AlignRight | Qt::AlignBottom,
                             QStringLiteral("лист %1 из %2").arg(i + 1).arg(pages));
        }
    }
    return painter.end();
}

// The name offered for a PDF: the title's, free in the export folder.
QString offeredPdf(const QString& folder, const QString& title)
{
    const QString base = fileNameOf(title);
    QString name = base + QStringLiteral(".pdf");
    for (int n = 2; n < 10000 && QFileInfo::exists(QDir(folder).filePath(name)); ++n)
        name = QStringLiteral("%1_%2.pdf").arg(base).arg(n);
    return name;
}

// Qt quietly turns a printer it does not know into a PDF device with no file.
QString refusal(const QPrinter& printer)
{
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        return QStringLiteral("не удалось записать файл %1: документ не напечатан")
            .arg(printer.outputFileName());
    if (QPrinterInfo::availablePrinterNames().isEmpty())
        return kNoPrinter;
    return QStringLiteral("принтер «%1» не принял документ: документ не напечатан")
        .arg(printer.printerName());
}

} // namespace

void setPrintSeam(PrintSeam s) { seam() = std::move(s); }

QString fileNameOf(const QString& title)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString name;
    for (const QChar c : title)
        name += c.unicode() < 0x20 || forbidden.contains(c) ? QChar(u'-') : c;
    name = name.left(120).trimmed();
    // A leading dot hides the file; a trailing one is dropped by some systems.
    while (name.startsWith(u'.') || name.endsWith(u'.'))
        name = (name.startsWith(u'.') ? name.mid(1) : name.chopped(1)).trimmed();
    return name.isEmpty() ? QStringLiteral("документ") : name;
}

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
        // Never the data directory: whatever is there goes into every backup.
        const QString folder = exchange::exportFolder();
        QDir().mkpath(folder);
        const QString path = ui::dlg::saveFileName(QStringLiteral("сохранить в PDF"), folder,
                                                   QStringLiteral("PDF (*.pdf)"),
                                                   offeredPdf(folder, title));
        if (path.isEmpty())
            return false;
        const QString problem = writePdf(html, title, path);
        if (!problem.isEmpty()) {
            ui::dlg::showError(problem);
            return false;
        }
        return true;
    }
    // Qt starts the printer at the system's default one.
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
    // Where the system's dialog cannot print without a printer it is not opened to
    // say nothing: the user learns why, and that the PDF command still works.
    if (proc::printDialogNeedsAPrinter() && QPrinterInfo::availablePrinterNames().isEmpty()) {
        ui::dlg::showError(kNoPrinter + QStringLiteral("; сохраните его в PDF"));
        return false;
    }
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

#pragma once

#include <QString>

class QWidget;

namespace reports {

// Where a printable page goes: the user looks first, picks a printer, or saves a PDF.
enum class PrintTarget { Preview, Printer, Pdf };

// Lays out an HTML page on A4 and writes it as a PDF file. Returns the reason in
// Russian when the file cannot be written, empty on success; nothing is left behind
// on failure.
QString writePdf(const QString& html, const QString& title, const QString& path);

// Sends an HTML page to the target; a PDF asks for its file name through the dialog
// seam. Failures are shown as a message; returns whether the page went out.
bool printHtml(QWidget* parent, const QString& title, const QString& html, PrintTarget target);

} // namespace reports

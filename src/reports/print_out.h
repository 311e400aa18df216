#pragma once

#include <QString>

#include <functional>

class QDialog;
class QPrinter;
class QWidget;

namespace reports {

// Where a printable page goes: the user looks first, picks a printer, or saves a PDF.
enum class PrintTarget { Preview, Printer, Pdf };

// Lays out an HTML page on A4 and writes it as a PDF file. Returns the reason in
// Russian when the file cannot be written, empty on success; nothing is left behind
// on failure.
QString writePdf(const QString& html, const QString& title, const QString& path);

// A file name made from a whole title: every character that a file name cannot hold
// (a slash of "№ 3/3" included) becomes a dash.
QString fileNameOf(const QString& title);

// Sends an HTML page to the target; a PDF asks for its file name through the dialog
// seam, offering the title's name in the export folder (a free one: "_2", "_3" … when
// taken). Failures are shown as a message; returns whether the page went out.
bool printHtml(QWidget* parent, const QString& title, const QString& html, PrintTarget target);

// Test seam for the print preview and the printer dialog: when set, each is handed
// to it, built and not shown, with the printer it works on; the seam acts on them
// (names a printer, asks the preview to print) and returns the dialog's result
// (QDialog::Accepted: printed). Without a seam, on a platform with no display the
// dialogs are not shown and count as cancelled. Pass nullptr to remove.
using PrintSeam = std::function<int(QDialog* dialog, QPrinter* printer)>;
void setPrintSeam(PrintSeam seam);

} // namespace reports

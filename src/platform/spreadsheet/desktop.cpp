#include "platform/spreadsheet/desktop.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace sheet {

namespace {

DesktopOpener& openerRef()
{
    static DesktopOpener opener;
    return opener;
}

} // namespace

void setDesktopOpener(DesktopOpener opener)
{
    openerRef() = std::move(opener);
}

bool showInDesktop(const QString& filePath)
{
    if (const DesktopOpener& opener = openerRef()) {
        DesktopOpener copy = opener;
        return copy(filePath);
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    // With no program for the file type the desktop answers false; nothing else happens.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(filePath));
}

} // namespace sheet

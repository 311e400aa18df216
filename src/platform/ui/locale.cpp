#include "platform/ui/locale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ui {

QLocale programLocale(const QLocale& system)
{
    QLocale loc = system.language() == QLocale::C ? QLocale(QLocale::Russian, QLocale::Russia)
                                                  : system;
    // Numbers are shown and read without group separators: "1234,5", never "1 234,5".
    loc.setNumberOptions(loc.numberOptions() | QLocale::OmitGroupSeparator
                         | QLocale::RejectGroupSeparator);
    return loc;
}

void applyLocaleRule() { QLocale::setDefault(programLocale(QLocale::system())); }

bool installQtTranslations(QCoreApplication& app)
{
    // The interface is Russian whatever the locale, so Qt's own texts are too.
    auto* tr = new QTranslator(&app);
    if (!tr->load(QStringLiteral("qtbase_ru"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete tr;
        return false;
    }
    app.installTranslator(tr);
    return true;
}

} // namespace ui

#include "platform/ui/locale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ui {

namespace {
// Texts of Qt's file dialogs that its Russian catalogue lacks (the file type column).
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        if (qstrcmp(source, "Folder") == 0 || qstrcmp(source, "File Folder") == 0)
            return QStringLiteral("Папка");
        if (qstrcmp(source, "Drive") == 0)
            return QStringLiteral("Диск");
        if (qstrcmp(source, "File") == 0)
            return QStringLiteral("Файл");
        if (qstrcmp(source, "%1 File") == 0)
            return QStringLiteral("Файл %1");
        if (qstrcmp(source, "Unknown") == 0)
            return QStringLiteral("Неизвестно");
        return {};
    }
};
} // namespace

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
    app.installTranslator(new MissingQtTexts(&app));
    return true;
}

} // namespace ui

#include "platform/ui/application.h"

#include "platform/db/error.h"
#include "platform/process/os.h"
#include "platform/ui/dialogs.h"

#include <exception>

namespace ui {

namespace {

int& withPlatformChoice(int& argc)
{
    proc::os::takePlatformChoice();
    return argc;
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(withPlatformChoice(argc), argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const db::Error& e) {
        dlg::showError(e.message());
    } catch (const std::exception& e) {
        dlg::showError(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

} // namespace ui

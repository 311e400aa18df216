#pragma once
#include <QApplication>

namespace ui {

// The program's application object. A failure that a command does not catch
// itself (an engine error out of a slot, an event handler or a model) ends that
// command only: it is shown by the general error handler and the program goes on,
// where it would otherwise end the process.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace ui

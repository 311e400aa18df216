#pragma once
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace archiver {

class Job;

// The small window the user watches: what is being done, the progress, and the
// outcome. While the job runs its button stops it.
class Window : public QWidget {
    Q_OBJECT
public:
    // `interactive`: a person can see the window, so a failure stays on screen
    // until it is acknowledged and a success is shown for a moment.
    Window(Job* job, bool interactive);

protected:
    void closeEvent(class QCloseEvent* e) override;

private:
    void onFinished(bool ok, const QString& message);

    Job* job_;
    bool interactive_;
    bool done_ = false;
    QLabel* what_;
    QProgressBar* bar_;
    QLabel* outcome_;
    QPushButton* button_;
};

} // namespace archiver

#pragma once
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace archiver {

class Job;

// The small window the user watches while the job runs: what is being done, the
// progress, and a button that stops it. It closes as soon as the job ends: the
// backup window that started the archiver tells the outcome, once.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(Job* job);

protected:
    void closeEvent(class QCloseEvent* e) override;

private:
    Job* job_;
    bool done_ = false;
    QLabel* what_;
    QProgressBar* bar_;
    QPushButton* button_;
};

} // namespace archiver

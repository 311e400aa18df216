/*
 * Shows one job's description, progress and outcome, and passes the user's wish to stop on to it.
 * The button and the close box both ask the job to cancel while it runs, and quit the application
 * afterwards. What separates the two phases is done_, set when the job reports its end.
 */
#include "window.h"

#include "job.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace archiver {

Window::Window(Job* job, bool interactive) : job_(job), interactive_(interactive)
{
    setWindowTitle(QStringLiteral("архиватор"));
    setObjectName(QStringLiteral("ArchiverWindow"));
    auto* layout = new QVBoxLayout(this);
    what_ = new QLabel(job->description(), this);
    what_->setWordWrap(true);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setAccessibleName(QStringLiteral("ход работы"));
    outcome_ = new QLabel(QStringLiteral("идёт работа..."), this);
    outcome_->setWordWrap(true);
    outcome_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    button_ = new QPushButton(QStringLiteral("прервать"), this);
    layout->addWidget(what_);
    layout->addWidget(bar_);
    layout->addWidget(outcome_);
    layout->addWidget(button_, 0, Qt::AlignRight);
    resize(420, 150);

    connect(job, &Job::progress, bar_, &QProgressBar::setValue);
    connect(job, &Job::finished, this, &Window::onFinished);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (done_)
            QCoreApplication::quit();
        else
            job_->cancel();
    });
}

void Window::onFinished(bool ok, const QString& message)
{
    done_ = true;
    outcome_->setText(ok ? QStringLiteral("Готово. ") + message
                         : QStringLiteral("ОШИБКА: ") + message);
    button_->setText(QStringLiteral("OK"));
    // Without a person to press the button, the event loop has to be ended here, or the process
    // would go on waiting.
    if (!interactive_)
        QCoreApplication::quit();
    else if (ok)
        QTimer::singleShot(1200, qApp, &QCoreApplication::quit);
}

void Window::closeEvent(QCloseEvent* e)
{
    if (done_) {
        QCoreApplication::quit();
        e->accept();
        return;
    }
    // Closing means stopping: the job cleans up what it had begun.
    job_->cancel();
    // The window stays open so that the job's finished signal can still show its outcome; a later
    // close takes the branch above.
    e->ignore();
}

} // namespace archiver

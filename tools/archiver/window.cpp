#include "window.h"

#include "job.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace archiver {

namespace {

// A long path has no blanks to wrap at: it may break after each separator.
QString wrappable(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    return out;
}

} // namespace

Window::Window(Job* job) : job_(job)
{
    setWindowTitle(QStringLiteral("архиватор"));
    setObjectName(QStringLiteral("ArchiverWindow"));
    auto* layout = new QVBoxLayout(this);
    what_ = new QLabel(wrappable(job->description()), this);
    what_->setWordWrap(true);
    what_->setAccessibleName(job->description());
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setAccessibleName(QStringLiteral("ход работы"));
    button_ = new QPushButton(QStringLiteral("прервать"), this);
    layout->addWidget(what_);
    layout->addWidget(bar_);
    layout->addWidget(button_, 0, Qt::AlignRight);
    setMinimumWidth(420);
    setMaximumWidth(640);

    connect(job, &Job::progress, bar_, &QProgressBar::setValue);
    connect(job, &Job::finished, this, [this] {
        done_ = true;
        QCoreApplication::quit();
    });
    connect(button_, &QPushButton::clicked, job_, &Job::cancel);
}

void Window::closeEvent(QCloseEvent* e)
{
    if (done_) {
        e->accept();
        return;
    }
    // Closing means stopping: the job cleans up what it had begun.
    job_->cancel();
    e->ignore();
}

} // namespace archiver

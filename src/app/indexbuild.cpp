#include "app/indexbuild.h"

#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/tablefile.h"
#include "store/tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>

namespace indexbuild {

namespace {

// About a twentieth of a second of work: the program's writes wait no longer.
constexpr int kRowsPerStep = 20000;

struct Pending {
    QString path;
    const db::TableDef* table;
};

class BuildWindow : public QWidget {
public:
    explicit BuildWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {}
    // Before its bar goes: the thread reports to it until it stops.
    ~BuildWindow() override { finish(); }
    void finish()
    {
        stop = true;
        if (worker) {
            worker->wait();
            delete worker;
            worker = nullptr;
        }
    }
    std::atomic<bool> stop{false};
    QThread* worker = nullptr;
    QString failure;
};

} // namespace

QWidget* start(const QString& dataDir, QWidget* parent)
{
    // On a server the directory holds no table files: nothing is pending.
    QVector<Pending> pending;
    for (const db::TableDef& t : store::schema().tables) {
        if (t.substringFields.isEmpty())
            continue;
        // Attaching a table completes its file: an older one gets its empty index.
        try {
            db::Database::instance().fields(t.name);
        } catch (const db::Error&) {
            continue; // the window that needs it says why
        }
        const QString path = QDir(dataDir).filePath(t.fileName);
        if (db::SubstringIndexBuild(path, t).pending())
            pending.push_back({path, &t});
    }
    if (pending.isEmpty())
        return nullptr;

    auto* window = new BuildWindow(parent);
    window->setObjectName(QStringLiteral("IndexBuild"));
    window->setWindowTitle(QStringLiteral("Поиск по части слова"));
    auto* layout = new QVBoxLayout(window);
    auto* label = new QLabel(QStringLiteral("строю индекс для поиска по части слова…"), window);
    auto* bar = new QProgressBar(window);
    bar->setRange(0, 100);
    bar->setValue(0);
    label->setObjectName(QStringLiteral("Label_index"));
    bar->setObjectName(QStringLiteral("Bar_index"));
    bar->setAccessibleName(label->text());
    layout->addWidget(label);
    layout->addWidget(bar);

    window->worker = QThread::create([pending, window, bar] {
        for (int i = 0; i < pending.size() && !window->stop; ++i) {
            db::SubstringIndexBuild build(pending[i].path, *pending[i].table);
            while (!window->stop && build.step(kRowsPerStep)) {
                const int percent = int(100 * (i + build.progress()) / pending.size());
                QMetaObject::invokeMethod(
                    bar, [bar, percent] { bar->setValue(percent); }, Qt::QueuedConnection);
                // Lets a write of the program take the file between two steps; a
                // file busy with reading is left alone a while.
                if (build.busy())
                    QThread::msleep(250);
                else
                    QThread::yieldCurrentThread();
            }
            if (!build.error().isEmpty()) {
                window->failure = QStringLiteral("%1: %2").arg(
                    QFileInfo(pending[i].path).fileName(), build.error());
                return;
            }
        }
    });
    QObject::connect(window->worker, &QThread::finished, window, [window, label, bar] {
        if (window->stop)
            return;
        if (window->failure.isEmpty()) {
            bar->setValue(100);
            window->close();
            window->deleteLater();
            return;
        }
        // The lists go on searching by a scan; the next start tries again.
        label->setText(QStringLiteral("не удалось построить индекс для поиска по части слова (%1); "
                                      "поиск по части слова идёт без него")
                           .arg(window->failure));
    });
    // A run that ends meanwhile waits for the step under way; the next start goes on.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, [window] { window->finish(); });
    window->worker->start(QThread::LowPriority);
    window->show();
    return window;
}

} // namespace indexbuild

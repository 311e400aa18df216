#pragma once
#include "request.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryDir;

namespace archiver {

// Carries out one request on 7-Zip (7z format, AES-256, names encrypted). The
// password goes to 7-Zip on its standard input. Extraction first lists the
// archive and refuses names that are not plain bare file names, extracts into a
// fresh folder inside the destination, and moves the files into place only when
// the whole extraction succeeded.
class Job : public QObject {
    Q_OBJECT
public:
    Job(Request request, QByteArray password, QObject* parent = nullptr);
    ~Job() override;

    void start();
    void cancel();
    bool isRunning() const { return running_; }
    QString description() const;

signals:
    void progress(int percent);
    void finished(bool ok, const QString& message);

private:
    void startAdd();
    void startExtract();
    void extractListed(const QByteArray& listing);
    void extractDone();
    void runSevenZip(const QStringList& args, const QString& workDir,
                     std::function<void()> onSuccess);
    void fail(const QString& message);
    void succeed(const QString& message);
    QString sevenZipFailure() const;

    Request req_;
    QByteArray password_;
    QString sevenZip_;
    QProcess* proc_ = nullptr;
    QByteArray out_;
    QByteArray err_;
    bool running_ = false;
    bool cancelled_ = false;
    std::unique_ptr<QTemporaryDir> work_;
    QString target_;      // add: the archive being written in `work_`
    QString destination_; // extract
    QStringList names_;   // extract: the entries taken
};

// The entries of a `7zz l -slt` listing that are plain files; `bad` receives the
// first entry that is not a plain file under a bare, harmless name.
struct Listing {
    QStringList files;
    bool rejected = false;
    QString bad;
};
Listing parseListing(const QByteArray& sltOutput);
bool isSafeBareName(const QString& name);

} // namespace archiver

#pragma once
#include "request.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryDir;
namespace proc {
class FolderHold;
}

namespace archiver {

// Carries out one request on 7-Zip (7z format, AES-256, names encrypted). The
// password goes to 7-Zip on its standard input. Extraction first lists the
// archive and refuses names that are not plain bare file names, takes the
// destination's lock, extracts the archive into a fresh folder inside it, checks
// that what came out is what was listed and every table, and switches the files
// that the masks choose over in one step (platform/process/switchover.h).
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
    bool chooseExtracted();
    bool checkTablesWhole();
    void runSevenZip(const QStringList& args, const QString& workDir,
                     std::function<void()> onSuccess);
    void fail(const QString& message);
    void succeed(const QString& message);
    QString sevenZipFailure() const;
    QString diskFailure(int error) const; // a write refused by the disk, with its file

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
    QStringList listed_;  // extract: the plain files of the archive's listing
    QStringList names_;   // extract: the entries taken
    QStringList targets_; // extract: their names in the destination (a table's own name)
    QString earlier_;     // extract: what was done about an earlier restore cut off
    bool fromDump_ = false; // extract: a server archive, turned into tables here
    bool namesOpened_ = false; // extract: the password opened the archive's encrypted names
    QStringList missingTables_; // extract: tables the archive lacks
    std::unique_ptr<proc::FolderHold> hold_;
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

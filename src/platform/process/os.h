#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class QObject;

// The few system calls whose form differs between Linux and Windows. Every call
// that fails leaves an errno value (ENOSPC, EACCES, ENOENT, EEXIST, EWOULDBLOCK,
// ...), so that callers word the failure alike on both systems.
namespace proc::os {

using Handle = qintptr; // a descriptor, or a Windows HANDLE
constexpr Handle kNoHandle = -1;
void closeHandle(Handle h);

// Flushes an open file to the disk: fd is what QFile::handle() gives.
bool syncDescriptor(int fd);
// The same by path, for a file or a directory (its entries).
bool syncPath(const QString& path);

// Whether two paths name the same file or folder.
bool sameFile(const QString& a, const QString& b);
// Whether anything is at the path, a dangling link included.
bool exists(const QString& path);
// A plain file's size; -1: nothing there, -2: something that is not a plain file.
qint64 plainFileSize(const QString& path);
// What tells one file from another at a name: a rename keeps all three.
bool fileStamp(const QString& path, quint64* id, qint64* size, qint64* mtimeNs);

// Gives `to` the file `from` in one step, replacing a file that is there.
bool replaceFile(const QString& from, const QString& to);
// A second name `to` for `from`; refuses an existing `to`.
bool hardLink(const QString& from, const QString& to);
// Moves `from` to `to`, refusing an existing `to`.
bool renameNoReplace(const QString& from, const QString& to);
bool removeFile(const QString& path);

// Writes `bytes` as the whole new content of `path`, through a new file beside it
// that replaces it once every byte is on the disk. Returns 0 or an errno value;
// `protectedFile` tells (with 0) that the file's own protection forbids the write.
int writeWholeFile(const QString& path, const QByteArray& bytes, bool* protectedFile);

// A new empty file for everyone who may read the folder; refuses an existing name (EEXIST).
bool createNewFile(const QString& path);

// A new folder and a new empty file that only this user may open.
bool makePrivateFolder(const QString& path);
bool createPrivateFile(const QString& path);
// Makes an existing file or folder this user's alone.
bool restrictToOwner(const QString& path);
// Whether the path is a folder of this user's own (not a link).
bool isOwnFolder(const QString& path);
// A name for this user, for folders shared by all users (temp).
QString userTag();
// Whether a file found in a shared folder was made by this user.
bool ownedByUser(const QString& path);
bool processRunning(qint64 pid);

// A work folder held while a job runs; claimFolder succeeds only when nobody holds it.
Handle holdFolder(const QString& path);
Handle claimFolder(const QString& path);

// A lock file, made when missing (read-only when it cannot be written), and a
// lock on it that fails at once with EWOULDBLOCK when another process has it.
Handle openLockFile(const QString& path);
bool tryLock(Handle h, bool exclusive);

// The disk that holds an existing path: read-only, and the bytes free to this user.
bool diskState(const QString& path, bool* readOnly, quint64* freeBytes);

// A line typed on the console without echo; false without one.
bool readHiddenLine(const QString& prompt, QByteArray* typed);

// The program's arguments after its name, as typed (Windows gives argv in the ANSI code page).
QStringList arguments(int argc, char** argv);

// Calls `stop` in `context`'s thread when the process is told to stop from outside
// (SIGTERM, SIGINT, SIGHUP; on Windows Ctrl+C, Ctrl+Break, the console closing).
void onStopRequest(QObject* context, std::function<void()> stop);

} // namespace proc::os

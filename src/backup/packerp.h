#pragma once
#include "platform/process/start.h"
#include "platform/ui/form.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace backup {

// The archive password may hold only these characters: the archiver command line
// is split into arguments, and any other character could change what it does.
bool IsValidArchivePassword(const QString& text);

// "5aug03" for 5 August 2003: day without a leading zero, month abbreviation,
// last two digits of the year.
QString ArchiveNameForDate(const QDate& date);
// The suggested archive file: the name for the date with the 7z extension.
QString ArchiveFileNameForDate(const QDate& date);

// The command lines of the backup window. The archiver and the program are found
// by name (beside this executable, else on PATH); the backslash before a file name
// is this platform's separator.
QString BackupCommandLine(const QString& archivePath, const QString& password);
QString RestoreNewDirCommandLine(const QString& archivePath, const QString& dir,
                                 const QString& password);
QString StartRestoredCommandLine(const QString& dir);
QString RestoreWorkDirCommandLine(const QString& archivePath, const QString& workDir,
                                  const QString& password);
QString RestartCommandLine(const QString& workDir);
// On a server: extracts an archive into `dir` as it is, a server archive's dump
// included (the restore makes a new database of it).
QString RestoreForServerCommandLine(const QString& archivePath, const QString& dir,
                                    const QString& password);

// The setting that names the firm's database on a server for this user.
extern const char* const kConnectionSetting; // "database/connection"

// Packs one table file of the working directory (rewritten without its deleted
// rows, keeping its fields). Throws db::Error.
void PackTable(const QString& tableFile);

extern const char* const kArchiverProgram; // "mervano-archiver"
extern const char* const kProgram;         // "mervano"

// Runs an archiver command line and waits for it with the event loop running. The
// password written after "-hp" is taken out of the arguments and handed to the
// archiver on its standard input.
proc::RunResult RunArchiverCommandLine(const QString& line, const QString& workDir);

// Starts a program command line in `dir`; when `dir` holds no such program, this
// program's own executable is started there instead. False with `error` set when
// nothing could be started.
bool StartProgramCommandLine(const QString& line, const QString& dir, QString* error);

// Where the archive password default lives: a setting under the user's
// configuration directory, "kvob" when absent.
QString ArchivePasswordSetting();

// How the program ends at the end of a restore; tests replace it.
void setEndProgram(std::function<void()> fn);
void endProgram();

} // namespace backup

// The backup window: packs the tables, archives the working directory and
// restores archives.
class TForm_packer : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_packer(QWidget* parent = nullptr);

    // A hidden file list of the working directory: its mask and the names found.
    struct FileList {
        QString Mask;
        QStringList Items;
        void Update();
    };

    QPushButton* Button1; // "создать резервную копию"
    QPushButton* Button3; // "восстановить..."
    QPushButton* Button2; // "закрыить"
    QLabel* Label1; // "пароль архива (латинскими буквами)", a click checks it
    QLabel* Label2;
    QLineEdit* Edit1;      // the archive password
    FileList FileListBox1; // temporary files to delete before a backup
    FileList FileListBox2; // the table files to pack

    void Button1Click();
    void Button3Click();
    void Button2Click();
    void Label1Click();
    void Edit1Change();

    // True while an archiver runs: the window cannot be closed and its buttons wait.
    bool isBusy() const { return busy_; }

protected:
    bool canClose() override { return !busy_; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    proc::RunResult runArchiver(const QString& line, const QString& dir = {});
    void setBusy(bool busy);
    void backupServer(const QString& password);
    void restoreIntoNewServerDatabase(const QString& archive, const QString& password);
    void restoreIntoNewDirectory(const QString& archive, const QString& password);
    void restoreOverWorkingDirectory(const QString& archive, const QString& password);

    bool busy_ = false;
};

extern TForm_packer* Form_packer;

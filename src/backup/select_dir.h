#pragma once
#include "platform/ui/form.h"

#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The directory picker of the backup window. Its result is the text of Label2,
// the full path of the directory being chosen.
class TForm_select_dir : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_select_dir(QWidget* parent = nullptr);

    QComboBox* DriveComboBox1;      // mount points; choosing one moves the list there
    QListWidget* DirectoryListBox1; // the path down to the directory, then its subfolders
    QListWidget* FileListBox1;      // the files of the directory being chosen
    QLabel* Label1;                 // "файлы в тек.  директории"
    QLabel* Label2;                 // the full path: the picker's result
    QLineEdit* Edit1;               // name of a directory to create
    QPushButton* Button1;           // "создать директорию"
    QPushButton* Button_ok;
    QPushButton* Button2; // "отмена"

    // The directory being chosen; setDirectory moves the list as a double click does.
    QString directory() const { return dir_; }
    void setDirectory(const QString& path);
    // The subfolders the list offers under the directory being chosen.
    QStringList subdirectories() const;

    void FormShow();
    void DirectoryListBox1Change();
    void Button1Click();
    // Closes with OK, except on the working directory (refused) and on a directory
    // holding tables (only when the user agrees to lose them).
    void Button_okClick();
    void DriveComboBox1Change();

    // The table files that `dir` holds.
    static QStringList tablesIn(const QString& dir);

protected:
    void formShow() override { FormShow(); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillDirectoryList();
    void fillDrives();

    QString dir_;
    bool shown_ = false;
};

extern TForm_select_dir* Form_select_dir;

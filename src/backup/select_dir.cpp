#include "backup/select_dir.h"

#include "platform/db/database.h"
#include "platform/process/filemask.h"
#include "platform/process/os.h"
#include "platform/ui/dialogs.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>

#include <algorithm>


TForm_select_dir* Form_select_dir = nullptr;

namespace {
constexpr int kPathRole = Qt::UserRole + 1;

// The same directory whatever path leads to it (a symlink, "..", a bind mount).
bool sameDirectory(const QString& a, const QString& b)
{
    return proc::os::sameFile(a, b);
}
} // namespace

TForm_select_dir::TForm_select_dir(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_select_dir"));
    setWindowTitle(QStringLiteral("выбор директории"));

    DriveComboBox1 = ui::named(new QComboBox(this), "DriveComboBox1", QStringLiteral("диск"));
    DirectoryListBox1 =
        ui::named(new QListWidget(this), "DirectoryListBox1", QStringLiteral("директория"));
    Label1 = ui::named(new QLabel(QStringLiteral("файлы в тек.  директории"), this), "Label1",
                       QStringLiteral("файлы в тек.  директории"));
    FileListBox1 = ui::named(new QListWidget(this), "FileListBox1",
                             QStringLiteral("файлы в тек.  директории"));
    FileListBox1->setEnabled(false); // grey: shown, not chosen from
    Label2 = ui::named(new QLabel(this), "Label2", QStringLiteral("выбранная директория"));
    Label2->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Edit1 = ui::named(new QLineEdit(QStringLiteral("Вост Прогр"), this), "Edit1",
                      QStringLiteral("создать директорию"));
    Button1 = ui::named(new QPushButton(QStringLiteral("создать директорию"), this), "Button1",
                        QStringLiteral("создать директорию"));
    Button_ok =
        ui::named(new QPushButton(QStringLiteral("OK"), this), "Button_ok", QStringLiteral("OK"));
    Button2 = ui::named(new QPushButton(QStringLiteral("отмена"), this), "Button2",
                        QStringLiteral("отмена"));
    Label1->setBuddy(FileListBox1);

    auto* grid = new QGridLayout(this);
    grid->addWidget(DriveComboBox1, 0, 0);
    grid->addWidget(Label1, 0, 1);
    grid->addWidget(DirectoryListBox1, 1, 0);
    grid->addWidget(FileListBox1, 1, 1);
    grid->addWidget(Label2, 2, 0, 1, 2);
    auto* create = new QHBoxLayout;
    create->addWidget(Edit1);
    create->addWidget(Button1);
    grid->addLayout(create, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button_ok);
    buttons->addWidget(Button2);
    grid->addLayout(buttons, 4, 0, 1, 2);
    resize(520, 380);

    DirectoryListBox1->installEventFilter(this);
    // Enter in the name box only ends the typing: no button is pressed by itself.
    for (QPushButton* b : {Button1, Button_ok, Button2})
        b->setAutoDefault(false);
    connect(DirectoryListBox1, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { setDirectory(item->data(kPathRole).toString()); });
    connect(DriveComboBox1, &QComboBox::activated, this, [this] { DriveComboBox1Change(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button_ok, &QPushButton::clicked, this, [this] { Button_okClick(); });
    connect(Button2, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

void TForm_select_dir::FormShow()
{
    // The working directory the first time, afterwards the directory last chosen.
    fillDrives();
    setDirectory(shown_ && QFileInfo(dir_).isDir() ? dir_ : db::Database::instance().directory());
    shown_ = true;
}

void TForm_select_dir::fillDrives()
{
    DriveComboBox1->clear();
    QStringList roots{QStringLiteral("/")};
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (s.isValid() && s.isReady() && !roots.contains(s.rootPath()))
            roots << s.rootPath();
    }
    const QString home = QDir::homePath();
    if (!roots.contains(home))
        roots << home;
    std::sort(roots.begin() + 1, roots.end());
    DriveComboBox1->addItems(roots);
}

void TForm_select_dir::DriveComboBox1Change()
{
    const QString root = DriveComboBox1->currentText();
    if (!root.isEmpty())
        setDirectory(root);
}

void TForm_select_dir::setDirectory(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (!QFileInfo(clean).isDir())
        return;
    dir_ = clean;
    fillDirectoryList();
    DirectoryListBox1Change();
}

void TForm_select_dir::fillDirectoryList()
{
    DirectoryListBox1->clear();
    // The path from the root down to the directory, each step one level deeper.
    QStringList chain;
    for (QString p = dir_;; p = QFileInfo(p).absolutePath()) {
        chain.prepend(p);
        if (QDir(p).isRoot())
            break;
    }
    int depth = 0;
    for (const QString& p : std::as_const(chain)) {
        const QString name = QDir(p).isRoot() ? p : QFileInfo(p).fileName();
        auto* item =
            new QListWidgetItem(QString(depth * 2, QLatin1Char(' ')) + name, DirectoryListBox1);
        item->setData(kPathRole, p);
        ++depth;
    }
    DirectoryListBox1->setCurrentRow(DirectoryListBox1->count() - 1);
    const QStringList subs = subdirectories();
    for (const QString& s : subs) {
        auto* item =
            new QListWidgetItem(QString(depth * 2, QLatin1Char(' ')) + s, DirectoryListBox1);
        item->setData(kPathRole, QDir(dir_).filePath(s));
    }
}

QStringList TForm_select_dir::subdirectories() const
{
    QStringList subs =
        QDir(dir_).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
    std::sort(subs.begin(), subs.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return subs;
}

void TForm_select_dir::DirectoryListBox1Change()
{
    Label2->setText(dir_);
    FileListBox1->clear();
    FileListBox1->addItems(proc::listFiles(dir_, QStringLiteral("*")));
}

// Enter on a folder moves into it and ends there: passed on to the window, it would
// also press the button last used, "создать директорию" making a folder unasked.
bool TForm_select_dir::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == DirectoryListBox1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (QListWidgetItem* item = DirectoryListBox1->currentItem())
                emit DirectoryListBox1->itemActivated(item);
            return true;
        }
    }
    return ui::Form::eventFilter(watched, event);
}

void TForm_select_dir::Button1Click()
{
    const QString path =
        (dir_.endsWith(QLatin1Char('/')) ? dir_ : dir_ + QLatin1Char('/')) + Edit1->text();
    if (Edit1->text().isEmpty() || !QDir().mkdir(path)) {
        ui::dlg::showError(QStringLiteral("не могу создать директорию"));
        return;
    }
    // The folder just made is where the restore is meant to go.
    setDirectory(path);
}

QStringList TForm_select_dir::tablesIn(const QString& dir)
{
    QStringList found;
    for (const QString& t : db::Database::tableNames()) {
        const QString file = db::Database::fileName(t);
        if (QFileInfo::exists(QDir(dir).filePath(file)))
            found << file;
    }
    return found;
}

void TForm_select_dir::Button_okClick()
{
    // The archive is extracted over whatever the chosen directory holds: the working
    // directory has its own restore with its own warning, and other tables are
    // replaced only when the user says so.
    const QString work = db::Database::instance().directory();
    if (sameDirectory(dir_, work)) {
        ui::dlg::showMessage(
            QStringLiteral("Выбрана рабочая директория программы:\n%1\n"
                           "В неё восстановление в новую директорию не пишет: выберите "
                           "или создайте другую директорию.")
                .arg(QDir::toNativeSeparators(work)));
        return;
    }
    const QStringList tables = tablesIn(dir_);
    if (!tables.isEmpty()
        && ui::dlg::ask(QStringLiteral("В директории %1 уже есть таблицы: %2.\n"
                                       "Данные архива запишутся поверх них.\n"
                                       " ВНИМАНИЕ данные этой директории будут утеряны!")
                            .arg(QDir::toNativeSeparators(dir_),
                                 tables.join(QStringLiteral(", "))),
                        ui::dlg::Icon::Warning, ui::dlg::Yes | ui::dlg::No)
               != ui::dlg::Yes)
        return;
    done(QDialog::Accepted);
}

#include "app/firststart.h"

#include "backup/paradox_transfer.h"
#include "platform/db/pg/connect.h"
#include "platform/process/os.h"
#include "platform/process/settings.h"
#include "platform/process/start.h"
#include "platform/process/userdirs.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/hourglass.h"
#include "store/tables.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace firststart {

namespace {

const char* const kSettingKey = "desktop/dataDirectory";
const char* const kConnectionKey = "database/connection";
// Refused passwords before the start gives up.
const int kPasswordTries = 3;
const char* const kInitProgram = "mervano-init";

QString shown(const QString& dir)
{
    return QDir::toNativeSeparators(dir);
}

QString joined(const QStringList& names)
{
    return names.join(QStringLiteral(", "));
}

// Why a directory cannot be used as it is; empty when it can.
QString problemOf(const QString& dir, const Check& c)
{
    switch (c.state) {
    case State::Ready:
        return {};
    case State::Missing:
        return QStringLiteral("Директория данных «%1» не найдена: возможно, она удалена, "
                              "переименована или её диск не подключён.")
            .arg(shown(dir));
    case State::NotDirectory:
        return QStringLiteral("«%1» — это файл, а не директория.").arg(shown(dir));
    case State::NoTables:
        return QStringLiteral("В директории «%1» нет таблиц склада (%2).")
            .arg(shown(dir), joined(tableFiles()));
    case State::SomeTables:
        return QStringLiteral("В директории «%1» есть не все таблицы: нет %2. "
                              "Недостающие таблицы не создаются, чтобы не испортить "
                              "имеющиеся данные.")
            .arg(shown(dir), joined(c.missing));
    }
    return {};
}

// A place in the home folder is shown short, as "~/..."; typed that way it is read back.
QString shortened(const QString& dir)
{
    QString path = QDir::cleanPath(dir);
    const QString home = QDir::cleanPath(QDir::homePath()) + QLatin1Char('/');
    if (proc::homeShownAsTilde() && path.startsWith(home) && home != QLatin1String("//"))
        path = QStringLiteral("~/") + path.mid(home.size());
    return QDir::toNativeSeparators(path);
}

QString absolute(const QString& typed)
{
    QString path = typed.trimmed();
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QStringList tableFiles()
{
    QStringList files;
    // The history is made where it is missing (an old directory, Paradox tables).
    for (const db::TableDef& t : store::schema().tables)
        if (!t.madeWhenMissing && !t.journal)
            files << t.fileName;
    return files;
}

Check checkDirectory(const QString& dir)
{
    Check c;
    const QFileInfo fi(dir);
    if (!fi.exists()) {
        c.state = State::Missing;
        return c;
    }
    if (!fi.isDir()) {
        c.state = State::NotDirectory;
        return c;
    }
    const QDir d(dir);
    for (const QString& t : tableFiles())
        (QFileInfo(d.filePath(t)).isFile() ? c.present : c.missing) << t;
    c.state = c.missing.isEmpty()   ? State::Ready
              : c.present.isEmpty() ? State::NoTables
                                    : State::SomeTables;
    return c;
}

QString defaultDirectory()
{
    return proc::offeredDataDirectory();
}

QString rememberedDirectory()
{
    return proc::userSettings().value(QLatin1String(kSettingKey)).toString();
}

namespace {
void remember(const char* key, const QString& value)
{
    QSettings s = proc::settingsForWriting();
    s.setValue(QLatin1String(key), value);
    s.sync();
}
} // namespace

QString rememberedConnection()
{
    return proc::userSettings().value(QLatin1String(kConnectionKey)).toString().trimmed();
}

void rememberConnection(const QString& conninfo)
{
    remember(kConnectionKey, conninfo);
}

QString trialWithPassword(const QString& conninfo)
{
    int refused = 0;
    for (;;) {
        db::server::Trial t;
        {
            ui::Hourglass busy;
            t = db::server::tryConnection(conninfo, store::schema());
        }
        if (t.outcome == db::server::Outcome::Ok)
            return {};
        const bool ask = t.outcome == db::server::Outcome::NeedsPassword
                         || (t.outcome == db::server::Outcome::WrongPassword && ++refused < kPasswordTries);
        if (!ask) {
            db::server::forgetPassword();
            return t.message;
        }
        QString typed;
        if (!ui::dlg::passwordBox(QStringLiteral("склад: пароль"), t.message + QStringLiteral("\n\nПароль:"),
                                  &typed)
            || typed.isEmpty()) {
            db::server::forgetPassword();
            return t.message;
        }
        db::server::setPassword(typed);
        typed.fill(QChar(0));
    }
}

QString serverWorkDirectory()
{
    const QString dir = defaultDirectory();
    return QDir().mkpath(dir) ? dir : QDir::homePath();
}

void rememberDirectory(const QString& dir)
{
    remember(kSettingKey, dir);
}

namespace {
// Shows the window; what is chosen there is remembered for the next desktop start.
Start chosenIn(TForm_first_start& w)
{
    w.showModal();
    if (!w.chosenConnection().isEmpty())
        return {serverWorkDirectory(), w.chosenConnection()};
    const QString chosen = w.chosenDirectory();
    if (!chosen.isEmpty())
        rememberDirectory(chosen);
    return {chosen, {}};
}
} // namespace

Start desktopStart()
{
    // A server remembered is tried at start, not here: a server that is down is
    // a message, not a reason to choose a data directory instead.
    if (const QString conninfo = rememberedConnection(); !conninfo.isEmpty())
        return {serverWorkDirectory(), conninfo};
    const QString remembered = rememberedDirectory();
    const QString dir = remembered.isEmpty() ? defaultDirectory() : remembered;
    if (transfer::holdsParadoxTables(dir, tableFiles())) {
        TForm_first_start w(transfer::proposedDirectory(dir));
        w.offerParadox(dir, true);
        return chosenIn(w);
    }
    const Check c = checkDirectory(dir);
    if (c.state == State::Ready)
        return {dir, {}};

    // A default that is merely not made yet is the plain first start, no fault.
    const bool plainFirstStart =
        remembered.isEmpty() && (c.state == State::Missing || c.state == State::NoTables);
    TForm_first_start w(defaultDirectory(), plainFirstStart ? QString() : problemOf(dir, c));
    return chosenIn(w);
}

Start plainStart(const QString& dir)
{
    if (!transfer::holdsParadoxTables(dir, tableFiles()))
        return {dir, {}};
    TForm_first_start w(transfer::proposedDirectory(dir));
    w.offerParadox(dir, true);
    return chosenIn(w);
}

QString desktopDataDirectory()
{
    return desktopStart().directory;
}

} // namespace firststart

using firststart::Check;
using firststart::State;

TForm_first_start::TForm_first_start(const QString& newDir, const QString& message, QWidget* parent)
    : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_first_start"));
    setWindowTitle(QStringLiteral("склад: первый запуск"));
    setCloseOnEscape(true);

    const QString intro =
        QStringLiteral("Программа хранит таблицы склада и списки в директории данных. "
                       "Создайте новую директорию данных — пустую или с демонстрационными данными, "
                       "чтобы познакомиться с программой, — или выберите существующую.");
    Label_intro = ui::named(new QLabel(intro, this), "Label_intro", intro);
    Label_intro->setWordWrap(true);

    Label_msg = ui::named(new QLabel(this), "Label_msg", QStringLiteral("сообщение"));
    Label_msg->setWordWrap(true);
    Label_msg->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette p = Label_msg->palette();
    p.setColor(QPalette::WindowText, QColor(176, 0, 0));
    Label_msg->setPalette(p);

    const QString dirCaption = QStringLiteral("Новая директория данных:");
    auto* dirLabel = ui::named(new QLabel(dirCaption, this), "Label_dir", dirCaption);
    Edit_dir = ui::named(new QLineEdit(firststart::shortened(newDir), this), "Edit_dir", dirCaption);
    dirLabel->setBuddy(Edit_dir);

    auto makeButton = [this](const char* name, const QString& caption) {
        return ui::named(new QPushButton(caption, this), name, caption);
    };
    Button_empty = makeButton("Button_empty", QStringLiteral("Создать пустую"));
    Button_demo = makeButton("Button_demo", QStringLiteral("Создать демонстрационную"));
    Button_open = makeButton("Button_open", QStringLiteral("Выбрать существующую..."));
    Button_exit = makeButton("Button_exit", QStringLiteral("Выход"));
    Button_server = makeButton("Button_server", QStringLiteral("база на сервере"));
    Button_paradox = makeButton("Button_paradox", QStringLiteral("перенести данные из таблиц Paradox"));
    Button_paradox_dir = makeButton("Button_paradox_dir", QStringLiteral("другая..."));
    Button_paradox_dir->setAccessibleName(QStringLiteral("другая директория с таблицами Paradox"));
    Label_paradox = ui::named(new QLabel(this), "Label_paradox",
                              QStringLiteral("директория с таблицами Paradox"));
    Label_paradox->setWordWrap(true);
    Label_paradox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Button_empty->setDefault(true);
    connect(Button_empty, &QPushButton::clicked, this, &TForm_first_start::Button_emptyClick);
    connect(Button_demo, &QPushButton::clicked, this, &TForm_first_start::Button_demoClick);
    connect(Button_open, &QPushButton::clicked, this, &TForm_first_start::Button_openClick);
    connect(Button_exit, &QPushButton::clicked, this, &TForm_first_start::Button_exitClick);
    connect(Button_server, &QPushButton::clicked, this, &TForm_first_start::Button_serverClick);
    connect(Button_paradox, &QPushButton::clicked, this, &TForm_first_start::Button_paradoxClick);
    connect(Button_paradox_dir, &QPushButton::clicked, this,
            &TForm_first_start::Button_paradox_dirClick);

    // The firm's database on a PostgreSQL server; empty boxes take libpq's defaults
    // (the local server's socket, port 5432, the login name).
    auto* server = new QGridLayout;
    auto addField = [&](int col, const char* name, const char* labelName, const QString& caption,
                        const QString& hint) {
        auto* label = ui::named(new QLabel(caption, this), labelName, caption);
        auto* edit = ui::named(new QLineEdit(this), name, caption);
        edit->setPlaceholderText(hint);
        label->setBuddy(edit);
        server->addWidget(label, 0, col);
        server->addWidget(edit, 1, col);
        return edit;
    };
    Edit_host = addField(0, "Edit_host", "Label_host", QStringLiteral("Сервер:"), QStringLiteral("этот компьютер"));
    Edit_port = addField(1, "Edit_port", "Label_port", QStringLiteral("Порт:"), QStringLiteral("5432"));
    Edit_db = addField(2, "Edit_db", "Label_db", QStringLiteral("База данных:"), QStringLiteral("mervano"));
    Edit_user = addField(3, "Edit_user", "Label_user", QStringLiteral("Пользователь:"), proc::os::userName());
    Edit_port->setMaximumWidth(70);
    server->addWidget(Button_server, 1, 4);
    server->setColumnStretch(0, 2);
    server->setColumnStretch(2, 2);
    server->setColumnStretch(3, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button_empty);
    buttons->addWidget(Button_demo);
    buttons->addWidget(Button_open);
    buttons->addStretch(1);
    buttons->addWidget(Button_exit);

    auto* paradox = new QHBoxLayout;
    Button_paradox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    paradox->addWidget(Button_paradox, 0, Qt::AlignLeft);
    paradox->addWidget(Label_paradox, 1);
    paradox->addWidget(Button_paradox_dir);
    Label_paradox->hide();
    Button_paradox_dir->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label_intro);
    layout->addWidget(Label_msg);
    layout->addSpacing(6);
    layout->addWidget(dirLabel);
    layout->addWidget(Edit_dir);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    layout->addLayout(paradox);
    layout->addSpacing(10);
    layout->addLayout(server);
    resize(620, sizeHint().height());

    setMessage(message);
}

void TForm_first_start::setMessage(const QString& text)
{
    Label_msg->setText(text);
    Label_msg->setVisible(!text.isEmpty());
}

void TForm_first_start::setBusy(bool busy)
{
    for (QWidget* w : {static_cast<QWidget*>(Edit_dir), static_cast<QWidget*>(Button_empty),
                       static_cast<QWidget*>(Button_demo), static_cast<QWidget*>(Button_open),
                       static_cast<QWidget*>(Button_exit), static_cast<QWidget*>(Button_server),
                       static_cast<QWidget*>(Edit_host), static_cast<QWidget*>(Edit_port),
                       static_cast<QWidget*>(Edit_db), static_cast<QWidget*>(Edit_user),
                       static_cast<QWidget*>(Button_paradox), static_cast<QWidget*>(Button_paradox_dir)})
        w->setEnabled(!busy);
}

void TForm_first_start::acceptDirectory(const QString& dir)
{
    chosen_ = dir;
    done(QDialog::Accepted);
}

void TForm_first_start::create(bool demo)
{
    const QString dir = firststart::absolute(Edit_dir->text());
    if (dir.isEmpty()) {
        setMessage(QStringLiteral("Укажите, где создать новую директорию данных."));
        Edit_dir->setFocus();
        return;
    }
    const Check c = firststart::checkDirectory(dir);
    if (c.state == State::NotDirectory) {
        setMessage(firststart::problemOf(dir, c));
        return;
    }
    if (transfer::holdsAnyParadoxTable(dir, firststart::tableFiles())) {
        setMessage(QStringLiteral("В директории «%1» лежат таблицы Paradox; в неё программа не "
                                  "пишет. Укажите другое место.")
                       .arg(firststart::shown(dir)));
        return;
    }
    if (c.state == State::Ready || c.state == State::SomeTables) {
        setMessage(QStringLiteral("В директории «%1» уже есть таблицы (%2); они не будут "
                                  "перезаписаны. Укажите другую директорию или откройте эту "
                                  "кнопкой «Выбрать существующую...».")
                       .arg(firststart::shown(dir), firststart::joined(c.present)));
        return;
    }
    const QString tool = proc::findProgram(QLatin1String(firststart::kInitProgram));
    if (tool.isEmpty()) {
        setMessage(QStringLiteral("Не найдена программа %1 (ни рядом с программой, ни в PATH): "
                                  "новую директорию данных создать нельзя. Выберите "
                                  "существующую.")
                       .arg(QLatin1String(firststart::kInitProgram)));
        return;
    }
    const bool madeHere = c.state == State::Missing;
    if (madeHere && !QDir().mkpath(dir)) {
        setMessage(QStringLiteral("Не удалось создать директорию «%1»: нет прав на запись или "
                                  "диск недоступен. Укажите другое место.")
                       .arg(firststart::shown(dir)));
        return;
    }

    proc::RunResult r;
    setBusy(true);
    {
        ui::Hourglass busy;
        QStringList args{dir};
        if (demo)
            args << QStringLiteral("--demo");
        r = proc::runAndWait(tool, args, QString(), QByteArray());
    }
    setBusy(false);
    if (r.ok() && firststart::checkDirectory(dir).state == State::Ready) {
        acceptDirectory(dir);
        return;
    }
    // Take back the directory made for nothing; rmdir leaves it if anything is inside.
    if (madeHere)
        QDir().rmdir(dir);
    QString detail = r.error;
    if (detail.isEmpty())
        detail = QString::fromUtf8(r.standardError).trimmed();
    if (detail.isEmpty())
        detail = QStringLiteral("код завершения %1").arg(r.exitCode);
    setMessage(QStringLiteral("Не удалось создать директорию данных «%1» (нет прав на запись "
                              "или диск заполнен?).\n%2")
                   .arg(firststart::shown(dir), detail));
}

void TForm_first_start::Button_openClick()
{
    const QString picked =
        ui::dlg::existingDirectory(QStringLiteral("Выберите директорию данных"), QDir::homePath());
    if (picked.isEmpty())
        return;
    const QString dir = QDir::cleanPath(QFileInfo(picked).absoluteFilePath());
    if (transfer::holdsParadoxTables(dir, firststart::tableFiles())) {
        offerParadox(dir, false);
        return;
    }
    const Check c = firststart::checkDirectory(dir);
    if (c.state != State::Ready) {
        setMessage(firststart::problemOf(dir, c));
        return;
    }
    acceptDirectory(dir);
}

void TForm_first_start::Button_exitClick()
{
    chosen_.clear();
    done(QDialog::Rejected);
}

void TForm_first_start::keyPressEvent(QKeyEvent* e)
{
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    QWidget* f = focusWidget();
    if (enter && (f == Edit_host || f == Edit_port || f == Edit_db || f == Edit_user)) {
        e->accept();
        Button_serverClick();
        return;
    }
    ui::Form::keyPressEvent(e);
}

void TForm_first_start::Button_serverClick()
{
    const QString port = Edit_port->text().trimmed();
    bool ok = port.isEmpty();
    if (!ok) {
        const int n = port.toInt(&ok);
        ok = ok && n >= 1 && n <= 65535;
    }
    if (!ok) {
        setMessage(QStringLiteral("Порт сервера — число от 1 до 65535."));
        Edit_port->setFocus();
        return;
    }
    if (Edit_db->text().trimmed().isEmpty()) {
        setMessage(QStringLiteral("Укажите базу данных на сервере."));
        Edit_db->setFocus();
        return;
    }
    const QString conninfo = db::server::conninfoOf(Edit_host->text(), port, Edit_db->text(), Edit_user->text());
    setBusy(true);
    const QString why = firststart::trialWithPassword(conninfo);
    setBusy(false);
    if (!why.isEmpty()) {
        setMessage(why);
        return;
    }
    firststart::rememberConnection(conninfo);
    connection_ = conninfo;
    chosen_.clear();
    done(QDialog::Accepted);
}

void TForm_first_start::offerParadox(const QString& oldDir, bool atStart)
{
    paradoxDir_ = QDir::cleanPath(QFileInfo(oldDir).absoluteFilePath());
    const QString shown = firststart::shortened(paradoxDir_);
    Label_paradox->setText(QStringLiteral("из «%1»").arg(shown));
    Label_paradox->show();
    Button_paradox_dir->show();
    Edit_dir->setText(firststart::shortened(transfer::proposedDirectory(paradoxDir_)));
    Button_paradox->setDefault(true);
    Button_paradox->setFocus();
    const QString what =
        QStringLiteral("В директории «%1» лежат таблицы Paradox (%2) прежней программы учёта: "
                       "эта программа их не открывает. Перенесите данные в новую директорию "
                       "кнопкой «перенести данные из таблиц Paradox» — старая директория не "
                       "изменится.")
            .arg(shown, firststart::joined(firststart::tableFiles()));
    if (atStart) {
        setWindowTitle(QStringLiteral("склад: перенос данных из таблиц Paradox"));
        Label_intro->setText(
            what + QStringLiteral(" Можно и создать новую директорию данных или выбрать существующую."));
        setMessage({});
    } else {
        setMessage(what);
    }
    // The longer texts need more height than the window was made with.
    layout()->activate();
    if (layout()->hasHeightForWidth())
        resize(width(), std::max(height(), layout()->totalHeightForWidth(width())));
}

void TForm_first_start::Button_paradox_dirClick()
{
    const QString picked = ui::dlg::existingDirectory(
        QStringLiteral("Выберите директорию с таблицами Paradox"),
        paradoxDir_.isEmpty() ? QDir::homePath() : paradoxDir_);
    if (picked.isEmpty())
        return;
    const QString dir = QDir::cleanPath(QFileInfo(picked).absoluteFilePath());
    if (!transfer::holdsParadoxTables(dir, firststart::tableFiles())) {
        setMessage(QStringLiteral("В директории «%1» нет таблиц Paradox (%2).")
                       .arg(firststart::shown(dir), firststart::joined(firststart::tableFiles())));
        return;
    }
    offerParadox(dir, false);
}

void TForm_first_start::Button_paradoxClick()
{
    // Without an old directory the button first asks for one and fills in the new
    // place; the next press converts.
    if (paradoxDir_.isEmpty()) {
        Button_paradox_dirClick();
        return;
    }
    convertParadox();
}

void TForm_first_start::convertParadox()
{
    const QString dir = firststart::absolute(Edit_dir->text());
    if (dir.isEmpty()) {
        setMessage(QStringLiteral("Укажите, где создать новую директорию данных."));
        Edit_dir->setFocus();
        return;
    }
    if (!transfer::holdsParadoxTables(paradoxDir_, firststart::tableFiles())) {
        setMessage(QStringLiteral("В директории «%1» больше нет таблиц Paradox (%2).")
                       .arg(firststart::shown(paradoxDir_),
                            firststart::joined(firststart::tableFiles())));
        return;
    }
    const QString old = QFileInfo(paradoxDir_).canonicalFilePath() + QLatin1Char('/');
    QString target = QFileInfo(dir).exists() ? QFileInfo(dir).canonicalFilePath() : dir;
    if ((target + QLatin1Char('/')).startsWith(old)) {
        setMessage(QStringLiteral("Новая директория данных должна лежать вне «%1»: в директорию "
                                  "с таблицами Paradox программа не пишет.")
                       .arg(firststart::shown(paradoxDir_)));
        return;
    }
    const Check c = firststart::checkDirectory(dir);
    if (c.state == State::NotDirectory) {
        setMessage(firststart::problemOf(dir, c));
        return;
    }
    if (c.state == State::Ready || c.state == State::SomeTables) {
        setMessage(QStringLiteral("В директории «%1» уже есть таблицы (%2); они не будут "
                                  "перезаписаны. Укажите другую директорию.")
                       .arg(firststart::shown(dir), firststart::joined(c.present)));
        return;
    }
    setBusy(true);
    const transfer::Outcome o = transfer::convert(paradoxDir_, dir);
    setBusy(false);
    if (!o.ok || firststart::checkDirectory(dir).state != State::Ready) {
        setMessage(QStringLiteral("Не удалось перенести данные из «%1» в «%2»:\n%3")
                       .arg(firststart::shown(paradoxDir_), firststart::shown(dir), o.error));
        return;
    }
    transfer::showReport(o.report);
    acceptDirectory(dir);
}

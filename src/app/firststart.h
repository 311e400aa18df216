#pragma once
#include "platform/ui/form.h"

#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

// Start from the desktop menu (`mervano --desktop`): the program runs in the user's
// data directory instead of the directory it was started in. A plain `mervano`
// never comes here and keeps using its current directory.
namespace firststart {

// The table files every data directory holds.
QStringList tableFiles();

enum class State {
    Ready,        // all tables present
    Missing,      // no such path
    NotDirectory, // the path is a file
    NoTables,     // a directory without any table: a new data directory may go there
    SomeTables,   // some tables only: never completed, to keep what is there
};
struct Check {
    State state = State::Missing;
    QStringList present; // table files found
    QStringList missing; // table files not found
};
Check checkDirectory(const QString& dir);

// Where a new data directory goes unless the user says otherwise: "mervano" under
// the user's XDG data directory (~/.local/share/mervano).
QString defaultDirectory();
// The data directory chosen or made at an earlier start (setting
// "desktop/dataDirectory"); empty when there is none.
QString rememberedDirectory();
void rememberDirectory(const QString& dir);

// The firm's database on a server chosen at an earlier start (setting
// "database/connection", a libpq connection string without a password); empty
// when the desktop start uses a data directory.
QString rememberedConnection();
void rememberConnection(const QString& conninfo);

// Tries the server until it lets the program in: when it asks for a password and
// libpq's password file has none, the user types one into a masked box (kept in
// memory for the run only; asked again when refused, a few times). Returns why
// the database cannot be used, naming the server and the database; empty when it can.
QString trialWithPassword(const QString& conninfo);

// What the desktop start works on: a data directory, or a server's database with
// the directory that holds this user's own side files. Both empty when the user quit.
struct Start {
    QString directory;
    QString connection;
};
Start desktopStart();
// The working directory of a start on a server: the default data directory's
// place, made when missing (only "SQL.err" and the like go there).
QString serverWorkDirectory();

// A plain `mervano` in `dir`: the same directory, unless its tables are a firm's
// Paradox tables, which the program cannot open; then the first-start window
// offers to convert them into a new directory (filled in), and whatever is chosen
// there is remembered for --desktop too. Both empty when the user quit.
Start plainStart(const QString& dir);

// The directory the desktop start runs in: the remembered one, else the default,
// when it holds the tables; otherwise the first-start window lets the user make or
// choose one, and the choice is remembered. Empty when the user quit.
QString desktopDataDirectory();

} // namespace firststart

// The first-start window: make an empty or a demo data directory with mervano-init,
// or bring a firm's Paradox tables over into a new one, or choose an existing one,
// or the firm's database on a server. A failure is shown in the window and the choice stays
// open; nothing is ever written over an existing table.
class TForm_first_start : public ui::Form {
    Q_OBJECT
public:
    // `newDir`: the proposed place of a new data directory; `message`: why the window
    // is shown, when the reason is a fault (empty on a plain first start).
    explicit TForm_first_start(const QString& newDir, const QString& message = {},
                               QWidget* parent = nullptr);

    QLabel* Label_intro;
    QLabel* Label_msg;         // the last problem, in red; empty when there is none
    QLineEdit* Edit_dir;       // where a new data directory is made
    QPushButton* Button_empty; // "Создать пустую"
    QPushButton* Button_demo;  // "Создать демонстрационную"
    QPushButton* Button_open;  // "Выбрать существующую..."
    QPushButton* Button_exit;  // "Выход"
    // The firm's database on a server: where it is and as whom.
    QLineEdit* Edit_host;
    QLineEdit* Edit_port;
    QLineEdit* Edit_db;
    QLineEdit* Edit_user;
    QPushButton* Button_server; // "база на сервере"
    // A firm's Paradox tables, converted into a new data directory by mervano-init.
    QPushButton* Button_paradox; // "перенести данные из таблиц Paradox"
    QLabel* Label_paradox;       // the old directory, once one is known
    QPushButton* Button_paradox_dir; // "другая..." chooses another old directory

    // Offers to convert the Paradox tables of `oldDir`: the new place is filled in.
    void offerParadox(const QString& oldDir, bool atStart);
    QString paradoxDirectory() const { return paradoxDir_; }

    // The data directory made or chosen (absolute); empty until one is accepted.
    QString chosenDirectory() const { return chosen_; }
    // The server's connection string that was tried and remembered; empty otherwise.
    QString chosenConnection() const { return connection_; }

    void Button_emptyClick() { create(false); }
    void Button_demoClick() { create(true); }
    void Button_openClick();
    void Button_exitClick();
    void Button_serverClick();
    void Button_paradoxClick();
    void Button_paradox_dirClick();

protected:
    // Enter in a server box tries the server, not the default "Создать пустую".
    void keyPressEvent(QKeyEvent* e) override;

private:
    void create(bool demo);
    void setMessage(const QString& text);
    void acceptDirectory(const QString& dir);
    void setBusy(bool busy);
    void convertParadox();

    QString paradoxDir_;
    QString chosen_;
    QString connection_;
};

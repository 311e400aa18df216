// The desktop start's data directory: the remembered or default one when it holds
// the tables, else the first-start window, whose choices run the real mervano-init
// (beside the test binary) or take an existing directory. Bad input leaves a message
// in the window and the choice open; no table is ever written over.
#include "app/firststart.h"
#include "first_start_window.h"
#include "support/datadir.h"

#include "support/dialog_script.h"
#include "support/host.h"
#include "support/modal_script.h"
#include "support/settings_file.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <sqlite3.h>

namespace {

QString settingValue()
{
    return proc::userSettings()
        .value(QStringLiteral("desktop/dataDirectory"))
        .toString();
}

void forgetSetting()
{
    QSettings s = proc::userSettings();
    s.remove(QStringLiteral("desktop/dataDirectory"));
    s.sync();
}

// Digest of every table file in `dir` (name and bytes), to show nothing was rewritten.
QByteArray tablesDigest(const QString& dir)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const QString& t : firststart::tableFiles()) {
        QFile f(QDir(dir).filePath(t));
        h.addData(t.toUtf8());
        if (f.open(QIODevice::ReadOnly))
            h.addData(f.readAll());
    }
    return h.result();
}

QString offeredPlaceAsShown()
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Склад"));
#else
    return QStringLiteral("~/.local/share/mervano");
#endif
}

int itemCount(const QString& dir)
{
    const QString file = QDir(dir).filePath(QStringLiteral("nomen.DB"));
    sqlite3* h = nullptr;
    int n = -1;
    // SQLite takes its file names in UTF-8 on every system.
    if (sqlite3_open_v2(file.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, "select count(*) from nomen", -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

} // namespace

class TestFirstStart : public QObject {
    Q_OBJECT

    QTemporaryDir scratch_;

    QString path(const QString& name) const { return QDir(scratch_.path()).filePath(name); }
    QString makeDataDir(const QString& name, const QStringList& tables) const
    {
        const QString dir = path(name);
        QDir().mkpath(dir);
        const QString err = support::makeTables(dir, tables);
        if (!err.isEmpty())
            qWarning("%s", qPrintable(err));
        return dir;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch_.isValid());
        makeDataDir(QStringLiteral("r-some"), {"nomen"});
        makeDataDir(QStringLiteral("r-all"), {"nomen", "prihod", "rashod"});
        QFile file(path(QStringLiteral("r-file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    void init()
    {
        forgetSetting();
        QDir(firststart::defaultDirectory()).removeRecursively();
    }

    void checkDirectoryStates_data();
    void checkDirectoryStates();
    void readyDirectoryStartsWithoutWindow_data();
    void readyDirectoryStartsWithoutWindow();
    void firstStartMakesEmptyOrDemoDirectory_data();
    void firstStartMakesEmptyOrDemoDirectory();
    void chooseExistingAfterRefusals();
    void faultyRememberedDirectoryIsShownAndKept_data();
    void faultyRememberedDirectoryIsShownAndKept();
    void createRefusals_data();
    void createRefusals();
    void failedCreateLeavesChoiceOpen();
    void exitChoosesNothing();
    void settingsFileOwnerOnly();
};

void TestFirstStart::checkDirectoryStates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("missing");
    const QStringList all{"nomen", "prihod", "rashod"};
    QTest::newRow("all tables") << "c-all" << all << int(firststart::State::Ready) << QStringList{};
    QTest::newRow("no tables") << "c-none" << QStringList{} << int(firststart::State::NoTables)
                               << firststart::tableFiles();
    QTest::newRow("rashod only") << "c-some" << QStringList{"rashod"}
                                 << int(firststart::State::SomeTables)
                                 << QStringList{"nomen.DB", "prihod.DB"};
}

void TestFirstStart::checkDirectoryStates()
{
    QFETCH(QString, name);
    QFETCH(QStringList, tables);
    QFETCH(int, state);
    QFETCH(QStringList, missing);
    const firststart::Check c = firststart::checkDirectory(makeDataDir(name, tables));
    QCOMPARE(int(c.state), state);
    QCOMPARE(c.missing, missing);

    QCOMPARE(int(firststart::checkDirectory(path("c-absent")).state),
             int(firststart::State::Missing));
    QFile file(path("c-file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(int(firststart::checkDirectory(file.fileName()).state),
             int(firststart::State::NotDirectory));
}

void TestFirstStart::readyDirectoryStartsWithoutWindow_data()
{
    QTest::addColumn<bool>("remembered");
    QTest::newRow("remembered directory") << true;
    QTest::newRow("default directory") << false;
}

void TestFirstStart::readyDirectoryStartsWithoutWindow()
{
    QFETCH(bool, remembered);
    const QString dir = remembered
                            ? makeDataDir(QStringLiteral("ready"), {"nomen", "prihod", "rashod"})
                            : firststart::defaultDirectory();
    if (remembered) {
        firststart::rememberDirectory(dir);
    } else {
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(support::makeTables(dir, {"nomen", "prihod", "rashod"}).isEmpty());
    }
    test::ModalScript modal;
    test::DialogScript dialogs;
    QCOMPARE(firststart::desktopDataDirectory(), dir);
    QCOMPARE(modal.shown(), QStringList{});
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
}

void TestFirstStart::firstStartMakesEmptyOrDemoDirectory_data()
{
    QTest::addColumn<bool>("demo");
    QTest::addColumn<bool>("typedPath");
    QTest::newRow("empty, default place") << false << false;
    QTest::newRow("demo, typed place") << true << true;
}

void TestFirstStart::firstStartMakesEmptyOrDemoDirectory()
{
    QFETCH(bool, demo);
    QFETCH(bool, typedPath);
    const QString target =
        typedPath ? path(QStringLiteral("typed/deeper/data")) : firststart::defaultDirectory();
    QString shownMessage;
    test::ModalScript modal;
    test::DialogScript dialogs;
    modal.onAny([&](ui::Form* f) {
        auto* w = firstStart(f);
        if (!w)
            return;
        shownMessage = w->Label_msg->text();
        // The default place is where this system's users keep their own files, shown
        // as they write paths; the empty directory is made from that text.
        QCOMPARE(w->Edit_dir->text(), offeredPlaceAsShown());
        if (typedPath)
            w->Edit_dir->setText(target);
        QTest::mouseClick(demo ? w->Button_demo : w->Button_empty, Qt::LeftButton);
        QVERIFY2(!w->isVisible(), qPrintable(w->Label_msg->text()));
    });
    QCOMPARE(firststart::desktopDataDirectory(), target);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(shownMessage, QString()); // a plain first start is no fault
    QCOMPARE(settingValue(), target);
    QCOMPARE(int(firststart::checkDirectory(target).state), int(firststart::State::Ready));
    if (demo) {
        QVERIFY(itemCount(target) > 0);
        QVERIFY(QFileInfo::exists(QDir(target).filePath(QStringLiteral("offices.txt"))));
    } else {
        QCOMPARE(itemCount(target), 0);
    }

    // The next desktop start goes straight in.
    test::ModalScript again;
    QCOMPARE(firststart::desktopDataDirectory(), target);
    VERIFY_MODAL(again);
}

void TestFirstStart::chooseExistingAfterRefusals()
{
    const QString none = makeDataDir(QStringLiteral("pick-none"), {});
    const QString some = makeDataDir(QStringLiteral("pick-some"), {"nomen", "prihod"});
    const QString good = makeDataDir(QStringLiteral("pick-good"), {"nomen", "prihod", "rashod"});
    const QByteArray someBefore = tablesDigest(some);
    QStringList messages;
    test::ModalScript modal;
    test::DialogScript dialogs;
    dialogs.file(none).file(some).cancelFile().file(good);
    modal.onAny([&](ui::Form* f) {
        auto* w = firstStart(f);
        if (!w)
            return;
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(w->Button_open, Qt::LeftButton);
            QVERIFY(w->isVisible());
            messages << w->Label_msg->text();
        }
        QTest::mouseClick(w->Button_open, Qt::LeftButton);
        QVERIFY(!w->isVisible());
    });
    QCOMPARE(firststart::desktopDataDirectory(), good);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.requests().first().kind, ui::dlg::Kind::Directory);
    QCOMPARE(messages.size(), 3);
    QVERIFY2(messages[0].contains(QStringLiteral("нет таблиц склада")), qPrintable(messages[0]));
    QVERIFY2(messages[1].contains(QStringLiteral("нет rashod.DB")), qPrintable(messages[1]));
    QCOMPARE(messages[2], messages[1]); // a cancelled dialog leaves the message as it was
    QCOMPARE(settingValue(), good);
    QCOMPARE(tablesDigest(some), someBefore);
    QVERIFY(!QFileInfo::exists(QDir(some).filePath(QStringLiteral("rashod.DB"))));
    QVERIFY(!QFileInfo::exists(QDir(none).filePath(QStringLiteral("nomen.DB"))));
}

void TestFirstStart::faultyRememberedDirectoryIsShownAndKept_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<QString>("expected");
    QTest::newRow("gone away") << "gone" << QStringList{} << "не найдена";
    QTest::newRow("some tables") << "partial" << QStringList{"prihod"} << "нет nomen.DB, rashod.DB";
}

void TestFirstStart::faultyRememberedDirectoryIsShownAndKept()
{
    QFETCH(QString, name);
    QFETCH(QStringList, tables);
    QFETCH(QString, expected);
    const QString dir = tables.isEmpty() ? path(name) : makeDataDir(name, tables);
    const QByteArray before = tablesDigest(dir);
    firststart::rememberDirectory(dir);
    QString message;
    test::ModalScript modal;
    modal.onAny([&](ui::Form* f) {
        if (auto* w = firstStart(f)) {
            message = w->Label_msg->text();
            QVERIFY(w->Label_msg->isVisibleTo(w));
            QTest::mouseClick(w->Button_exit, Qt::LeftButton);
        }
    });
    QCOMPARE(firststart::desktopDataDirectory(), QString());
    VERIFY_MODAL(modal);
    QVERIFY2(message.contains(expected), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(dir)), qPrintable(message));
    // Quitting forgets nothing and makes nothing: the next start asks again.
    QCOMPARE(settingValue(), dir);
    QCOMPARE(tablesDigest(dir), before);
    QCOMPARE(QFileInfo::exists(dir), !tables.isEmpty());
    QVERIFY(!QFileInfo::exists(firststart::defaultDirectory()));
}

void TestFirstStart::createRefusals_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty path") << QString() << "Укажите";
    QTest::newRow("some tables there") << "r-some"
                                       << "уже есть таблицы (nomen.DB)";
    QTest::newRow("all tables there") << "r-all"
                                      << "уже есть таблицы";
    QTest::newRow("a file") << "r-file"
                            << "это файл";
    QTest::newRow("under a file") << "r-file/sub"
                                  << "Не удалось создать директорию";
    QTest::newRow("read-only file system") << "/proc/mervano-test"
                                           << "Не удалось создать";
}

// Each refusal leaves the window open with the message, touches no table, and the
// next try in the same window succeeds.
void TestFirstStart::createRefusals()
{
    QFETCH(QString, target);
    QFETCH(QString, expected);
    const QString typed = target.isEmpty() || target.startsWith(u'/') ? target : path(target);
    const QByteArray someBefore = tablesDigest(path(QStringLiteral("r-some")));
    const QByteArray allBefore = tablesDigest(path(QStringLiteral("r-all")));

    QString message;
    const QString good = path(QStringLiteral("r-good-") + QString::number(qHash(target)));
    test::ModalScript modal;
    modal.onAny([&](ui::Form* f) {
        auto* w = firstStart(f);
        if (!w)
            return;
        w->Edit_dir->setText(typed);
        QTest::mouseClick(w->Button_empty, Qt::LeftButton);
        QVERIFY(w->isVisible());
        message = w->Label_msg->text();
        w->Edit_dir->setText(good);
        QTest::mouseClick(w->Button_empty, Qt::LeftButton);
        QVERIFY2(!w->isVisible(), qPrintable(w->Label_msg->text()));
    });
    QCOMPARE(firststart::desktopDataDirectory(), good);
    VERIFY_MODAL(modal);
    QVERIFY2(message.contains(expected), qPrintable(message));
    QCOMPARE(tablesDigest(path(QStringLiteral("r-some"))), someBefore);
    QCOMPARE(tablesDigest(path(QStringLiteral("r-all"))), allBefore);
    QVERIFY(!QFileInfo::exists(QDir(path(QStringLiteral("r-some"))).filePath("prihod.DB")));
}

// mervano-init itself fails (a directory that takes no files): its reason is shown,
// and the directory is left as it was.
void TestFirstStart::failedCreateLeavesChoiceOpen()
{
    MERVANO_SKIP_ON_WINDOWS("a read-only folder still takes new files from its owner on Windows");
    QString dir;
    if (support::runningAsRoot()) {
        dir = QStringLiteral("/sys/kernel"); // even root cannot make files here
        if (!QFileInfo(dir).isDir())
            QSKIP("no /sys/kernel to stand for an unwritable directory");
    } else {
        dir = path(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    QString message;
    test::ModalScript modal;
    modal.onAny([&](ui::Form* f) {
        auto* w = firstStart(f);
        if (!w)
            return;
        w->Edit_dir->setText(dir);
        QTest::mouseClick(w->Button_demo, Qt::LeftButton);
        QVERIFY(w->isVisible());
        QVERIFY(w->Button_demo->isEnabled());
        message = w->Label_msg->text();
        QTest::mouseClick(w->Button_exit, Qt::LeftButton);
    });
    QCOMPARE(firststart::desktopDataDirectory(), QString());
    VERIFY_MODAL(modal);
    QVERIFY2(message.contains(QStringLiteral("Не удалось создать директорию данных")),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("nomen.DB")),
             qPrintable(message)); // the tool's reason
    QVERIFY(QFileInfo(dir).isDir());
    QCOMPARE(int(firststart::checkDirectory(dir).state), int(firststart::State::NoTables));
    QCOMPARE(settingValue(), QString());
}

void TestFirstStart::exitChoosesNothing()
{
    test::ModalScript modal;
    modal.onAny([](ui::Form* f) {
        if (auto* w = firstStart(f))
            QTest::keyClick(w, Qt::Key_Escape);
    });
    QCOMPARE(firststart::desktopDataDirectory(), QString());
    VERIFY_MODAL(modal);
    QCOMPARE(settingValue(), QString());
    QVERIFY(!QFileInfo::exists(firststart::defaultDirectory()));
}

// The settings file may hold the archive password: made from nothing under umask 022,
// it and its folder are the user's alone; an existing one keeps the mode it has, and
// both take the value written.
void TestFirstStart::settingsFileOwnerOnly()
{
    MERVANO_SKIP_ON_WINDOWS("a file's owner-only mode is a POSIX one");
    const test::NoSettingsFile none;
    firststart::rememberDirectory(path(QStringLiteral("r-all")));
    QCOMPARE(none.modes(), QStringLiteral("file 600, folder 700"));
    QCOMPARE(settingValue(), path(QStringLiteral("r-all")));

    const QString file = proc::userSettings().fileName();
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
    firststart::rememberDirectory(path(QStringLiteral("r-some")));
    QCOMPARE(test::modeOf(file), QStringLiteral("640"));
    QCOMPARE(settingValue(), path(QStringLiteral("r-some")));
}

int main(int argc, char** argv)
{
    // The settings file and the default data directory go to a scratch home.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    support::keepUserSettingsIn(QDir(home.path()).filePath(QStringLiteral("settings")));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    QApplication app(argc, argv);
    TestFirstStart t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_firststart.moc"

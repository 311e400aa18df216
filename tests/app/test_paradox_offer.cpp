// A firm's Paradox directory at start: a plain start there and a desktop start on
// it show the first-start window with the conversion offered and the new place
// filled in; the conversion runs the real mervano-init, its report is shown, and the
// program goes on in the new directory (remembered for the desktop start). The old
// directory is never written to. The first-start window takes the old folder too.
#include "app/firststart.h"
#include "backup/paradox_transfer.h"
#include "first_start_window.h"
#include "platform/process/settings.h"
#include "support/datadir.h"
#include "support/dialog_script.h"
#include "support/host.h"
#include "support/modal_script.h"
#include "support/paradox_firm.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QString settingValue()
{
    return proc::userSettings()
        .value(u"desktop/dataDirectory"_s)
        .toString();
}

void forgetSetting()
{
    QSettings s = proc::userSettings();
    s.remove(u"desktop/dataDirectory"_s);
    s.sync();
}

// Every entry below `dir` with its bytes and time: what "never written" means.
QMap<QString, QString> snapshot(const QString& dir)
{
    QMap<QString, QString> files;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString v = it.fileInfo().lastModified().toString(Qt::ISODateWithMs);
        if (it.fileInfo().isFile())
            v += QString::fromLatin1(pxfix::readFile(path).toHex());
        files[it.fileName()] = v;
    }
    files[u"."_s] = QFileInfo(dir).lastModified().toString(Qt::ISODateWithMs);
    return files;
}

QVariant value(const QString& dir, const QString& table, const QString& sql)
{
    return support::readFromFile(QDir(dir).filePath(table), sql);
}

// What the converted directory must hold of the firm.
void verifyBrought(const QString& dir, const pxfix::Firm& firm)
{
    QCOMPARE(int(firststart::checkDirectory(dir).state), int(firststart::State::Ready));
    QCOMPARE(value(dir, u"nomen.DB"_s, u"select count(*) from nomen"_s).toInt(), 2);
    QCOMPARE(value(dir, u"nomen.DB"_s, u"select Name from nomen where Id=1"_s).toString(),
             u"Стекло 4 мм"_s);
    QCOMPARE(value(dir, u"nomen.DB"_s, u"select Notes from nomen where Id=2"_s).toString(),
             firm.longMemo);
    QCOMPARE(value(dir, u"prihod.DB"_s, u"select sum(Kolvo) from prihod"_s).toDouble(), 13.0);
    QCOMPARE(value(dir, u"rashod.DB"_s, u"select Otchet from rashod where Id=22"_s).toString(),
             u"ОТЧЕТ"_s);
    QCOMPARE(pxfix::readFile(QDir(dir).filePath(u"strani.txt"_s)), firm.countries);
    QVERIFY(!QFileInfo::exists(QDir(dir).filePath(u"sklad.exe"_s)));
}

void verifyReport(const QString& report)
{
    for (const QString& part : {u"nomen.DB: строк 2"_s, u"prihod.DB: строк 2"_s,
                                u"rashod.DB: строк 2"_s, u"id=2"_s, u"Остатки не пересчитаны"_s})
        QVERIFY2(report.contains(part, Qt::CaseInsensitive), qPrintable(report));
}

// The report window: its text is kept, OK closes it.
std::function<void(ui::Form*)> readReport(QString* into)
{
    return [into](ui::Form* f) {
        auto* w = qobject_cast<TForm_paradox_report*>(f);
        QVERIFY2(w, "the report window was expected");
        *into = w->Memo_report->toPlainText();
        QTest::mouseClick(w->Button_ok, Qt::LeftButton);
        QVERIFY(!w->isVisible());
    };
}

} // namespace

class TestParadoxOffer : public QObject {
    Q_OBJECT

    QTemporaryDir scratch_;
    int n_ = 0;

    QString path(const QString& name) const { return QDir(scratch_.path()).filePath(name); }
    // A fresh folder for each case, so that "<name>-mervano" starts free.
    QString fresh(const QString& name) { return path(u"%1/%2"_s.arg(++n_).arg(name)); }

private slots:
    void init()
    {
        forgetSetting();
        QDir(firststart::defaultDirectory()).removeRecursively();
    }
    void offeredAtStart_data();
    void offeredAtStart();
    void otherDirectoriesStartAsBefore();
    void firstStartChoiceTakesTheOldFolder();
    void refusalsKeepTheChoiceOpen();
};

void TestParadoxOffer::offeredAtStart_data()
{
    QTest::addColumn<bool>("desktop");
    QTest::addColumn<bool>("pxlib");
    QTest::addColumn<bool>("upperCase"); // file names as copies from Windows have them
    QTest::addColumn<bool>("siblingTaken");
    QTest::newRow("desktop start, own writer") << true << false << false << true;
    QTest::newRow("plain start, pxlib, NOMEN.DB") << false << true << true << false;
}

void TestParadoxOffer::offeredAtStart()
{
    QFETCH(bool, desktop);
    QFETCH(bool, pxlib);
    QFETCH(bool, upperCase);
    QFETCH(bool, siblingTaken);
    const pxfix::Firm firm;
    const QString old = fresh(u"firm"_s);
    firm.write(old, pxlib);
    if (upperCase)
        for (const QString& t : firststart::tableFiles())
            QVERIFY(QFile::rename(QDir(old).filePath(t), QDir(old).filePath(t.toUpper())));
    if (siblingTaken)
        QVERIFY(QDir().mkpath(old + u"-mervano"_s));
    const QString expected = old + (siblingTaken ? u"-mervano-2"_s : u"-mervano"_s);
    if (desktop)
        firststart::rememberDirectory(old);
    const QMap<QString, QString> before = snapshot(old);

    QString report;
    test::ModalScript modal;
    test::DialogScript dialogs;
    modal.onAny([&](ui::Form* f) {
        auto* w = firstStart(f);
        if (!w)
            return;
        QCOMPARE(w->windowTitle(), u"склад: перенос данных из таблиц Paradox"_s);
        QVERIFY2(w->Label_intro->text().contains(u"«%1» лежат таблицы Paradox"_s.arg(QDir::toNativeSeparators(old))),
                 qPrintable(w->Label_intro->text()));
        QCOMPARE(w->Edit_dir->text(), QDir::toNativeSeparators(expected));
        QVERIFY(w->Button_paradox->isDefault());
        QVERIFY(w->Label_paradox->isVisibleTo(w));
        QTest::keyClick(w, Qt::Key_Return); // the default: the conversion
        QVERIFY2(!w->isVisible(), qPrintable(w->Label_msg->text()));
    });
    modal.onAny(readReport(&report));
    const QString started =
        desktop ? firststart::desktopDataDirectory() : firststart::plainStart(old).directory;
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(started, expected);
    verifyReport(report);
    verifyBrought(expected, firm);
    QCOMPARE(snapshot(old), before);
    QCOMPARE(settingValue(), expected);

    // The next desktop start goes straight into the new directory.
    test::ModalScript again;
    QCOMPARE(firststart::desktopDataDirectory(), expected);
    VERIFY_MODAL(again);
}

void TestParadoxOffer::otherDirectoriesStartAsBefore()
{
    const QString ours = fresh(u"ours"_s);
    QVERIFY(QDir().mkpath(ours));
    QCOMPARE(support::makeTables(ours), QString());
    const QString none = fresh(u"none"_s);
    QVERIFY(QDir().mkpath(none));
    // Two Paradox tables of three are no firm's directory: the start-up check names them.
    const QString partial = fresh(u"partial"_s);
    pxfix::Firm().write(partial, false);
    QVERIFY(QFile::remove(QDir(partial).filePath(u"rashod.DB"_s)));

    test::ModalScript modal;
    for (const QString& dir : {ours, none, partial}) {
        const firststart::Start s = firststart::plainStart(dir);
        QCOMPARE(s.directory, dir);
        QCOMPARE(s.connection, QString());
    }
    VERIFY_MODAL(modal);
    QCOMPARE(settingValue(), QString());
}

// "Выбрать существующую..." on an old folder and the button itself both take it as
// the source; a folder without Paradox tables is refused; the conversion follows.
void TestParadoxOffer::firstStartChoiceTakesTheOldFolder()
{
    const pxfix::Firm firm;
    const QString old = fresh(u"old"_s);
    firm.write(old, false);
    const QString other = fresh(u"other"_s);
    firm.write(other, true);
    const QString empty = fresh(u"empty"_s);
    QVERIFY(QDir().mkpath(empty));
    const QMap<QString, QString> before = snapshot(old);

    QString report;
    QStringList messages;
    test::ModalScript modal;
    test::DialogScript dialogs;
    dialogs.file(empty).file(other).file(empty).file(old);
    modal.onAny([&](ui::Form* f) {
        auto* w = firstStart(f);
        if (!w)
            return;
        QCOMPARE(w->windowTitle(), u"склад: первый запуск"_s);
        QVERIFY(!w->Label_paradox->isVisibleTo(w));
        QTest::mouseClick(w->Button_paradox, Qt::LeftButton); // asks for the old folder: empty
        messages << w->Label_msg->text();
        QVERIFY(w->paradoxDirectory().isEmpty());
        QTest::mouseClick(w->Button_open, Qt::LeftButton); // an old folder, chosen as existing
        QVERIFY(w->isVisible());
        QCOMPARE(w->paradoxDirectory(), other);
        QCOMPARE(w->Edit_dir->text(), QDir::toNativeSeparators(other + u"-mervano"_s));
        messages << w->Label_msg->text();
        QTest::mouseClick(w->Button_paradox_dir, Qt::LeftButton); // another: empty, refused
        QCOMPARE(w->paradoxDirectory(), other);
        QTest::mouseClick(w->Button_paradox_dir, Qt::LeftButton); // another: the one
        QCOMPARE(w->paradoxDirectory(), old);
        QCOMPARE(w->Edit_dir->text(), QDir::toNativeSeparators(old + u"-mervano"_s));
        QVERIFY2(w->Label_paradox->text().contains(QDir::toNativeSeparators(old)),
                 qPrintable(w->Label_paradox->text()));
        QVERIFY(w->isVisible());
        QTest::mouseClick(w->Button_paradox, Qt::LeftButton);
        QVERIFY2(!w->isVisible(), qPrintable(w->Label_msg->text()));
    });
    modal.onAny(readReport(&report));
    QCOMPARE(firststart::desktopDataDirectory(), old + u"-mervano"_s);
    VERIFY_MODAL(modal);
    VERIFY_DIALOGS(dialogs);
    QCOMPARE(dialogs.requests().first().title, u"Выберите директорию с таблицами Paradox"_s);
    QCOMPARE(messages.size(), 2);
    QVERIFY2(messages[0].contains(
                 u"«%1» нет таблиц Paradox (nomen.DB, prihod.DB, rashod.DB)"_s.arg(QDir::toNativeSeparators(empty))),
             qPrintable(messages[0]));
    QVERIFY2(messages[1].contains(u"перенести данные из таблиц Paradox"_s),
             qPrintable(messages[1]));
    verifyReport(report);
    verifyBrought(old + u"-mervano"_s, firm);
    QCOMPARE(snapshot(old), before);
    QVERIFY(!QFileInfo::exists(other + u"-mervano"_s));
}

// A damaged table, a new place inside the old folder, an empty directory made
// beside the Paradox tables: each is refused with its reason, nothing is written,
// and the window stays open.
void TestParadoxOffer::refusalsKeepTheChoiceOpen()
{
    const QString old = fresh(u"damaged"_s);
    pxfix::Firm().write(old, false);
    const QString nomen = QDir(old).filePath(u"nomen.DB"_s);
    const QByteArray bytes = pxfix::readFile(nomen);
    pxfix::writeFile(nomen, bytes.left(bytes.size() - 700));
    QVERIFY(QFile::rename(QDir(old).filePath(u"prihod.DB"_s), QDir(old).filePath(u"PRIHOD.DB"_s)));
    const QMap<QString, QString> before = snapshot(old);

    QStringList messages;
    test::ModalScript modal;
    modal.onAny([&](ui::Form* f) {
        auto* w = firstStart(f);
        if (!w)
            return;
        const auto attempt = [&](QPushButton* button, const QString& target) {
            w->Edit_dir->setText(target);
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(w->isVisible());
            QVERIFY(w->Button_paradox->isEnabled());
            messages << w->Label_msg->text();
        };
        attempt(w->Button_paradox, old + u"-mervano"_s);
        attempt(w->Button_paradox, QDir(old).filePath(u"new"_s));
        attempt(w->Button_empty, old);
        QTest::mouseClick(w->Button_exit, Qt::LeftButton);
    });
    QCOMPARE(firststart::plainStart(old).directory, QString());
    VERIFY_MODAL(modal);
    QCOMPARE(messages.size(), 3);
    QVERIFY2(messages[0].startsWith(u"Не удалось перенести данные из «%1»"_s.arg(QDir::toNativeSeparators(old))),
             qPrintable(messages[0]));
    QVERIFY2(messages[0].contains(u"nomen.DB"_s) && messages[0].contains(u"ничего не записано"_s),
             qPrintable(messages[0]));
    QVERIFY2(messages[1].contains(u"должна лежать вне"_s), qPrintable(messages[1]));
    QVERIFY2(messages[2].contains(u"лежат таблицы Paradox"_s), qPrintable(messages[2]));
    QVERIFY(!QFileInfo::exists(old + u"-mervano"_s));
    QCOMPARE(snapshot(old), before);
    QCOMPARE(settingValue(), QString());
}

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    support::keepUserSettingsIn(QDir(home.path()).filePath(u"settings"_s));
    QApplication app(argc, argv);
    TestParadoxOffer t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_paradox_offer.moc"

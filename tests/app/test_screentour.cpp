// The picture tour of the user guide, run by the real program on a demo directory:
// it must reach every window through the windows' own buttons and commands, save a
// picture of each and end by itself, leaving the tables as they were.
#include "support/host.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestScreenTour : public QObject {
    Q_OBJECT

    static QByteArray digest(const QString& dir)
    {
        QCryptographicHash h(QCryptographicHash::Sha256);
        for (const char* t : {"nomen.DB", "prihod.DB", "rashod.DB"}) {
            QFile f(QDir(dir).filePath(QLatin1String(t)));
            if (f.open(QIODevice::ReadOnly))
                h.addData(f.readAll());
        }
        return h.result();
    }

private slots:
    void everyWindowIsPictured();
    void desktopStartRunsInTheDataDirectory();
};

void TestScreenTour::everyWindowIsPictured()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString data = QDir(tmp.path()).filePath(QStringLiteral("demo"));
    const QString shots = QDir(tmp.path()).filePath(QStringLiteral("shots"));
    QCOMPARE(QProcess::execute(QStringLiteral(MERVANO_INIT_BIN), {data, QStringLiteral("--demo")}),
             0);
    const QByteArray before = digest(data);

    QProcess p;
    p.setWorkingDirectory(data);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MERVANO_SCREENSHOTS"), shots);
    env.insert(QStringLiteral("HOME"), tmp.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MERVANO_BIN), {});
    QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    QVERIFY2(p.waitForFinished(120000), "the tour did not end");
    const QString log = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 0, qPrintable(log));

    const QStringList expected = {
        "F_prihod_edit",    "Form1",           "Form_about",      "Form_card",        "Form_card-chart",
        "Form_first_start", "Form_first_start-paradox", "Form_history", "Form_history-journal",
        "Form_invent", "Form_invent_start", "Form_invents",
        "Form_nomen",      "Form_nomen-pora", "Form_nonenEdit",   "Form_oborot",
        "Form_oborot-office", "Form_office_bal", "Form_packer",    "Form_prihod",      "Form_rashod_edit",
        "Form_rashodniki",  "Form_select_dir", "Form_spisok_edit", "slip_preview"};
    QStringList found;
    for (const QString& f : QDir(shots).entryList({QStringLiteral("*.png")}, QDir::Files)) {
        const QImage img(QDir(shots).filePath(f));
        QVERIFY2(img.width() > 100 && img.height() > 50, qPrintable(f));
        found << f.chopped(4);
    }
    found.sort();
    QCOMPARE(found, expected);
    QCOMPARE(digest(data), before);
}

// The tour ends the program by itself, so it also shows where `mervano --desktop`
// works: started from a directory without tables, it must run in the user's data
// directory and leave the one it was started in alone.
void TestScreenTour::desktopStartRunsInTheDataDirectory()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString data = QDir(tmp.path()).filePath(QStringLiteral(".local/share/mervano"));
    const QString elsewhere = QDir(tmp.path()).filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    QCOMPARE(QProcess::execute(QStringLiteral(MERVANO_INIT_BIN), {data}), 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MERVANO_SCREENSHOTS"), QDir(tmp.path()).filePath("shots"));
    env.insert(QStringLiteral("HOME"), tmp.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    // By hand the program works where it was started, and finds no table there.
    for (const bool desktop : {false, true}) {
        if (desktop)
            MERVANO_SKIP_ON_WINDOWS("the desktop start takes its data directory and settings from "
                                    "the user's real profile, which HOME does not move");
        QProcess p;
        p.setWorkingDirectory(elsewhere);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(MERVANO_BIN),
                desktop ? QStringList{QStringLiteral("--desktop")} : QStringList{});
        QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
        QVERIFY2(p.waitForFinished(120000), "the program did not end");
        const QByteArray err = p.readAllStandardError();
        if (desktop)
            QVERIFY2(p.exitCode() == 0, err.constData());
        else
            QVERIFY2(p.exitCode() != 0 && err.contains("nomen.DB"), err.constData());
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    }
}

QTEST_GUILESS_MAIN(TestScreenTour)
#include "test_screentour.moc"

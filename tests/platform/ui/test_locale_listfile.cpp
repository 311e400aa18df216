// The locale rule, Qt's Russian texts, and the code-page-1251 side files.
#include "platform/ui/listfile.h"
#include "platform/ui/locale.h"
#include "support/host.h"
#include "support/codepages.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <QFileInfo>

#include <sys/stat.h>

class TestLocaleListFile : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }
    void writeRaw(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray cp1251(const char* utf8);

private slots:
    void localeRule_data();
    void localeRule();
    void qtTranslationsGiveRussianButtons();
    void readsCp1251Lines_data();
    void readsCp1251Lines();
    void missingFileLeavesListAlone();
    void writesCp1251WithCrLf();
    void unwritableFileKeepsOldAndSaysWhy();
    void protectedFileIsLeftAsItIs_data();
    void protectedFileIsLeftAsItIs();
    void firmListRefusesWhatCodePageLacks_data();
    void firmListRefusesWhatCodePageLacks();
};

QByteArray TestLocaleListFile::cp1251(const char* utf8)
{
    return support::toCodePage(QString::fromUtf8(utf8), 1251);
}

void TestLocaleListFile::localeRule_data()
{
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number"); // 1234567.5 as shown
    QTest::newRow("C") << QLocale::c() << "ru_RU" << "1234567,5";
    QTest::newRow("Russian") << QLocale(QLocale::Russian, QLocale::Russia) << "ru_RU"
                             << "1234567,5";
    QTest::newRow("US English") << QLocale(QLocale::English, QLocale::UnitedStates) << "en_US"
                                << "1234567.5";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "de_DE"
                            << "1234567,5";
}

void TestLocaleListFile::localeRule()
{
    QFETCH(QLocale, system);
    QFETCH(QString, name);
    QFETCH(QString, number);
    const QLocale loc = ui::programLocale(system);
    QCOMPARE(loc.name(), name);
    QCOMPARE(loc.toString(1234567.5, 'f', 1), number);
    bool ok = true;
    loc.toDouble(loc.toString(1234567.5, 'f', 1), &ok);
    QVERIFY(ok);
    // A group separator is refused when read, not taken as part of the number.
    const QString grouped = QLocale(loc.language(), loc.territory()).toString(1234567.5, 'f', 1);
    QVERIFY(grouped.size() > number.size());
    loc.toDouble(grouped, &ok);
    QVERIFY(!ok);
}

void TestLocaleListFile::qtTranslationsGiveRussianButtons()
{
    QVERIFY(ui::installQtTranslations(*qApp));
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Отмена"));
    QCOMPARE(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Нет"));
}

void TestLocaleListFile::readsCp1251Lines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    const QStringList two{QStringLiteral("Россия"), QStringLiteral("Китай")};
    QTest::newRow("CR LF") << cp1251("Россия\r\nКитай\r\n") << two;
    QTest::newRow("no last break") << cp1251("Россия\r\nКитай") << two;
    QTest::newRow("LF") << cp1251("Россия\nКитай\n") << two;
    QTest::newRow("CR") << cp1251("Россия\rКитай\r") << two;
    QTest::newRow("empty lines kept")
        << cp1251("\r\nа б \r\n\r\n") << QStringList{"", "а б ", ""};
    QTest::newRow("empty file") << QByteArray() << QStringList();
}

void TestLocaleListFile::readsCp1251Lines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    writeRaw(QStringLiteral("list.txt"), bytes);
    QStringList got{QStringLiteral("old")};
    QVERIFY(ui::readListFile(path(QStringLiteral("list.txt")), &got));
    QCOMPARE(got, lines);
}

void TestLocaleListFile::missingFileLeavesListAlone()
{
    QStringList got{QStringLiteral("old")};
    QVERIFY(!ui::readListFile(path(QStringLiteral("none.txt")), &got));
    QCOMPARE(got, QStringList{"old"});
}

void TestLocaleListFile::writesCp1251WithCrLf()
{
    const QString name = path(QStringLiteral("out.txt"));
    QVERIFY(ui::writeListFile(name, {QStringLiteral("Офис №1"), QString(), QStringLiteral("中€")}));
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), cp1251("Офис №1\r\n\r\n") + QByteArray("?\x88\r\n"));
    QStringList back;
    QVERIFY(ui::readListFile(name, &back));
    QCOMPARE(back, (QStringList{"Офис №1", "", "?€"}));
}

void TestLocaleListFile::unwritableFileKeepsOldAndSaysWhy()
{
    QString error;
    QVERIFY(!ui::writeListFile(path(QStringLiteral("no/such/dir.txt")), {"a"}, &error));
    QVERIFY(!error.isEmpty());
}

void TestLocaleListFile::protectedFileIsLeftAsItIs_data()
{
    QTest::addColumn<bool>("foreignOwner"); // owned by another user, in another group
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("own, write bit cleared") << false << 0444 << false;
    QTest::newRow("own, no bits at all") << false << 0000 << false;
    QTest::newRow("own, writable") << false << 0644 << true;
    QTest::newRow("own, others may write but not the owner") << false << 0466 << false;
    QTest::newRow("another's, writable by its owner only") << true << 0644 << false;
    QTest::newRow("another's, writable by all") << true << 0666 << true;
}

// Tests run as root, which any open lets write: what counts is the file's own mode.
void TestLocaleListFile::protectedFileIsLeftAsItIs()
{
    QFETCH(bool, foreignOwner);
    QFETCH(int, mode);
    QFETCH(bool, replaced);
    const QString name = path(QStringLiteral("protected.txt"));
    QFile::remove(name);
    const QByteArray before = "old\r\nlines\r\n";
    writeRaw(QStringLiteral("protected.txt"), before);
#ifdef _WIN32
    // A file's protection on Windows is its read-only flag: no owners, no other bits.
    if (foreignOwner || (mode != 0444 && mode != 0644))
        QSKIP("only the read-only flag protects a file on Windows");
    const QFile::Permissions rw = QFile::ReadOwner | QFile::WriteOwner;
    QVERIFY(QFile::setPermissions(name, mode == 0444 ? QFile::ReadOwner : rw));
    QString error;
    QCOMPARE(ui::writeListFile(name, {QStringLiteral("new")}, &error), replaced);
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), replaced ? QByteArray("new\r\n") : before);
    QCOMPARE(QFileInfo(name).isWritable(), mode == 0644);
    f.close();
    QFile::setPermissions(name, rw);
#else
    const QByteArray native = QFile::encodeName(name);
    if (foreignOwner) {
        if (!support::runningAsRoot())
            QSKIP("giving a file to another user needs root");
        QCOMPARE(::chown(native.constData(), 54321, 54321), 0);
    }
    QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);
    QString error;
    QCOMPARE(ui::writeListFile(name, {QStringLiteral("new")}, &error), replaced);
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), replaced ? QByteArray("new\r\n") : before);
    struct stat st;
    QCOMPARE(::stat(native.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), mode);
#endif
    if (!replaced)
        QCOMPARE(error, QStringLiteral("файл защищён от записи"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir_.path()).entryList({QStringLiteral("protected.txt*")}, QDir::Files),
             QStringList{QStringLiteral("protected.txt")});
}

void TestLocaleListFile::firmListRefusesWhatCodePageLacks_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("said"); // empty: written
    QTest::addColumn<qsizetype>("line");
    QTest::addColumn<qsizetype>("at");
    const QString tail = QStringLiteral(" не записывается в кодировке списков (Windows-1251)");
    QTest::newRow("all in the code page")
        << QStringList{"Офис №1", "", "€ “Ёлка” — тире"} << QString() << qsizetype(0) << qsizetype(0);
    QTest::newRow("accented Latin letter")
        << QStringList{"Россия", "Côte d’Ivoire"} << "строка 2: символ «ô» (U+00F4)" + tail
        << qsizetype(1) << qsizetype(1);
    QTest::newRow("outside the basic plane")
        << QStringList{"ящик 📦 большой"} << "строка 1: символ «📦» (U+1F4E6)" + tail << qsizetype(0)
        << qsizetype(5);
    QTest::newRow("the first of several")
        << QStringList{"", "中", "ô"} << "строка 2: символ «中» (U+4E2D)" + tail << qsizetype(1)
        << qsizetype(0);
}

// On a directory as on a server: a '?' in the file would be offered as a suggestion.
void TestLocaleListFile::firmListRefusesWhatCodePageLacks()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, said);
    QFETCH(qsizetype, line);
    QFETCH(qsizetype, at);
    qsizetype gotLine = -1, gotAt = -1;
    QCOMPARE(ui::cp1251Problem(lines, &gotLine, &gotAt), said);
    if (!said.isEmpty()) {
        QCOMPARE(gotLine, line);
        QCOMPARE(gotAt, at);
    }
    const QString name = path(QStringLiteral("offices.txt"));
    writeRaw(QStringLiteral("offices.txt"), "old\r\n");
    QString error;
    QCOMPARE(ui::writeFirmList(name, lines, &error), said.isEmpty());
    QCOMPARE(error, said);
    QStringList back;
    QVERIFY(ui::readListFile(name, &back));
    QCOMPARE(back, said.isEmpty() ? lines : QStringList{"old"});
}

QTEST_MAIN(TestLocaleListFile)
#include "test_locale_listfile.moc"

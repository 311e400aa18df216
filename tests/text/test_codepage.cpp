// Our code page tables against the platform's own converters (ICU on Linux, the
// system's on Windows), for every byte and every character of the Basic
// Multilingual Plane.
#include "text/codepage.h"
#include "support/codepages.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

class TestCodePage : public QObject {
    Q_OBJECT
private slots:
    void decodesEveryByteAsThePlatform_data();
    void decodesEveryByteAsThePlatform();
    void encodesEveryCharacterAsThePlatform();
    void encodesLines_data();
    void encodesLines();
    void otherCodePagesHaveNoTable();
};

void TestCodePage::decodesEveryByteAsThePlatform_data()
{
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QByteArray>("platformName");
    QTest::newRow("1251") << 1251 << QByteArray("windows-1251");
    QTest::newRow("866") << 866 << QByteArray("IBM866");
}

void TestCodePage::decodesEveryByteAsThePlatform()
{
    QFETCH(int, codePage);
    QFETCH(QByteArray, platformName);
    const std::array<char16_t, 128>* upper = text::upperHalf(codePage);
    QVERIFY(upper);
    // The low half is ASCII where the tables are used; the platform's 866 trades a
    // few control codes there, which no reader of ours ever took from it.
    for (int b = 0x80; b < 256; ++b) {
#ifdef _WIN32
        Q_UNUSED(platformName);
        const QString want = support::fromCodePage(QByteArray(1, char(b)), codePage);
#else
        QStringDecoder platform(platformName.constData());
        QVERIFY(platform.isValid());
        const QString want = platform.decode(QByteArray(1, char(b)));
        QVERIFY2(!platform.hasError(), qPrintable(QString::number(b, 16)));
#endif
        QCOMPARE(want.size(), 1);
        const char16_t got = (*upper)[size_t(b - 0x80)];
        QVERIFY2(got == want.at(0).unicode(),
                 qPrintable(QStringLiteral("byte %1: %2, the platform %3")
                                .arg(b, 2, 16)
                                .arg(uint(got), 4, 16)
                                .arg(want.at(0).unicode(), 4, 16)));
    }
    QByteArray all(256, '\0');
    for (int b = 0; b < 256; ++b)
        all[b] = char(b);
    if (codePage == 1251) {
        QCOMPARE(text::fromCp1251(all), support::fromCodePage(all, 1251));
        QCOMPARE(text::fromCp1251(QByteArray("\x98")), QString(QChar(0x98)));
    }
}

// The platform writes SUB (0x1A) for a character the code page lacks, where ours
// writes '?'; what it leaves out, ours leaves out; ours says where whenever the
// platform marks an error.
void TestCodePage::encodesEveryCharacterAsThePlatform()
{
#ifdef _WIN32
    QSKIP("what ours writes for a lacking or invisible character follows ICU's converter, "
          "which the Windows build has not");
#endif
    int written = 0, leftOut = 0;
    for (uint u = 0; u <= 0xFFFF; ++u) {
        // A lone surrogate with a letter after it: the platform waits for the other
        // half of a pair at the end.
        const char16_t pair[] = {char16_t(u), u'y'};
        const bool surrogate = QChar::isSurrogate(char16_t(u));
        const QStringView chars(pair, surrogate ? 2 : 1);
        const QByteArray tail = surrogate ? "y" : "";
        QStringEncoder platform("windows-1251");
        QVERIFY(platform.isValid());
        const QByteArray want = platform.encode(chars);
        qsizetype at = -2;
        const QByteArray got = text::toCp1251(chars, &at);
        const QString where =
            QStringLiteral("U+%1: %2, the platform %3")
                .arg(u, 4, 16, QLatin1Char('0'))
                .arg(QString::fromLatin1(got.toHex()), QString::fromLatin1(want.toHex()));
        QVERIFY2(at == (platform.hasError() ? 0 : -1), qPrintable(where));
        if (want == "\x1a" + tail && platform.hasError()) {
            QVERIFY2(got == "?" + tail, qPrintable(where));
        } else {
            QVERIFY2(got == want, qPrintable(where));
            if (want.isEmpty())
                ++leftOut;
            else
                ++written;
        }
    }
    // ASCII and 128 more (U+0098 among them, as byte 0x98); a few dozen invisible
    // ones left out. The counts catch a converter that changed under us.
    QCOMPARE(written, 256);
    QCOMPARE(leftOut, 65);
    QCOMPARE(text::toCp1251(QString(QChar(0x98))), QByteArray("\x98"));
}

void TestCodePage::encodesLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("lacking");
    QTest::newRow("Russian")
        << QStringLiteral("Офис №1 «Ёлка» — 5 €")
        << QByteArray("\xCE\xF4\xE8\xF1 \xB9\x31 \xAB\xA8\xEB\xEA\xE0\xBB \x97 5 \x88") << -1;
    QTest::newRow("empty") << QString() << QByteArray() << -1;
    QTest::newRow("first lacking") << QStringLiteral("中文") << QByteArray("??") << 0;
    QTest::newRow("pair lacking") << QStringLiteral("a😀б😀") << QByteArray("a?\xE1?") << 1;
    QTest::newRow("invisible left out")
        << QStringLiteral("a\u200Bb\uFEFFc") << QByteArray("abc") << 1;
    QTest::newRow("tag left out") << QStringLiteral("x\U000E0041y") << QByteArray("xy") << 1;
    QTest::newRow("unpaired surrogates")
        << (QStringLiteral("x") + QChar(0xD800) + u'y' + QChar(0xDC00) + u'z')
        << QByteArray("x?y?z") << 1;
    QTest::newRow("SUB itself") << QStringLiteral("\u001a") << QByteArray("\x1a") << -1;
}

void TestCodePage::encodesLines()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, bytes);
    QFETCH(int, lacking);
    qsizetype at = -2;
    QCOMPARE(text::toCp1251(line, &at), bytes);
    QCOMPARE(at, qsizetype(lacking));
    QCOMPARE(text::toCp1251(line), bytes);
#ifndef _WIN32 // ICU's converter, which the Windows build has not
    QStringEncoder platform("windows-1251");
    QCOMPARE(platform.encode(line), QByteArray(bytes).replace('?', '\x1a'));
    QCOMPARE(platform.hasError(), lacking >= 0);
#endif
}

void TestCodePage::otherCodePagesHaveNoTable()
{
    for (int cp : {0, 437, 1250, 1252, 65001})
        QVERIFY(!text::upperHalf(cp));
}

QTEST_APPLESS_MAIN(TestCodePage)
#include "test_codepage.moc"

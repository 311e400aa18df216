// The user guide quotes the program's own texts in «…»: captions, buttons, menu
// commands, messages. Each must be a text the program has, read from the strings of
// the built programs (and the desktop entry), so that a changed message shows up
// here with the guide line that still quotes the old one.
//
// A "…" in a quote stands for what the program fills in or what the guide leaves
// out; a %1 in the program's text matches whatever the guide shows there.
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// Quoted phrases of the guide that are not texts of the program.
const QSet<QString>& notProgramTexts()
{
    static const QSet<QString> s = {
        QStringLiteral("Офис"), // the desktop's menu section, named by the desktop
        QStringLiteral("что пришло и что ушло за месяц"), // the question the statement answers
        QStringLiteral("всё пришло минус всё выдано в отделы"), // the guide's own arithmetic
        QStringLiteral("10/3"),                                 // an example number
    };
    return s;
}

struct Quote {
    int line = 0;
    QString text;
};

// The outermost «…» of the guide, nested ones kept inside, code spans left out.
QVector<Quote> quotesOf(const QString& guide)
{
    QVector<Quote> out;
    int line = 1, depth = 0, startLine = 0;
    bool code = false;
    QString cur;
    for (QChar c : guide) {
        if (c == u'\n')
            ++line;
        if (c == u'`') {
            code = !code;
            continue;
        }
        if (code)
            continue;
        if (c == u'«') {
            if (depth++ == 0) {
                startLine = line;
                cur.clear();
                continue;
            }
        } else if (c == u'»' && depth > 0) {
            if (--depth == 0) {
                out.append({startLine, cur.simplified()});
                continue;
            }
        }
        if (depth > 0)
            cur += c;
    }
    return out;
}

bool isText(char32_t c)
{
    return c == u'\n' || c == u'\t' || (c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c < 0x2500);
}

// The runs of text in a built program: UTF-16 (Qt's string literals) and UTF-8.
void stringsOf(const QByteArray& bin, QStringList* out)
{
    const auto keep = [&](QString& s) {
        if (s.size() >= 2)
            out->append(s);
        s.clear();
    };
    // A narrow string packed right before a UTF-16 one (as the Windows linker packs
    // them) ends in a character and its NUL that read as one UTF-16 unit: its rest
    // is kept too.
    const auto keepWide = [&](QString& s) {
        if (s.size() >= 3 && s[0].unicode() < 0x80 && s[1].unicode() >= 0x80)
            out->append(s.mid(1));
        keep(s);
    };
    QString s;
    for (int parity : {0, 1}) {
        for (qsizetype i = parity; i + 1 < bin.size(); i += 2) {
            const char16_t c = char16_t(uchar(bin[i]) | (uchar(bin[i + 1]) << 8));
            if (isText(c))
                s += QChar(c);
            else
                keepWide(s);
        }
        keepWide(s);
    }
    for (qsizetype i = 0; i < bin.size();) {
        const uchar b = uchar(bin[i]);
        const int len = b < 0x80 ? 1 : (b & 0xe0) == 0xc0 ? 2 : (b & 0xf0) == 0xe0 ? 3 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : (b & 0x0f);
        bool ok = len > 0 && i + len <= bin.size();
        for (int k = 1; ok && k < len; ++k) {
            const uchar t = uchar(bin[i + k]);
            ok = (t & 0xc0) == 0x80;
            c = (c << 6) | (t & 0x3f);
        }
        if (ok && isText(c)) {
            s += QString::fromUcs4(&c, 1);
            i += len;
        } else {
            keep(s);
            ++i;
        }
    }
    keep(s);
}

const QRegularExpression& placeholder()
{
    static const QRegularExpression re(QStringLiteral("%[1-9]"));
    return re;
}

// What a program text spells out besides its %1 … %9: a text that is all
// placeholders ("%1: %2") says nothing of the guide.
int letters(const QString& text)
{
    const QString spelt = QString(text).remove(placeholder());
    int n = 0;
    for (QChar c : spelt)
        n += c.isLetter();
    return n;
}

// What the guide may quote of a program text: the whole, or one line of a message,
// blanks as one, without the colon of a field's caption or a closing full stop.
QStringList quotable(const QString& raw)
{
    QStringList out;
    const auto add = [&](const QString& t) {
        QString s = t.simplified();
        while (!s.isEmpty()) {
            out << s;
            if (!s.endsWith(u'.') && !s.endsWith(u':'))
                break;
            s.chop(1);
            s = s.trimmed();
        }
    };
    add(raw);
    if (raw.contains(u'\n'))
        for (const QString& line : raw.split(u'\n'))
            add(line);
    return out;
}

// Where a tail may begin: after no letter or digit, at a quote that begins with
// neither, or after a Latin letter where the quote goes on in another script: a
// UTF-16 text that follows a UTF-8 one in the binary is read with the last byte of
// that one in front ("Yархиватор").
QString wordStart()
{
    return QStringLiteral(
        "(?:(?<![\\p{L}\\p{N}])|(?![\\p{L}\\p{N}])|(?<=\\p{Latin})(?!\\p{Latin}))");
}

// The program's texts. The linker keeps a text that ends another one only once, as
// that one's tail ("документы" inside "все документы"), so a quote may be the end of
// a text from a word on.
class Texts {
public:
    void add(const QString& raw)
    {
        for (const QString& q : quotable(raw)) {
            texts_.insert(q);
            if (q.contains(placeholder()) && letters(q) >= 3) {
                QStringList parts;
                for (const QString& p : q.split(placeholder()))
                    parts << QRegularExpression::escape(p);
                // Its %1 … %9 stand for anything but nothing.
                QRegularExpression re(
                    QRegularExpression::anchoredPattern(parts.join(QStringLiteral(".+"))),
                    QRegularExpression::DotMatchesEverythingOption);
                withArgs_.append(re);
            }
        }
    }

    bool has(const QString& quote) const
    {
        if (texts_.contains(quote))
            return true;
        // The guide's "…" stand for anything; the longest piece it spells out must be
        // in the text.
        const QStringList pieces = quote.split(u'…');
        QStringList escaped;
        QString longest;
        for (const QString& p : pieces) {
            escaped << QRegularExpression::escape(p.trimmed());
            if (p.trimmed().size() > longest.size())
                longest = p.trimmed();
        }
        const QRegularExpression re(
            QStringLiteral("%1(?:%2)\\z").arg(wordStart(), escaped.join(QStringLiteral(".*"))),
            QRegularExpression::DotMatchesEverythingOption);
        for (const QString& t : texts_)
            if (t.contains(longest) && re.match(t).hasMatch())
                return true;
        for (const QRegularExpression& p : withArgs_)
            if (p.match(quote).hasMatch())
                return true;
        return false;
    }

private:
    QSet<QString> texts_;
    QVector<QRegularExpression> withArgs_;
};

bool matches(const QString& quote, const QString& text)
{
    Texts t;
    t.add(text);
    return t.has(quote);
}

QString readFile(const QString& path, bool* ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestGuideTexts : public QObject {
    Q_OBJECT
private slots:
    void matching_data();
    void matching();
    void packedStrings_data();
    void packedStrings();
    void everyQuoteIsAProgramText();
};

void TestGuideTexts::packedStrings_data()
{
    const auto wide = [](const QString& t) {
        return QByteArray(reinterpret_cast<const char*>(t.utf16()), t.size() * 2)
               + QByteArray(2, '\0');
    };
    QTest::addColumn<QByteArray>("bin");
    QTest::addColumn<QString>("text");
    const QString balance = QStringLiteral("Баланс отделов");
    QTest::newRow("after an odd narrow string")
        << QByteArray("Button3\0", 8) + wide(balance) << balance;
    QTest::newRow("after an even one, padded")
        << QByteArray("Button10\0\0", 10) + wide(balance) << balance;
    QTest::newRow("a Latin start of its own")
        << QByteArray("\xff\xff", 2) + wide(QStringLiteral("F1 справка"))
        << QStringLiteral("F1 справка");
    QTest::newRow("UTF-8") << QByteArray("Button3\0", 8) + balance.toUtf8() + '\0' << balance;
}

void TestGuideTexts::packedStrings()
{
    QFETCH(QByteArray, bin);
    QFETCH(QString, text);
    QStringList strings;
    stringsOf(bin, &strings);
    QVERIFY2(strings.contains(text), qPrintable(strings.join(u'|')));
}

void TestGuideTexts::matching_data()
{
    QTest::addColumn<QString>("quote");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("match");
    QTest::newRow("line breaks and doubled blanks")
        << QStringLiteral("запись изменена! сохранить ?")
        << QStringLiteral("запись изменена!\nсохранить  ?") << true;
    QTest::newRow("the program's %1 shown filled")
        << QStringLiteral("за период 1.01.2027 – 31.01.2027 документов нет")
        << QStringLiteral("за период %1 документов нет") << true;
    QTest::newRow("the guide's … for the program's %1 and the rest")
        << QStringLiteral("Директория данных «…» не найдена…")
        << QStringLiteral("Директория данных «%1» не найдена.\nПодключите диск.") << true;
    QTest::newRow("one line of a message, without its full stop")
        << QStringLiteral("Директория данных «…» уже открыта другой копией программы")
        << QStringLiteral("Директория данных «%1» уже открыта другой копией программы.\n"
                          "Закройте её и запустите программу снова.")
        << true;
    QTest::newRow("a field's caption without its colon")
        << QStringLiteral("Сервер") << QStringLiteral("Сервер:") << true;
    QTest::newRow("a text kept as another's tail")
        << QStringLiteral("документы") << QStringLiteral("все документы") << true;
    QTest::newRow("a stray Latin byte before a text")
        << QStringLiteral("архиватор") << QStringLiteral("Yархиватор") << true;
    QTest::newRow("a stray byte before a bracket")
        << QStringLiteral("(без отдела)") << QStringLiteral("t(без отдела)") << true;
    QTest::newRow("a menu text is the whole text")
        << QStringLiteral("печать") << QStringLiteral("печать в Excel") << false;
    QTest::newRow("the tail of a word is no word")
        << QStringLiteral("ход") << QStringLiteral("приход") << false;
    QTest::newRow("%1 stands for something")
        << QStringLiteral("на складе:") << QStringLiteral("на складе: %1 шт") << false;
    QTest::newRow("placeholders alone")
        << QStringLiteral("таблица занята") << QStringLiteral("%1: %2") << false;
    QTest::newRow("another message")
        << QStringLiteral("таблица занята")
        << QStringLiteral("Директория данных «%1» уже открыта другой копией программы.") << false;
}

void TestGuideTexts::matching()
{
    QFETCH(QString, quote);
    QFETCH(QString, text);
    QFETCH(bool, match);
    QCOMPARE(matches(quote, text), match);
}

void TestGuideTexts::everyQuoteIsAProgramText()
{
    bool ok = false;
    const QString guide = readFile(QStringLiteral(MERVANO_SOURCE_DIR "/docs/guide.md"), &ok);
    QVERIFY(ok);

    Texts texts;
    for (const char* bin : {MERVANO_BIN, MERVANO_INIT_BIN, MERVANO_ARCHIVER_BIN, MERVANO_SQL_BIN}) {
        QFile f(QString::fromUtf8(bin));
        QVERIFY2(f.open(QIODevice::ReadOnly), bin);
        QStringList strings;
        stringsOf(f.readAll(), &strings);
        for (const QString& s : strings)
            texts.add(s);
    }
    // The desktop entry's name is the menu item the guide tells the user to start.
    const QString desktop =
        readFile(QStringLiteral(MERVANO_SOURCE_DIR "/data/mervano.desktop"), &ok);
    QVERIFY(ok);
    for (const QString& line : desktop.split(u'\n'))
        if (const qsizetype eq = line.indexOf(u'='); eq > 0)
            texts.add(line.mid(eq + 1));

    const QVector<Quote> quotes = quotesOf(guide);
    QVERIFY2(quotes.size() > 150, qPrintable(QString::number(quotes.size())));
    QSet<QString> excusedSeen;
    QStringList failures;
    for (const Quote& q : quotes) {
        if (notProgramTexts().contains(q.text)) {
            excusedSeen.insert(q.text);
            continue;
        }
        if (QString(q.text).remove(u'…').trimmed().isEmpty())
            continue;
        if (!texts.has(q.text))
            failures << QStringLiteral("docs/guide.md:%1: «%2» is no text of the program")
                            .arg(q.line)
                            .arg(q.text);
    }
    for (const QString& e : notProgramTexts())
        if (!excusedSeen.contains(e))
            failures << QStringLiteral("«%1» is no longer quoted by the guide: drop it from the "
                                       "list of quotes that are not program texts")
                            .arg(e);
    // One line each, whole: the integrator corrects the guide from this list.
    for (const QString& f : failures)
        qWarning().noquote() << f;
    QVERIFY2(failures.isEmpty(),
             qPrintable(QStringLiteral("%1 quotes of the guide, listed above, do not match")
                            .arg(failures.size())));
}

QTEST_MAIN(TestGuideTexts)
#include "test_guide_texts.moc"

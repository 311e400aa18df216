// The layers hold: a folder includes only the folders below it that its row of the
// table names, and only the table engine talks to SQLite. Any other include fails
// here with its file and line, so a wrong arrow is seen before it spreads.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

struct Layer {
    QString folder;
    QStringList below; // folders further down that it uses
    QStringList opens; // other windows: only where this one opens that one
};

struct Row {
    const char* folder;
    const char* below;
    const char* opens;
};

// From the bottom up; a new folder gets a row here before its first include.
const Row kRows[] = {
    {"text", "", ""},
    {"platform/process", "", ""},
    // The engine rounds sums with the shared helper; it and the readers and writers of
    // legacy text take code pages 1251 and 866 from its tables. Its files reach the
    // disk through the process layer's system calls.
    {"platform/db", "platform/process text", ""},
    {"platform/paradox", "text", ""},
    // Both report a refused write with the disk's reason, as the process layer tells it.
    {"platform/spreadsheet", "platform/process text", ""},
    {"platform/ui", "platform/db platform/process text", ""},
    {"store", "platform/db text", ""},
    // The document editors' base stores through the stock rule.
    {"lists", "platform/db platform/ui platform/spreadsheet platform/process text store", ""},
    // The windows; exchange holds the export and import that the lists start.
    {"exchange", "platform/db platform/ui platform/spreadsheet platform/process store text", ""},
    {"backup", "platform/db platform/ui platform/process platform/paradox", ""},
    {"catalogue", "platform/db platform/ui store lists", "exchange"},
    {"balances", "platform/db platform/ui text", "exchange"},
    // The editors open the item list as the item picker.
    {"receipts", "platform/db platform/ui store lists", "exchange catalogue"},
    {"issues", "platform/db platform/ui store lists", "exchange catalogue"},
    // Reports read the lists' current rows and add their menus to them.
    {"reports", "platform/db platform/ui platform/spreadsheet platform/process text store lists exchange",
     "catalogue receipts issues"},
    // Stocktaking reads the item list's filter and adds its menu to it.
    {"stocktaking", "platform/db platform/ui platform/spreadsheet text store lists exchange reports",
     "catalogue"},
    {"app",
     "platform/db platform/ui platform/spreadsheet platform/process text store lists exchange "
     "backup catalogue balances receipts issues reports stocktaking",
     ""},
    {"tools/archiver", "platform/db platform/process store", ""},
    {"tools/init", "platform/db platform/paradox platform/process store text", ""},
    {"tools/sql", "platform/db platform/ui platform/process store", ""},
    {"tools/guide", "", ""},
};

const QList<Layer>& layers()
{
    static const QList<Layer> table = [] {
        const auto words = [](const char* text) {
            return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
        };
        QList<Layer> t;
        for (const Row& r : kRows)
            t.append({QString::fromLatin1(r.folder), words(r.below), words(r.opens)});
        return t;
    }();
    return table;
}

// Files that still include <sqlite3.h> outside the engine: none, and so it stays.
const QStringList kSqliteStillOutside = {};

// Tests and benchmarks that use raw SQLite as an independent witness: to build or
// inspect table files behind the engine's back, or to time the same work beside it.
const QStringList kSqliteWitnesses = {
    QStringLiteral("tests/support/datadir.cpp"),
    QStringLiteral("tests/support/card_fixture.cpp"),
    QStringLiteral("tests/app/test_firststart.cpp"),
    QStringLiteral("tests/balances/test_office_bal.cpp"),
    QStringLiteral("tests/robust/tx_child.cpp"),
    QStringLiteral("tests/robust/test_robust_move.cpp"),
    QStringLiteral("tests/exchange/test_exchange.cpp"),
    QStringLiteral("tests/tools/test_tools.cpp"),
    QStringLiteral("tests/tools/test_paradox_import.cpp"),
    QStringLiteral("tests/tools/archiver/test_archiver.cpp"),
    QStringLiteral("bench/common/raw_sqlite.h"),
    QStringLiteral("bench/quickcheck/bench_quickcheck.cpp"),
    QStringLiteral("bench/recount/bench_recount.cpp"),
    QStringLiteral("bench/exchange/bench_exchange.cpp"),
    QStringLiteral("bench/exchange/bench_export.cpp"),
    QStringLiteral("bench/document_list/bench_document_list.cpp"),
    QStringLiteral("bench/lists/bench_lists.cpp"),
    QStringLiteral("bench/balances/bench_office_bal.cpp"),
    QStringLiteral("bench/item_card/bench_item_card.cpp"),
    QStringLiteral("bench/substring/bench_substring.cpp"),
    QStringLiteral("bench/history/bench_history_save.cpp"),
};

struct Include {
    QString file; // relative to the root, with forward slashes
    int line;
    bool angled;
    QString target;
};

// The C and C++ sources below root/top, relative to root, in a stable order.
QStringList sourcesUnder(const QString& root, const QString& top)
{
    const QDir base(root);
    QStringList files;
    if (!base.exists(top))
        return files;
    QDirIterator it(base.filePath(top),
                    {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.hpp"),
                     QStringLiteral("*.cc"), QStringLiteral("*.c")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << base.relativeFilePath(it.next());
    files.sort();
    return files;
}

// Every #include of the sources (C and C++) below root/top.
QList<Include> includesUnder(const QString& root, const QString& top)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^\">]+)[\">]"));
    QList<Include> out;
    const QDir base(root);
    for (const QString& rel : sourcesUnder(root, top)) {
        QFile f(base.filePath(rel));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        int n = 0;
        while (!f.atEnd()) {
            ++n;
            const QString text = QString::fromUtf8(f.readLine());
            const auto m = re.match(text);
            if (m.hasMatch())
                out.append({rel, n, m.captured(1) == QLatin1String("<"), m.captured(2)});
        }
    }
    return out;
}

// The folder a path names: "platform/ui" for src/platform/ui/dbgrid.h (or the
// include "platform/ui/dbgrid.h"), "store" for store/stock.h, "tools/sql" for a
// file of tools/sql; empty when the path has no folder.
QString folderOf(const QString& path)
{
    QStringList parts = path.split(QLatin1Char('/'));
    parts.removeLast();
    if (parts.value(0) == QLatin1String("src"))
        parts.removeFirst();
    if (parts.isEmpty())
        return {};
    if ((parts[0] == QLatin1String("platform") || parts[0] == QLatin1String("tools"))
        && parts.size() > 1)
        return parts[0] + QLatin1Char('/') + parts[1];
    return parts[0];
}

bool isSqlite(const Include& inc)
{
    return inc.target == QLatin1String("sqlite3.h");
}

QString where(const Include& inc)
{
    const QString quoted = inc.angled ? u'<' + inc.target + u'>' : u'"' + inc.target + u'"';
    return QStringLiteral("%1:%2: #include %3").arg(inc.file).arg(inc.line).arg(quoted);
}

// The includes of ours under src/ and tools/ that the table does not allow.
QStringList layerOffences(const QString& root)
{
    QHash<QString, const Layer*> byFolder;
    for (const Layer& l : layers())
        byFolder.insert(l.folder, &l);
    QStringList out;
    const QDir base(root);
    for (const QString& top : {QStringLiteral("src"), QStringLiteral("tools")}) {
        for (const Include& inc : includesUnder(root, top)) {
            if (inc.angled)
                continue;
            const QString from = folderOf(inc.file);
            const Layer* layer = byFolder.value(from);
            if (!layer) {
                out << where(inc)
                           + QStringLiteral("  (folder %1 has no row in the table)")
                                 .arg(from.isEmpty() ? inc.file : from);
                continue;
            }
            if (!inc.target.contains(QLatin1Char('/'))) {
                const QString beside = QFileInfo(inc.file).path() + QLatin1Char('/') + inc.target;
                if (!base.exists(beside))
                    out << where(inc) + QStringLiteral("  (no such file beside it)");
                continue;
            }
            const QString to = folderOf(inc.target);
            if (to == from || layer->below.contains(to) || layer->opens.contains(to))
                continue;
            QStringList may = layer->below + layer->opens;
            out << where(inc)
                       + QStringLiteral("  (%1 may include only %2)")
                             .arg(from, may.isEmpty() ? QStringLiteral("itself") : may.join(u", "));
        }
    }
    return out;
}

// <sqlite3.h> anywhere but in the SQLite engine's folder, the listed witnesses and the files
// still on their way out.
QStringList sqliteOffences(const QString& root)
{
    QStringList out;
    for (const QString& top : {QStringLiteral("src"), QStringLiteral("tools"),
                               QStringLiteral("tests"), QStringLiteral("bench")}) {
        for (const Include& inc : includesUnder(root, top)) {
            if (!isSqlite(inc) || inc.file.startsWith(QLatin1String("src/platform/db/sqlite/"))
                || kSqliteStillOutside.contains(inc.file) || kSqliteWitnesses.contains(inc.file))
                continue;
            out << where(inc) + QStringLiteral("  (only src/platform/db/sqlite talks to SQLite)");
        }
    }
    return out;
}

// <libpq-fe.h> anywhere but in the server engine's folder: a tool that needs the server
// otherwise runs its programs (pg_dump, psql), and no test is a libpq witness.
QStringList libpqOffences(const QString& root)
{
    QStringList out;
    for (const QString& top : {QStringLiteral("src"), QStringLiteral("tools"),
                               QStringLiteral("tests"), QStringLiteral("bench")}) {
        for (const Include& inc : includesUnder(root, top)) {
            if (inc.target != QLatin1String("libpq-fe.h") || inc.file.startsWith(QLatin1String("src/platform/db/pg/")))
                continue;
            out << where(inc) + QStringLiteral("  (only src/platform/db/pg talks to the server)");
        }
    }
    return out;
}

// The user's settings opened anywhere but through src/platform/process/settings: a
// writer of its own would make the file with the umask's mode, readable by all.
QStringList settingsOffences(const QString& root)
{
    static const QRegularExpression opened(QStringLiteral(
        "\\bQSettings\\b(\\s*[({]|\\s+\\w+\\s*[({;])|QSettings::(NativeFormat|IniFormat|UserScope|SystemScope)"));
    QStringList out;
    const QDir base(root);
    for (const QString& top : {QStringLiteral("src"), QStringLiteral("tools")}) {
        for (const QString& rel : sourcesUnder(root, top)) {
            if (rel.startsWith(QLatin1String("src/platform/process/settings.")))
                continue;
            QFile f(base.filePath(rel));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (int n = 1; !f.atEnd(); ++n)
                if (QString::fromUtf8(f.readLine()).contains(opened))
                    out << QStringLiteral("%1:%2: QSettings opened  (use proc::userSettings or "
                                          "proc::settingsForWriting)")
                               .arg(rel)
                               .arg(n);
        }
    }
    return out;
}

// A source split into its code (comments and literals blanked, lines kept) and its
// string literals, adjacent ones joined as the compiler joins them.
struct Lexed {
    QString code;
    QList<QPair<int, QString>> literals; // line where it begins, text
};

Lexed lex(const QString& text)
{
    Lexed out;
    out.code.reserve(text.size());
    int line = 1;
    int i = 0;
    const int n = int(text.size());
    int groupLine = 0;
    QString group;
    bool inGroup = false; // only blanks since the last literal
    auto endGroup = [&] {
        if (inGroup)
            out.literals.append({groupLine, group});
        inGroup = false;
        group.clear();
    };
    auto blank = [&](QChar c) {
        if (c == u'\n') {
            ++line;
            out.code += u'\n';
        } else {
            out.code += u' ';
        }
    };
    while (i < n) {
        const QChar c = text[i];
        if (c == u'/' && i + 1 < n && text[i + 1] == u'/') {
            while (i < n && text[i] != u'\n')
                blank(text[i++]);
            continue;
        }
        if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
            blank(text[i++]);
            blank(text[i++]);
            while (i < n && !(text[i] == u'*' && i + 1 < n && text[i + 1] == u'/'))
                blank(text[i++]);
            for (int k = 0; k < 2 && i < n; ++k)
                blank(text[i++]);
            continue;
        }
        const bool raw = c == u'R' && i + 1 < n && text[i + 1] == u'"'
                         && (i == 0 || !(text[i - 1].isLetterOrNumber() && text[i - 1] != u'u'
                                         && text[i - 1] != u'U' && text[i - 1] != u'L'
                                         && text[i - 1] != u'8'));
        if (c == u'"' || raw) {
            if (!inGroup) {
                inGroup = true;
                groupLine = line;
            }
            if (raw) {
                blank(text[i++]);
                const int open = int(text.indexOf(u'(', i));
                const QString close = u')' + text.mid(i + 1, open - i - 1) + u'"';
                const int end = open < 0 ? -1 : int(text.indexOf(close, open));
                const int stop = end < 0 ? n : end + int(close.size());
                group += text.mid(open + 1, (end < 0 ? n : end) - open - 1);
                while (i < stop)
                    blank(text[i++]);
                continue;
            }
            blank(text[i++]);
            while (i < n && text[i] != u'"' && text[i] != u'\n') {
                if (text[i] == u'\\' && i + 1 < n) {
                    group += text[i + 1];
                    blank(text[i++]);
                } else {
                    group += text[i];
                }
                blank(text[i++]);
            }
            if (i < n)
                blank(text[i++]);
            continue;
        }
        if (c == u'\'' && !(i > 0 && text[i - 1].isLetterOrNumber())) { // not a digit separator
            blank(text[i++]);
            while (i < n && text[i] != u'\'' && text[i] != u'\n') {
                if (text[i] == u'\\' && i + 1 < n)
                    blank(text[i++]);
                blank(text[i++]);
            }
            if (i < n)
                blank(text[i++]);
            continue;
        }
        if (!c.isSpace())
            endGroup();
        out.code += c;
        if (c == u'\n')
            ++line;
        ++i;
    }
    endGroup();
    return out;
}

// SQL of one engine's dialect in a literal, or a question of which engine the
// connection is on, anywhere but in the table engine: each need is an operation
// that both engines answer (platform/db/operations.h).
QStringList engineOffences(const QString& root)
{
    struct Rule {
        const char* name;
        QRegularExpression re;
    };
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    static const Rule inLiterals[] = {
        {"pragma", QRegularExpression(QStringLiteral("\\bpragma"), ci)},
        {"INDEXED BY", QRegularExpression(QStringLiteral("\\bindexed\\s+by\\b"), ci)},
        {"total(", QRegularExpression(QStringLiteral("\\btotal\\s*\\("), ci)},
        {"LOCK TABLE", QRegularExpression(QStringLiteral("\\block\\s+table\\b"), ci)},
    };
    static const QRegularExpression asks(QStringLiteral("\\bonServer\\b"));
    QStringList out;
    const QDir base(root);
    for (const QString& top : {QStringLiteral("src"), QStringLiteral("tools")}) {
        for (const QString& rel : sourcesUnder(root, top)) {
            if (rel.startsWith(QLatin1String("src/platform/db/")))
                continue;
            QFile f(base.filePath(rel));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const Lexed lexed = lex(QString::fromUtf8(f.readAll()));
            for (const auto& [line, literal] : lexed.literals)
                for (const Rule& r : inLiterals)
                    if (literal.contains(r.re))
                        out << QStringLiteral("%1:%2: %3  (SQL of one engine: only src/platform/db "
                                              "speaks it)")
                                   .arg(rel)
                                   .arg(line)
                                   .arg(QLatin1String(r.name));
            const QStringList lines = lexed.code.split(u'\n');
            for (int k = 0; k < lines.size(); ++k)
                if (lines[k].contains(asks))
                    out << QStringLiteral("%1:%2: onServer  (only src/platform/db asks which engine "
                                          "it is on)")
                               .arg(rel)
                               .arg(k + 1);
        }
    }
    return out;
}

QString report(const QStringList& offences)
{
    return QStringLiteral("\n") + offences.join(QLatin1Char('\n'));
}

} // namespace

class TestIncludes : public QObject {
    Q_OBJECT
private slots:
    void tablePointsDownOnly();
    void sourcesKeepTheLayers();
    void sqliteStaysInTheEngine();
    void libpqStaysInTheEngine();
    void settingsOpenedInOnePlace();
    void engineSqlStaysInTheEngine();
    void listedSqliteFilesStillIncludeIt();
    void offencesAreNamed_data();
    void offencesAreNamed();

private:
    const QString root_ = QStringLiteral(MERVANO_SOURCE_DIR);
};

// Every folder named has a row, every folder of src/ and tools/ with sources has a
// row, and no chain of arrows comes back to where it began.
void TestIncludes::tablePointsDownOnly()
{
    QHash<QString, QStringList> arrows;
    for (const Layer& l : layers()) {
        QVERIFY2(!arrows.contains(l.folder), qPrintable(l.folder + u" has two rows"_s));
        arrows.insert(l.folder, l.below + l.opens);
    }
    for (auto it = arrows.cbegin(); it != arrows.cend(); ++it)
        for (const QString& to : it.value())
            QVERIFY2(arrows.contains(to), qPrintable(it.key() + u" -> "_s + to + u": no row"_s));

    QSet<QString> done;
    QStringList path;
    std::function<void(const QString&)> visit = [&](const QString& f) {
        if (done.contains(f))
            return;
        if (path.contains(f))
            QFAIL(qPrintable(u"arrows run in a circle: "_s + path.join(u" -> ") + u" -> "_s + f));
        path << f;
        for (const QString& to : arrows.value(f))
            visit(to);
        path.removeLast();
        done.insert(f);
    };
    for (const Layer& l : layers())
        visit(l.folder);

    QStringList missing;
    for (const QString& top : {QStringLiteral("src"), QStringLiteral("tools")})
        for (const Include& inc : includesUnder(root_, top))
            if (!arrows.contains(folderOf(inc.file)) && !missing.contains(folderOf(inc.file)))
                missing << folderOf(inc.file);
    QCOMPARE(missing, QStringList());
}

void TestIncludes::sourcesKeepTheLayers()
{
    const QStringList offences = layerOffences(root_);
    QVERIFY2(offences.isEmpty(), qPrintable(report(offences)));
}

void TestIncludes::sqliteStaysInTheEngine()
{
    const QStringList offences = sqliteOffences(root_);
    QVERIFY2(offences.isEmpty(), qPrintable(report(offences)));
}

void TestIncludes::libpqStaysInTheEngine()
{
    const QStringList offences = libpqOffences(root_);
    QVERIFY2(offences.isEmpty(), qPrintable(report(offences)));
}

void TestIncludes::settingsOpenedInOnePlace()
{
    const QStringList offences = settingsOffences(root_);
    QVERIFY2(offences.isEmpty(), qPrintable(report(offences)));
}

void TestIncludes::engineSqlStaysInTheEngine()
{
    const QStringList offences = engineOffences(root_);
    QVERIFY2(offences.isEmpty(), qPrintable(report(offences)));
}

// A listed file that no longer includes SQLite comes off its list.
void TestIncludes::listedSqliteFilesStillIncludeIt()
{
    QSet<QString> including;
    for (const QString& top : {QStringLiteral("src"), QStringLiteral("tools"),
                               QStringLiteral("tests"), QStringLiteral("bench")})
        for (const Include& inc : includesUnder(root_, top))
            if (isSqlite(inc))
                including.insert(inc.file);
    QStringList stale;
    for (const QString& f : kSqliteStillOutside + kSqliteWitnesses)
        if (!including.contains(f))
            stale << f;
    QCOMPARE(stale, QStringList());
}

// The checks on a small tree: each planted file either passes or is named with its
// line and the rule it breaks.
void TestIncludes::offencesAreNamed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("offence"); // empty: allowed

    const QString pad = QStringLiteral("// a comment\n\n");
    QTest::newRow("store uses text")
        << u"src/store/a.cpp"_s << u"#include \"text/filters.h\"\n"_s << QString();
    QTest::newRow("store reaches up to a window")
        << u"src/store/a.cpp"_s << pad + u"#include \"catalogue/nomen.h\"\n"_s
        << u"src/store/a.cpp:3: #include \"catalogue/nomen.h\"  (store may include only "
           "platform/db, text)"_s;
    QTest::newRow("text stands alone")
        << u"src/text/a.h"_s << u"  #  include \"platform/db/query.h\"\n"_s
        << u"src/text/a.h:1: #include \"platform/db/query.h\"  (text may include only itself)"_s;
    QTest::newRow("lists use any platform folder")
        << u"src/lists/a.cpp"_s << u"#include \"platform/process/start.h\"\n"_s << QString();
    QTest::newRow("editor opens the item picker")
        << u"src/receipts/a.cpp"_s << u"#include \"catalogue/nomen.h\"\n"_s << QString();
    QTest::newRow("window into a window it does not open")
        << u"src/receipts/a.cpp"_s << u"#include \"issues/rashodEdit.h\"\n"_s
        << u"src/receipts/a.cpp:1: #include \"issues/rashodEdit.h\"  (receipts may include only "
           "platform/db, platform/ui, store, lists, exchange, catalogue)"_s;
    QTest::newRow("tool beyond what it uses")
        << u"tools/sql/a.cpp"_s << u"#include \"lists/listwindow.h\"\n"_s
        << u"tools/sql/a.cpp:1: #include \"lists/listwindow.h\"  (tools/sql may include only "
           "platform/db, platform/ui, platform/process, store)"_s;
    QTest::newRow("folder without a row")
        << u"src/server/a.cpp"_s << u"#include \"platform/db/query.h\"\n"_s
        << u"src/server/a.cpp:1: #include \"platform/db/query.h\"  (folder server has no row in "
           "the table)"_s;
    QTest::newRow("bare name found beside it")
        << u"src/platform/db/a.cpp"_s << u"#include \"a.h\"\n"_s << QString();
    QTest::newRow("bare name not beside it")
        << u"src/platform/db/a.cpp"_s << u"#include \"filters.h\"\n"_s
        << u"src/platform/db/a.cpp:1: #include \"filters.h\"  (no such file beside it)"_s;
    QTest::newRow("SQLite's engine talks to SQLite")
        << u"src/platform/db/sqlite/a.cpp"_s << u"#include <sqlite3.h>\n"_s << QString();
    QTest::newRow("front talks to SQLite")
        << u"src/platform/db/a.cpp"_s << u"#include <sqlite3.h>\n"_s
        << u"src/platform/db/a.cpp:1: #include <sqlite3.h>  (only src/platform/db/sqlite talks to SQLite)"_s;
    QTest::newRow("server's engine talks to SQLite")
        << u"src/platform/db/pg/a.cpp"_s << u"#include <sqlite3.h>\n"_s
        << u"src/platform/db/pg/a.cpp:1: #include <sqlite3.h>  (only src/platform/db/sqlite talks to SQLite)"_s;
    QTest::newRow("list talks to SQLite")
        << u"src/lists/a.cpp"_s << pad + u"#include <sqlite3.h>\n"_s
        << u"src/lists/a.cpp:3: #include <sqlite3.h>  (only src/platform/db/sqlite talks to SQLite)"_s;
    QTest::newRow("unlisted test talks to SQLite")
        << u"tests/store/b.cpp"_s << u"#include <sqlite3.h>\n"_s
        << u"tests/store/b.cpp:1: #include <sqlite3.h>  (only src/platform/db/sqlite talks to SQLite)"_s;
    QTest::newRow("server's engine talks to the server")
        << u"src/platform/db/pg/a.cpp"_s << u"#include <libpq-fe.h>\n"_s << QString();
    QTest::newRow("front talks to the server")
        << u"src/platform/db/a.cpp"_s << u"#include <libpq-fe.h>\n"_s
        << u"src/platform/db/a.cpp:1: #include <libpq-fe.h>  (only src/platform/db/pg talks to the server)"_s;
    QTest::newRow("SQLite's engine talks to the server")
        << u"src/platform/db/sqlite/a.cpp"_s << u"#include <libpq-fe.h>\n"_s
        << u"src/platform/db/sqlite/a.cpp:1: #include <libpq-fe.h>  (only src/platform/db/pg talks to the server)"_s;
    QTest::newRow("backup talks to the server")
        << u"src/backup/a.cpp"_s << pad + u"#include <libpq-fe.h>\n"_s
        << u"src/backup/a.cpp:3: #include <libpq-fe.h>  (only src/platform/db/pg talks to the server)"_s;
    QTest::newRow("test talks to the server")
        << u"tests/store/b.cpp"_s << u"#include \"libpq-fe.h\"\n"_s
        << u"tests/store/b.cpp:1: #include \"libpq-fe.h\"  (only src/platform/db/pg talks to the server)"_s;
    QTest::newRow("settings opened for writing")
        << u"src/reports/a.cpp"_s << u"QSettings s = proc::settingsForWriting();\n"_s << QString();
    QTest::newRow("settings opened in the process layer")
        << u"src/platform/process/settings.cpp"_s
        << u"return QSettings(QSettings::NativeFormat, QSettings::UserScope, a, b);\n"_s << QString();
    const QString sql = u"  (SQL of one engine: only src/platform/db speaks it)"_s;
    QTest::newRow("window reads a pragma")
        << u"src/balances/a.cpp"_s
        << pad + u"q(QStringLiteral(\"SELECT 1 FROM pragma_index_list('rashod')\"));\n"_s
        << u"src/balances/a.cpp:3: pragma"_s + sql;
    QTest::newRow("index named across two literals")
        << u"src/balances/a.cpp"_s << u"const char k[] = \"FROM nomen INDEXED \"\n    \"BY x\";\n"_s
        << u"src/balances/a.cpp:1: INDEXED BY"_s + sql;
    QTest::newRow("store sums with total()")
        << u"src/store/a.cpp"_s << u"f(R\"(select TOTAL (kolvo) from rashod)\");\n"_s
        << u"src/store/a.cpp:1: total("_s + sql;
    QTest::newRow("store locks a table")
        << u"src/store/a.cpp"_s << pad + u"exec(\"LOCK  TABLE rashod IN SHARE MODE\");\n"_s
        << u"src/store/a.cpp:3: LOCK TABLE"_s + sql;
    QTest::newRow("window asks for its engine")
        << u"src/app/a.cpp"_s << pad + u"if (db.onServer())\n"_s
        << u"src/app/a.cpp:3: onServer  (only src/platform/db asks which engine it is on)"_s;
    QTest::newRow("engine speaks its own SQL")
        << u"src/platform/db/a.cpp"_s
        << u"if (onServer()) exec(\"LOCK TABLE t IN SHARE MODE\"); s = \"total(x)\";\n"_s << QString();
    QTest::newRow("pragma once, comments and a method named total")
        << u"src/store/a.h"_s
        << u"#pragma once\n// PRAGMA user_version; onServer() /* LOCK TABLE */\n"
           "double x = sums.total(id) + 1'000; char q = '\"'; f(\"totals (%1)\");\n"_s
        << QString();
    const QString hint = u"  (use proc::userSettings or proc::settingsForWriting)"_s;
    QTest::newRow("settings opened by a window")
        << u"src/reports/a.cpp"_s << pad + u"    QSettings s(org, app);\n"_s
        << u"src/reports/a.cpp:3: QSettings opened"_s + hint;
    QTest::newRow("settings made by a helper")
        << u"src/app/a.cpp"_s << u"return QSettings(QSettings::NativeFormat, scope, a, b);\n"_s
        << u"src/app/a.cpp:1: QSettings opened"_s + hint;
    QTest::newRow("settings of the application's name")
        << u"tools/init/a.cpp"_s << u"QSettings s;\n"_s << u"tools/init/a.cpp:1: QSettings opened"_s + hint;
}

void TestIncludes::offencesAreNamed()
{
    QFETCH(QString, file);
    QFETCH(QString, text);
    QFETCH(QString, offence);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QDir root(tmp.path());
    QVERIFY(root.mkpath(QFileInfo(file).path()));
    QFile f(root.filePath(file));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    // The header that a bare include may find beside it.
    QVERIFY(root.mkpath(QStringLiteral("src/platform/db")));
    QFile beside(root.filePath(QStringLiteral("src/platform/db/a.h")));
    QVERIFY(beside.open(QIODevice::WriteOnly));
    beside.close();

    const QStringList found = layerOffences(tmp.path()) + sqliteOffences(tmp.path()) + libpqOffences(tmp.path())
                               + settingsOffences(tmp.path()) + engineOffences(tmp.path());
    QCOMPARE(found, offence.isEmpty() ? QStringList() : QStringList{offence});
}

QTEST_GUILESS_MAIN(TestIncludes)
#include "test_includes.moc"

// mervano-init: makes a new data directory with the three empty tables, optionally
// filled with a demo data set or a large generated one for the benchmarks.
#include "datasets.h"
#include "tablefile.h"

#include "store/tables.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const char* const kUsage =
    "usage: mervano-init DIR [--demo | --generate ITEMS DOCS]\n"
    "  makes DIR (if needed) with the empty tables nomen.DB, prihod.DB, rashod.DB\n"
    "  --demo            adds a demo data set and the suggestion list files\n"
    "  --generate N M    adds N items and M documents (half receipts, half issues)\n";

void say(const QString& text)
{
    std::fputs(qPrintable(text + u'\n'), stderr);
}

int fail(const QString& text)
{
    say(QStringLiteral("mervano-init: ") + text);
    return 1;
}

// A list file in the code page of the side files, every line ended by CR LF.
QByteArray encodeListFile(const QStringList& lines)
{
    QStringEncoder enc("windows-1251");
    QByteArray out;
    for (const QString& line : lines) {
        out += enc.encode(line);
        out += "\r\n";
    }
    if (enc.hasError())
        throw init::Failure(QStringLiteral("a list line does not fit code page 1251"));
    return out;
}

bool parseCount(const QString& text, long long* out)
{
    bool ok = false;
    *out = text.toLongLong(&ok);
    return ok && *out >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    enum class Mode { Empty, Demo, Generate } mode = Mode::Empty;
    long long items = 0, docs = 0;
    QString dirArg;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--demo") && mode == Mode::Empty) {
            mode = Mode::Demo;
        } else if (a == QLatin1String("--generate") && mode == Mode::Empty && i + 2 < args.size()) {
            if (!parseCount(args[i + 1], &items) || !parseCount(args[i + 2], &docs)
                || items > 100'000'000 || docs > 1'000'000'000)
                return fail(QStringLiteral("--generate wants two counts: ITEMS DOCS"));
            mode = Mode::Generate;
            i += 2;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!a.startsWith(u'-') && dirArg.isEmpty()) {
            dirArg = a;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (dirArg.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (mode == Mode::Generate && docs > 0 && items == 0)
        return fail(QStringLiteral("documents need at least one item"));

    const QDir dir(dirArg);
    const db::Schema& schema = store::schema();
    const QStringList listNames = {QStringLiteral("strani.txt"),  QStringLiteral("typNomen.txt"),
                                   QStringLiteral("page.txt"),    QStringLiteral("ot.txt"),
                                   QStringLiteral("offices.txt"), QStringLiteral("typ.txt")};

    // Everything is checked before anything is written: an existing table is never touched.
    QStringList existing;
    for (const db::TableDef& t : schema.tables)
        if (QFileInfo::exists(dir.filePath(t.fileName)))
            existing << dir.filePath(t.fileName);
    if (mode == Mode::Demo)
        for (const QString& l : listNames)
            if (QFileInfo::exists(dir.filePath(l)))
                existing << dir.filePath(l);
    if (!existing.isEmpty())
        return fail(QStringLiteral("refusing to overwrite existing %1; nothing was written")
                        .arg(existing.join(QStringLiteral(", "))));
    if (QFileInfo(dirArg).exists() && !QFileInfo(dirArg).isDir())
        return fail(QStringLiteral("%1 is not a directory").arg(dirArg));
    if (!QDir().mkpath(dirArg))
        return fail(QStringLiteral("cannot create the directory %1").arg(dirArg));

    try {
        std::vector<std::unique_ptr<init::TableFile>> files;
        for (const char* t : {"nomen", "prihod", "rashod"})
            files.push_back(std::make_unique<init::TableFile>(
                dir.path(), *schema.table(QString::fromLatin1(t)), schema.formatVersion));
        const init::TableFiles set{*files[0], *files[1], *files[2]};

        init::ListFiles lists;
        if (mode == Mode::Demo)
            init::writeDemo(set, QDate::currentDate(), &lists);
        else if (mode == Mode::Generate)
            init::writeGenerated(set, int(items), docs);

        for (auto& f : files)
            f->finish();
        // Encode the list files before publishing anything, so a failure leaves nothing.
        QList<QPair<QString, QByteArray>> listBytes;
        for (const auto& [name, lines] : lists)
            listBytes.append({name, encodeListFile(lines)});

        size_t published = 0;
        try {
            for (; published < files.size(); ++published)
                files[published]->publish();
        } catch (...) {
            for (size_t k = 0; k < published; ++k)
                files[k]->unpublish();
            throw;
        }
        for (const auto& [name, bytes] : listBytes) {
            QSaveFile out(dir.filePath(name));
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()
                || !out.commit())
                return fail(QStringLiteral("cannot write %1: %2")
                                .arg(dir.filePath(name), out.errorString()));
        }
    } catch (const init::Failure& e) {
        return fail(QString::fromUtf8(e.what()));
    } catch (const db::Error& e) {
        return fail(e.message());
    }

    say(QStringLiteral("made %1").arg(QDir(dirArg).absolutePath()));
    return 0;
}

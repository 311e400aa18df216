// mervano-init: makes a new data directory with the three empty tables, optionally
// filled with a demo data set or a large generated one for the benchmarks.
#include "datasets.h"
#include "paradox_import.h"
#include "tablefile.h"

#include "store/tables.h"
#include "text/codepage.h"

#include "platform/db/pg/backup.h"
#include "platform/db/pg/connect.h"
#include "platform/db/server.h"
#include "platform/db/tablefile.h"
#include "platform/process/os.h"
#include "text/codepage.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const char* const kUsage =
    "использование: mervano-init ПАПКА [--demo | --generate ТОВАРЫ ДОКУМЕНТЫ]\n"
    "  создаёт ПАПКУ (если её нет) с пустыми таблицами nomen.DB, prihod.DB, rashod.DB\n"
    "  --demo            добавляет пример данных и файлы списков подсказок\n"
    "  --generate N M    добавляет N товаров и M документов (половина - приходы,\n"
    "                    половина - расходы), для замеров скорости\n"
    "       mervano-init ПАПКА --index\n"
    "  строит в папке, созданной прежней версией, индексы для поиска по части слова,\n"
    "  которых нет у её таблиц (без этого программа строит их сама после запуска)\n"
    "       mervano-init --server СТРОКА [--demo | --from ПАПКА]\n"
    "  создаёт таблицы и списки фирмы в пустой базе на сервере PostgreSQL (СТРОКА -\n"
    "  строка соединения libpq или service=ИМЯ; пароль берётся из ~/.pgpass): пустые,\n"
    "  с примером данных или с таблицами и списками ПАПКИ; нужна роль, которой\n"
    "  можно создавать таблицы (владелец базы)\n"
    "       mervano-init --server СТРОКА [--demo | --from ПАПКА] --grant РОЛЬ\n"
    "  даёт групповой роли кладовщиков РОЛЬ права читать, добавлять, менять и удалять\n"
    "  строки таблиц программы (и только их); без --demo и --from - на таблицы,\n"
    "  созданные раньше (на пустой базе сначала создаёт пустые таблицы)\n"
    "       mervano-init ПАПКА --from-server СТРОКА\n"
    "  создаёт ПАПКУ с таблицами и списками базы фирмы на сервере\n"
    "       mervano-init НОВАЯ_ПАПКА --from-paradox СТАРАЯ_ПАПКА\n"
    "       mervano-init --server СТРОКА --from-paradox СТАРАЯ_ПАПКА\n"
    "  переносит таблицы Paradox фирмы, файлы списков и ширины колонок; СТАРАЯ_ПАПКА\n"
    "  только читается\n"
    "  --help            показать этот текст и закончить\n"
    "  --version         показать версию и закончить\n";

void say(const QString& text)
{
    proc::os::print(stderr, (text + u'\n').toUtf8());
}

int fail(const QString& text)
{
    say(QStringLiteral("mervano-init: ") + text);
    return 1;
}

// A list file in the code page of the side files, every line ended by CR LF.
QByteArray encodeListFile(const QStringList& lines)
{
    QByteArray out;
    for (const QString& line : lines) {
        qsizetype lacking = -1;
        out += text::toCp1251(line, &lacking);
        if (lacking >= 0)
            throw init::Failure(QStringLiteral("строка списка не записывается в кодировке 1251"));
        out += "\r\n";
    }
    return out;
}

bool parseCount(const QString& text, long long* out)
{
    bool ok = false;
    *out = text.toLongLong(&ok);
    return ok && *out >= 0;
}

const QStringList& kListNames = db::pgbackup::listFileNames();

enum class Mode { Empty, Demo, Generate };

// `quiet`: the directory is a step of something else (the demo for a server), not the result.
int makeDirectory(const QString& dirArg, Mode mode, long long items, long long docs,
                  bool quiet = false);

int serverMain(const QString& conninfo, Mode mode, const QString& fromDir, const QString& grant)
{
    if (const QString why = db::server::passwordFromTerminal(conninfo); !why.isEmpty())
        return fail(why);
    try {
        // --grant alone grants on tables made before; on an empty database it makes
        // the empty tables first.
        if (!grant.isEmpty() && mode == Mode::Empty && fromDir.isEmpty()
            && db::server::hasProgramTables(conninfo)) {
            db::server::grantTo(conninfo, store::schema(), grant);
            say(QStringLiteral("роли «%1» даны права на таблицы программы").arg(grant));
            return 0;
        }
        if (!grant.isEmpty())
            db::server::requireRole(conninfo, grant);
        if (mode == Mode::Demo) {
            QTemporaryDir tmp;
            if (!tmp.isValid())
                return fail(QStringLiteral("не удалось создать временную папку"));
            if (const int rc = makeDirectory(tmp.path(), Mode::Demo, 0, 0, /*quiet=*/true))
                return rc;
            db::server::create(conninfo, store::schema(), db::pgbackup::readLists(tmp.path()), tmp.path());
        } else if (!fromDir.isEmpty()) {
            if (!QFileInfo(fromDir).isDir())
                return fail(QStringLiteral("«%1» - не папка").arg(fromDir));
            db::server::create(conninfo, store::schema(), db::pgbackup::readLists(fromDir), fromDir);
        } else {
            db::server::create(conninfo, store::schema(), db::pgbackup::readLists(QString()));
        }
    } catch (const db::Error& e) {
        return fail(QStringLiteral("таблицы фирмы на сервере не созданы: ") + e.message());
    }
    say(QStringLiteral("таблицы фирмы созданы на сервере"));
    if (grant.isEmpty())
        return 0;
    try {
        db::server::grantTo(conninfo, store::schema(), grant);
    } catch (const db::Error& e) {
        return fail(e.message() + QStringLiteral(" (таблицы созданы: запустите ещё раз только с --grant)"));
    }
    say(QStringLiteral("роли «%1» даны права на таблицы программы").arg(grant));
    return 0;
}

int fromServerMain(const QString& dirArg, const QString& conninfo)
{
    if (const QString why = db::server::passwordFromTerminal(conninfo); !why.isEmpty())
        return fail(why);
    const QDir dir(dirArg);
    QStringList existing;
    for (const db::TableDef& t : store::schema().tables)
        if (QFileInfo::exists(dir.filePath(t.fileName)))
            existing << dir.filePath(t.fileName);
    for (const QString& l : kListNames)
        if (QFileInfo::exists(dir.filePath(l)))
            existing << dir.filePath(l);
    if (!existing.isEmpty())
        return fail(QStringLiteral("уже есть %1: существующие файлы не перезаписываются, ничего не записано")
                        .arg(existing.join(QStringLiteral(", "))));
    if (!QDir().mkpath(dirArg))
        return fail(QStringLiteral("не удалось создать папку %1").arg(dirArg));
    try {
        const db::server::Lists lists = db::server::copyToDirectory(conninfo, store::schema(), dir.path());
        for (const auto& [name, lines] : lists) {
            if (!kListNames.contains(name))
                continue;
            const QByteArray bytes = encodeListFile(lines);
            QSaveFile out(dir.filePath(name));
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
                return fail(QStringLiteral("не удалось записать %1: %2").arg(dir.filePath(name), out.errorString()));
        }
    } catch (const db::Error& e) {
        return fail(QStringLiteral("папка %1 не создана из базы на сервере: %2").arg(dirArg, e.message()));
    } catch (const init::Failure& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    say(QStringLiteral("создана папка данных %1").arg(QDir(dirArg).absolutePath()));
    return 0;
}

// Fills the substring indexes an existing directory's tables lack, as the program
// would after its start, in larger steps: nobody waits for the file meanwhile.
int indexDirectory(const QString& dirArg)
{
    const QDir dir(dirArg);
    bool built = false;
    for (const db::TableDef& t : store::schema().tables) {
        if (t.substringFields.isEmpty())
            continue;
        const QString path = dir.filePath(t.fileName);
        if (!QFileInfo::exists(path))
            return fail(QStringLiteral("нет таблицы %1").arg(path));
        if (!db::completeTableFile(path, t))
            return fail(QStringLiteral("не удалось записать в таблицу %1").arg(path));
        db::SubstringIndexBuild build(path, t);
        if (!build.pending())
            continue;
        while (build.step(200000)) {
        }
        if (!build.error().isEmpty())
            return fail(QStringLiteral("%1: %2").arg(path, build.error()));
        say(QStringLiteral("%1: построен индекс для поиска по части слова").arg(path));
        built = true;
    }
    if (!built)
        say(QStringLiteral("индексы для поиска по части слова в %1 уже есть").arg(dir.absolutePath()));
    return 0;
}

} // namespace

// The arguments do not fit the usage: what is wrong, then the usage, on stderr.
int refuse(const QString& why)
{
    say(QStringLiteral("mervano-init: ") + why);
    proc::os::print(stderr, kUsage);
    return 2;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    for (const QString& a : std::as_const(args)) {
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            proc::os::print(stdout, kUsage);
            return 0;
        }
        if (a == QLatin1String("--version")) {
            std::printf("mervano-init %s\n", MERVANO_VERSION);
            return 0;
        }
    }

    Mode mode = Mode::Empty;
    long long items = 0, docs = 0;
    QString dirArg, server, fromDir, fromServer, grant, fromParadox;
    bool index = false;
    const auto valueOf = [&](int& i, QString* to) {
        if (i + 1 >= args.size() || !to->isEmpty())
            return false;
        *to = args[++i];
        return !to->isEmpty();
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--server") || a == QLatin1String("--grant") || a == QLatin1String("--from")
            || a == QLatin1String("--from-server") || a == QLatin1String("--from-paradox")) {
            QString* to = a == QLatin1String("--server") ? &server
                          : a == QLatin1String("--grant") ? &grant
                          : a == QLatin1String("--from")  ? &fromDir
                          : a == QLatin1String("--from-server") ? &fromServer
                                                          : &fromParadox;
            if (!to->isEmpty())
                return refuse(QStringLiteral("ключ «%1» указан дважды").arg(a));
            if (!valueOf(i, to))
                return refuse(QStringLiteral("после %1 нужно значение").arg(a));
        } else if (a == QLatin1String("--demo") || a == QLatin1String("--generate")) {
            if (mode != Mode::Empty)
                return refuse(QStringLiteral("--demo и --generate нельзя указать вместе или дважды"));
            if (a == QLatin1String("--demo")) {
                mode = Mode::Demo;
                continue;
            }
            if (i + 2 >= args.size())
                return refuse(QStringLiteral("после --generate нужны два числа: ТОВАРЫ ДОКУМЕНТЫ"));
            if (!parseCount(args[i + 1], &items) || !parseCount(args[i + 2], &docs)
                || items > 100'000'000 || docs > 1'000'000'000)
                return fail(QStringLiteral("после --generate нужны два числа: ТОВАРЫ ДОКУМЕНТЫ"));
            mode = Mode::Generate;
            i += 2;
        } else if (a == QLatin1String("--index")) {
            if (index)
                return refuse(QStringLiteral("ключ «%1» указан дважды").arg(a));
            index = true;
        } else if (a.startsWith(u'-')) {
            return refuse(QStringLiteral("неизвестный ключ «%1»").arg(a));
        } else if (dirArg.isEmpty()) {
            dirArg = a;
        } else {
            return refuse(QStringLiteral("лишний аргумент «%1»").arg(a));
        }
    }
    const QString mixed = QStringLiteral("эти ключи нельзя указать вместе");
    if (index) {
        if (dirArg.isEmpty() || mode != Mode::Empty || !server.isEmpty() || !fromDir.isEmpty()
            || !fromServer.isEmpty() || !grant.isEmpty() || !fromParadox.isEmpty())
            return refuse(QStringLiteral("с --index указывают только папку"));
        return indexDirectory(dirArg);
    }
    if (!fromParadox.isEmpty()) {
        if (dirArg.isEmpty() == server.isEmpty())
            return refuse(QStringLiteral("с --from-paradox нужна либо новая папка, либо --server"));
        if (mode != Mode::Empty || !fromDir.isEmpty() || !fromServer.isEmpty() || !grant.isEmpty())
            return refuse(mixed);
        return init::fromParadox(dirArg, server, fromParadox);
    }
    if (!server.isEmpty()) {
        if (!dirArg.isEmpty())
            return refuse(QStringLiteral("с --server папку не указывают (лишний аргумент «%1»)").arg(dirArg));
        if (!fromServer.isEmpty() || mode == Mode::Generate || (mode == Mode::Demo && !fromDir.isEmpty()))
            return refuse(mixed);
        return serverMain(server, mode, fromDir, grant);
    }
    if (!grant.isEmpty())
        return refuse(QStringLiteral("--grant - только вместе с --server"));
    if (dirArg.isEmpty())
        return refuse(QStringLiteral("не указана папка"));
    if (!fromServer.isEmpty()) {
        if (mode != Mode::Empty || !fromDir.isEmpty())
            return refuse(mixed);
        return fromServerMain(dirArg, fromServer);
    }
    if (!fromDir.isEmpty())
        return refuse(QStringLiteral("--from - только вместе с --server"));
    if (mode == Mode::Generate && docs > 0 && items == 0)
        return fail(QStringLiteral("для документов нужен хотя бы один товар"));
    return makeDirectory(dirArg, mode, items, docs);
}

namespace {

int makeDirectory(const QString& dirArg, Mode mode, long long items, long long docs, bool quiet)
{
    const QDir dir(dirArg);
    const db::Schema& schema = store::schema();
    const QStringList& listNames = kListNames;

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
        return fail(QStringLiteral("уже есть %1: существующие файлы не перезаписываются, ничего не записано")
                        .arg(existing.join(QStringLiteral(", "))));
    if (QFileInfo(dirArg).exists() && !QFileInfo(dirArg).isDir())
        return fail(QStringLiteral("«%1» - не папка").arg(dirArg));
    if (!QDir().mkpath(dirArg))
        return fail(QStringLiteral("не удалось создать папку %1").arg(dirArg));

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

        db::publishAll(files);
        for (const auto& [name, bytes] : listBytes) {
            QSaveFile out(dir.filePath(name));
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()
                || !out.commit())
                return fail(QStringLiteral("не удалось записать %1: %2")
                                .arg(dir.filePath(name), out.errorString()));
        }
    } catch (const init::Failure& e) {
        return fail(QString::fromUtf8(e.what()));
    } catch (const db::Error& e) {
        return fail(QStringLiteral("таблицы в папке %1 не созданы, ничего не записано: %2").arg(dirArg, e.message()));
    }

    if (!quiet)
        say(QStringLiteral("создана папка данных %1").arg(QDir(dirArg).absolutePath()));
    return 0;
}

} // namespace

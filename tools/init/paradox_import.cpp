// Bringing a firm's Paradox data directory over: its three tables become new table
// files (or the tables of a server database) with the same Ids, values and memos.
// The old directory is only ever read: it may be a read-only share, and the firm
// keeps it as it was.
#include "paradox_import.h"

#include "tablefile.h"

#include "store/tables.h"

#include "platform/db/error.h"
#include "platform/db/pg/backup.h"
#include "platform/db/server.h"
#include "platform/db/types.h"
#include "platform/paradox/table_reader.h"
#include "platform/process/os.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

namespace init {

namespace {

// Column width files, carried over byte for byte when the target is a directory. A file missing
// from the old directory is skipped, but one already present in the new directory stops the
// import. A server import reads them and doesn't write them.
const QStringList kWidthFiles = {QStringLiteral("nomen.ini"), QStringLiteral("prihodniki.ini"),
                                 QStringLiteral("rashodniki.ini"),
                                 QStringLiteral("office_balans.ini")};
// How many differing items the report names one by one.
constexpr int kListedItems = 50;

void out(const QString& text)
{
    proc::os::print(stdout, (text + u'\n').toUtf8());
}

// Returns 1 so that a caller can write `return fail(...)` and end with an error status.
int fail(const QString& text)
{
    // Report lines may still sit in the stdout buffer. Flushing them first keeps the error after
    // them when both streams go to the same terminal or log.
    std::fflush(stdout);
    proc::os::print(stderr, (QStringLiteral("mervano-init: ") + text + u'\n').toUtf8());
    return 1;
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Names a Paradox type for the message open() throws when a field doesn't fit. Types without a
// case of their own fall to the last name, "двоичное".
QString typeName(paradox::FieldType t)
{
    switch (t) {
    case paradox::FieldType::Alpha:
        return QStringLiteral("текст");
    case paradox::FieldType::Date:
        return QStringLiteral("дата");
    case paradox::FieldType::Short:
    case paradox::FieldType::Long:
    case paradox::FieldType::AutoInc:
        return QStringLiteral("целое");
    case paradox::FieldType::Number:
    case paradox::FieldType::Currency:
        return QStringLiteral("число");
    case paradox::FieldType::Memo:
    case paradox::FieldType::FormattedMemo:
        return QStringLiteral("примечание");
    case paradox::FieldType::Time:
        return QStringLiteral("время");
    case paradox::FieldType::Timestamp:
        return QStringLiteral("дата и время");
    case paradox::FieldType::Logical:
        return QStringLiteral("логическое");
    default:
        return QStringLiteral("двоичное");
    }
}

// Whether a Paradox field can hold our field's values without a guess.
bool fits(db::FieldType ours, paradox::FieldType theirs)
{
    using P = paradox::FieldType;
    // Integer fields refuse Number and Currency because a fraction would be lost, while Float
    // takes whole numbers as well. Timestamp passes for Date because copyTable() asks the record
    // only for its date. Text and memo are interchangeable here; text too long for a String field
    // is cut and counted later. There is no default case, so a compiler that checks enum switches
    // can point out a newly added type.
    switch (ours) {
    case db::FieldType::AutoInc:
    case db::FieldType::Integer:
        return theirs == P::AutoInc || theirs == P::Long || theirs == P::Short;
    case db::FieldType::Float:
        return theirs == P::Number || theirs == P::Currency || theirs == P::Long
               || theirs == P::Short || theirs == P::AutoInc;
    case db::FieldType::Date:
        return theirs == P::Date || theirs == P::Timestamp;
    case db::FieldType::String:
    case db::FieldType::Memo:
        return theirs == P::Alpha || theirs == P::Memo || theirs == P::FormattedMemo;
    }
    return false;
}

// What the stock check needs of one item: the balance stored in the old table and the texts that
// identify it in the report.
struct Item {
    double stock = 0; // empty counts as 0
    QString artikul, name;
};

// Filled by Converter::copyTable() while rows are copied and read by printStockCheck(). All three
// maps are keyed by item Id. The two sums may also hold Ids that have no entry in items, because
// orphan rows are added to them too.
struct Balances {
    std::unordered_map<qint64, Item> items;
    std::unordered_map<qint64, double> received, issued;
};

// The outcome for one table. `rows` counts only inserted rows, `skipped` holds a ready message for
// each row left out, and `orphans` counts inserted rows whose item Id was not found among the
// items.
struct Report {
    QString file;
    qint64 rows = 0, memos = 0, orphans = 0;
    QMap<QString, int> cut; // field -> texts cut to its size
    QStringList skipped;
    QStringList ignored; // fields of the old table the program has not
};

// Call open() once, then write() once, and only then read reports() and balances(). Both results
// accumulate during the copy, so a second write() on the same object would double the counts and
// sums.
class Converter {
public:
    Converter(const QString& oldDir) : old_(oldDir) {}

    // Opens the three tables and checks their fields before anything is written.
    void open()
    {
        // Tables are handled in schema order, here and in write(). The item table has to come
        // before the tables that refer to it, because copyTable() counts orphans against the items
        // read so far.
        for (const db::TableDef& t : store::schema().tables) {
            const QString path = paradox::fileInDirectory(old_.path(), t.fileName);
            if (path.isEmpty())
                throw Failure(QStringLiteral("в каталоге %1 нет таблицы %2; ничего не записано")
                                  .arg(native(old_.path()), t.fileName));
            auto table = std::make_unique<paradox::Table>(path);
            // For each of our fields, in our order, the index of the Paradox field it is read
            // from. The two tables may therefore order their fields differently: if our second
            // field is the old table's fifth, map[1] is 4.
            std::vector<int> map;
            for (const db::FieldDef& f : t.fields) {
                const int i = table->fieldIndex(f.name);
                if (i < 0)
                    throw Failure(QStringLiteral("в таблице %1 нет поля %2; ничего не записано")
                                      .arg(native(path), f.name));
                const paradox::Field& pf = table->header().fields[size_t(i)];
                if (!fits(f.type, pf.type))
                    throw Failure(
                        QStringLiteral("поле %1 таблицы %2 хранит %3, а программе нужно другое; "
                                       "ничего не записано")
                            .arg(f.name, native(path), typeName(pf.type)));
                map.push_back(i);
            }
            Report r;
            r.file = QFileInfo(path).fileName();
            // Collects old fields with no counterpart in our definition. They don't stop the
            // import, but the report names them so the user knows what stayed behind. Names are
            // compared without regard to case.
            for (const paradox::Field& pf : table->header().fields) {
                bool known = false;
                for (const db::FieldDef& f : t.fields)
                    known = known || f.name.compare(pf.name, Qt::CaseInsensitive) == 0;
                if (!known)
                    r.ignored << pf.name;
            }
            // sources_ and reports_ grow together, and copyTable() uses one index for both, so an
            // entry must never be added to just one of them.
            sources_.push_back({&t, std::move(table), std::move(map)});
            reports_.push_back(r);
        }
    }

    // Writes the new table files into `dir` (published only when all are whole).
    void write(const QString& dir)
    {
        std::vector<std::unique_ptr<TableFile>> files;
        for (size_t k = 0; k < sources_.size(); ++k) {
            files.push_back(
                std::make_unique<TableFile>(dir, *sources_[k].def, store::schema().formatVersion));
            copyTable(k, *files.back());
        }
        // Files are finished only after every table has been copied, and published after that. An
        // exception while reading a later table therefore leaves before publishAll() and no table
        // gets published.
        for (auto& f : files)
            f->finish();
        db::publishAll(files);
    }

    const std::vector<Report>& reports() const { return reports_; }
    const Balances& balances() const { return balances_; }

private:
    // `def` points into store::schema(), which must outlive the Converter. `fields` runs parallel
    // to def->fields, and its entry 0 must be the Id, since copyTable() takes the row's key from
    // there.
    struct Source {
        const db::TableDef* def;
        std::unique_ptr<paradox::Table> table;
        std::vector<int> fields; // Paradox field of each of ours
    };

    // Copies table k row by row through one prepared INSERT, keeping the old Ids. The same pass
    // fills the table's Report and adds to balances_, so the old table is read only once.
    void copyTable(size_t k, TableFile& file)
    {
        const Source& s = sources_[k];
        Report& rep = reports_[k];
        const QVector<db::FieldDef>& fields = s.def->fields;
        QStringList names, marks;
        for (const db::FieldDef& f : fields) {
            names << f.name;
            marks << QStringLiteral("?");
        }
        const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(s.def->name, names.join(QStringLiteral(", ")),
                                        marks.join(QStringLiteral(", ")))
                                   .toUtf8();
        // The statement text is held in a named variable so that the pointer passed here stays
        // valid for as long as `insert` is in use.
        Insert insert(file, sql.constData());
        const QString table = s.def->name.toLower();
        const bool isNomen = table == QLatin1String("nomen");
        const bool isRashod = table == QLatin1String("rashod");
        // Positions in our field list, not in the Paradox table; -1 means this table has no such
        // field. The item table's definition must contain ostatok, artikul and name, because the
        // item branch below uses those positions as indexes without testing for -1.
        int nomenIdField = -1, kolvoField = -1, otchetField = -1, ostatokField = -1,
            artikulField = -1, nameField = -1;
        for (int i = 0; i < fields.size(); ++i) {
            const QString n = fields[i].name.toLower();
            if (n == QLatin1String("nomen_id"))
                nomenIdField = i;
            else if (n == QLatin1String("kolvo"))
                kolvoField = i;
            else if (n == QLatin1String("otchet"))
                otchetField = i;
            else if (n == QLatin1String("ostatok"))
                ostatokField = i;
            else if (n == QLatin1String("artikul"))
                artikulField = i;
            else if (n == QLatin1String("name"))
                nameField = i;
        }

        // Used as a set: only the keys matter, and the stored 0 is never read.
        QHash<qint64, int> seen;
        qint64 maxId = 0;
        // Kept across rows to reuse the storage, so a blank field must clear its entry. Otherwise
        // an item without a name would show the name of the item before it.
        std::vector<QString> texts(size_t(fields.size()));
        s.table->forEach([&](const paradox::Record& r) {
            const int idField = s.fields[0];
            // A row without an Id has no key that other rows could refer to, so it is left out and
            // reported with its block number. The return leaves only the lambda, and the copy goes
            // on with the next record.
            if (r.isBlank(idField)) {
                rep.skipped
                    << QStringLiteral("%1, блок %2: пустой Id").arg(rep.file).arg(r.block());
                return;
            }
            const qint64 id = r.integer(idField);
            // The first row with a given Id wins, and later ones are skipped and reported.
            // Inserting a repeated key would fail and stop the whole import. A skipped row adds
            // nothing to the balances either, so the sums match what was written.
            if (seen.contains(id)) {
                rep.skipped << QStringLiteral("%1, блок %2: Id %3 уже был")
                                   .arg(rep.file)
                                   .arg(r.block())
                                   .arg(id);
                return;
            }
            seen.insert(id, 0);
            maxId = std::max(maxId, id);
            // Reset for each row. A blank quantity thus counts as 0, and a blank item reference
            // becomes Id 0, which is counted as an orphan unless an item with Id 0 exists.
            double kolvo = 0;
            qint64 nomenId = 0;
            bool issue = false;
            for (int i = 0; i < fields.size(); ++i) {
                const db::FieldDef& f = fields[i];
                const int pf = s.fields[size_t(i)];
                // SQL parameters are numbered from 1, while the field list starts at 0.
                const int pos = i + 1;
                // A blank Paradox value becomes NULL, not 0 or an empty text, so "not filled in"
                // stays distinct from a real zero.
                if (r.isBlank(pf)) {
                    insert.null(pos);
                    texts[size_t(i)].clear();
                    continue;
                }
                switch (f.type) {
                case db::FieldType::AutoInc:
                case db::FieldType::Integer: {
                    const qint64 v = r.integer(pf);
                    insert.integer(pos, v);
                    if (i == nomenIdField)
                        nomenId = v;
                    break;
                }
                case db::FieldType::Float: {
                    const double v = r.number(pf);
                    insert.real(pos, v);
                    // One variable serves both kinds of table: in the item table it carries the
                    // stored balance, in the document tables the row's quantity.
                    if (i == kolvoField || i == ostatokField)
                        kolvo = v;
                    break;
                }
                case db::FieldType::Date:
                    insert.text(pos, db::dateToStorage(r.date(pf)));
                    break;
                case db::FieldType::String:
                case db::FieldType::Memo: {
                    QString v = r.text(pf);
                    // The size is compared in QString units, that is UTF-16 code units, not bytes.
                    // With a size of 50, a text of 53 is cut to its first 50 and counted once
                    // under the field's name. Memo fields are not cut.
                    if (f.type == db::FieldType::String && v.size() > f.size) {
                        v.truncate(f.size);
                        ++rep.cut[f.name];
                    }
                    if (f.type == db::FieldType::Memo && !v.isEmpty())
                        ++rep.memos;
                    insert.text(pos, v);
                    // Only this exact spelling, capitals included, marks the row as an issue. A
                    // blank or any other value leaves `issue` false, and an issue-table row then
                    // leaves the sums unchanged.
                    if (i == otchetField)
                        issue = v == QStringLiteral("РАСХОД");
                    if (isNomen && (i == artikulField || i == nameField))
                        texts[size_t(i)] = v;
                    break;
                }
                }
            }
            insert.run();
            ++rep.rows;
            if (isNomen) {
                Item& item = balances_.items[id];
                // The blank test makes an empty balance 0 even if another field of the row has set
                // `kolvo`.
                item.stock = r.isBlank(s.fields[size_t(ostatokField)]) ? 0 : kolvo;
                item.artikul = texts[size_t(artikulField)];
                item.name = texts[size_t(nameField)];
            } else if (nomenIdField >= 0) {
                // An orphan row has already been inserted and is only counted here. Its quantity
                // still goes into the sums below, but the stock check walks the items and never
                // looks it up.
                if (!balances_.items.count(nomenId))
                    ++rep.orphans;
                // Any table with an item reference, other than rashod, counts as receipts. A new
                // table of that kind in the schema would be added to the receipts unless it is
                // handled here.
                if (!isRashod)
                    balances_.received[nomenId] += kolvo;
                else if (issue)
                    balances_.issued[nomenId] += kolvo;
            }
        });
        // Ids of rows deleted at the end of the old table are not given out again.
        // The header's counter is taken as an Id already given out: one number may
        // be skipped, none is given twice.
        const qint64 next = s.table->header().autoIncrement;
        // SQLite keeps the largest Id given out in sqlite_sequence and numbers the next row one
        // higher. With a highest copied Id of 40 and an old counter of 45, seq is set to 45 and
        // the next new row gets 46. A counter at or below the highest copied Id needs no update,
        // as the inserts have already moved seq that far. This must run after the copy, when maxId
        // is final.
        if (next > maxId) {
            db::Statement st =
                file.prepare(QStringLiteral("UPDATE sqlite_sequence SET seq = ? WHERE name = ?"));
            st.bindInt64(1, next);
            st.bindText(2, s.def->name);
            st.step();
        }
    }

    QDir old_;
    std::vector<Source> sources_;
    std::vector<Report> reports_;
    Balances balances_;
};

// The side files of the old directory that the new one takes as they are.
struct SideFiles {
    // Pairs of file name and full content, kept in memory so that reading the old directory is
    // over before the new one is written.
    QList<QPair<QString, QByteArray>> lists, widths;
};

// A missing file is normal and is passed over, while one that exists but can't be opened throws,
// so the import stops instead of silently losing a list.
SideFiles readSideFiles(const QDir& old)
{
    SideFiles s;
    const auto take = [&](const QStringList& names, QList<QPair<QString, QByteArray>>* into) {
        for (const QString& name : names) {
            const QString path = paradox::fileInDirectory(old.path(), name);
            if (path.isEmpty())
                continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                throw Failure(QStringLiteral("не удалось прочитать %1: %2")
                                  .arg(native(path), f.errorString()));
            // Stored under the name from our list, not the name found on disk, so the new
            // directory gets the spelling the program uses.
            into->append({name, f.readAll()});
        }
    };
    take(db::pgbackup::listFileNames(), &s.lists);
    take(kWidthFiles, &s.widths);
    return s;
}

// QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write leaves
// no half-written file under the final name. Files written earlier in the loop stay.
void writeSideFiles(const QDir& dir, const QList<QPair<QString, QByteArray>>& files)
{
    for (const auto& [name, bytes] : files) {
        QSaveFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
            throw Failure(QStringLiteral("не удалось записать %1: %2")
                              .arg(native(dir.filePath(name)), f.errorString()));
    }
}

QString names(const QList<QPair<QString, QByteArray>>& files)
{
    QStringList n;
    for (const auto& f : files)
        n << f.first;
    return n.isEmpty() ? QStringLiteral("нет") : n.join(QStringLiteral(", "));
}

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3, not
// 0.30000000000000004. They still show any difference large enough for the stock check to list.
QString number(double v)
{
    return QString::number(v, 'g', 15);
}

// Prints the counts per table first, then the total of skipped rows, then every skipped row
// without a limit, since those rows are not in the new tables.
void printReport(const Converter& c, const SideFiles& side, bool toServer)
{
    qint64 skipped = 0;
    for (const Report& r : c.reports()) {
        out(QStringLiteral("  %1: строк %2, примечаний %3").arg(r.file).arg(r.rows).arg(r.memos));
        for (auto it = r.cut.begin(); it != r.cut.end(); ++it)
            out(QStringLiteral("    обрезано по длине поля %1: %2").arg(it.key()).arg(it.value()));
        if (r.orphans)
            out(QStringLiteral("    строк с позицией, которой нет в номенклатуре: %1")
                    .arg(r.orphans));
        if (!r.ignored.isEmpty())
            out(QStringLiteral("    не перенесены поля, которых нет в программе: %1")
                    .arg(r.ignored.join(QStringLiteral(", "))));
        skipped += r.skipped.size();
    }
    out(QStringLiteral("  пропущено строк: %1").arg(skipped));
    for (const Report& r : c.reports())
        for (const QString& s : r.skipped)
            out(QStringLiteral("    ") + s);
    out(QStringLiteral("  списки: %1").arg(names(side.lists)));
    if (toServer)
        out(QStringLiteral(
            "  ширины колонок на сервере у каждого пользователя свои: файлы .ini не перенесены"));
    else
        out(QStringLiteral("  ширины колонок: %1").arg(names(side.widths)));
}

// The stock rule: an item's balance is its receipts less its issues. Items whose
// balance differs are listed; the recount is the user's to start.
void printStockCheck(const Balances& b)
{
    std::vector<std::pair<qint64, double>> differ;
    // Walks the items, so one without any documents is checked too, against 0. Receipts of 10 and
    // issues of 3 give 7, and a stored balance of 7 passes.
    for (const auto& [id, item] : b.items) {
        const auto r = b.received.find(id);
        const auto i = b.issued.find(id);
        const double docs =
            (r == b.received.end() ? 0 : r->second) - (i == b.issued.end() ? 0 : i->second);
        // Sums of doubles carry rounding errors, so the tolerance grows with the amount: 1e-9 for
        // document balances up to 1, and 0.001 for a balance of 1000000. The lower bound of 1.0
        // keeps it from shrinking to nothing when the documents sum to 0.
        if (std::abs(item.stock - docs) > 1e-9 * std::max(1.0, std::abs(docs)))
            differ.push_back({id, docs});
    }
    if (differ.empty()) {
        out(QStringLiteral(
            "Проверка остатков: остаток каждой позиции равен приходу минус расход."));
        return;
    }
    // The hash map yields items in no useful order; sorting the pairs puts the list in Id order
    // and makes the first fifty the lowest Ids.
    std::sort(differ.begin(), differ.end());
    out(QStringLiteral("Проверка остатков: у %1 поз. остаток не равен приходу минус расход:")
            .arg(differ.size()));
    for (size_t k = 0; k < differ.size() && k < size_t(kListedItems); ++k) {
        const Item& item = b.items.at(differ[k].first);
        // The texts go through a single multi-argument arg() call, which replaces all its markers
        // at once. Chained calls would treat a "%4" inside an item's name as a marker and garble
        // the line.
        out(QStringLiteral("  id=%1  %2  %3: остаток %4, по документам %5")
                .arg(differ[k].first)
                .arg(item.artikul, item.name, number(item.stock), number(differ[k].second)));
    }
    if (differ.size() > size_t(kListedItems))
        out(QStringLiteral("  и ещё %1 поз.").arg(differ.size() - size_t(kListedItems)));
    out(QStringLiteral(
        "Остатки не пересчитаны. Чтобы пересчитать, откройте \"номенклатура...\", нажмите F12 "
        "(\"показать ВСЁ\") и выберите \"ГРУППОВЫЕ ОПЕРАЦИИ\" > \"пересчитать остатки ...\"."));
}

// Checks the target, reads and checks the source, and only then creates anything. Returns 0 on
// success and 1 after printing an error.
int toDirectory(const QString& newDir, const QDir& old)
{
    const QDir dir(newDir);
    // Collects every table, list and width file already in the target, so the user sees all
    // conflicts in one message. A single one is enough to refuse, which keeps an import from
    // replacing or mixing with existing data.
    QStringList existing;
    for (const db::TableDef& t : store::schema().tables)
        if (QFileInfo::exists(dir.filePath(t.fileName)))
            existing << native(dir.filePath(t.fileName));
    for (const QString& n : db::pgbackup::listFileNames() + kWidthFiles)
        if (QFileInfo::exists(dir.filePath(n)))
            existing << native(dir.filePath(n));
    if (!existing.isEmpty())
        return fail(QStringLiteral("в новом каталоге уже есть %1; ничего не записано")
                        .arg(existing.join(QStringLiteral(", "))));
    if (QFileInfo(newDir).exists() && !QFileInfo(newDir).isDir())
        return fail(QStringLiteral("%1 не каталог").arg(native(newDir)));

    Converter c(old.path());
    SideFiles side;
    try {
        c.open();
        side = readSideFiles(old);
    } catch (const paradox::Error& e) {
        return fail(e.message() + QStringLiteral("; ничего не записано"));
    } catch (const Failure& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    // Must be determined before mkpath(), after which the directory exists in either case.
    const bool made = !QFileInfo::exists(newDir);
    if (!QDir().mkpath(newDir))
        return fail(QStringLiteral("не удалось создать каталог %1").arg(native(newDir)));
    // Removes the directory only if this run created it. rmdir() deletes only an empty directory,
    // so it can't take any files with it. Parent directories made by mkpath() stay.
    const auto undo = [&] {
        if (made)
            QDir().rmdir(newDir);
    };
    try {
        c.write(dir.path());
        writeSideFiles(dir, side.lists + side.widths);
    } catch (const paradox::Error& e) {
        undo();
        return fail(e.message() + QStringLiteral("; ничего не записано"));
    } catch (const db::Error& e) {
        undo();
        return fail(e.message());
    } catch (const Failure& e) {
        undo();
        return fail(QString::fromUtf8(e.what()));
    }
    out(QStringLiteral("Перенесено из %1 в %2:")
            .arg(native(old.absolutePath()), native(dir.absolutePath())));
    printReport(c, side, false);
    printStockCheck(c.balances());
    return 0;
}

// Runs the same conversion as toDirectory(), with a temporary directory as the target. Only the
// lists are written beside the tables, because column widths are kept per user on the server.
int toServer(const QString& conninfo, const QDir& old)
{
    // The tables go to the server as a data directory does: made first in a
    // directory of our own, then copied in one transaction.
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return fail(QStringLiteral("не удалось создать временный каталог"));
    Converter c(old.path());
    SideFiles side;
    try {
        c.open();
        side = readSideFiles(old);
        c.write(tmp.path());
        writeSideFiles(QDir(tmp.path()), side.lists);
        // Reads the tables and lists back from the temporary directory, so it must run after both
        // writes and while `tmp` is alive. QTemporaryDir deletes the directory with its contents
        // when the function returns, on failure as well.
        db::server::create(conninfo, store::schema(), db::pgbackup::readLists(tmp.path()),
                           tmp.path());
    } catch (const paradox::Error& e) {
        return fail(e.message() + QStringLiteral("; ничего не записано"));
    } catch (const db::Error& e) {
        return fail(e.message());
    } catch (const Failure& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    out(QStringLiteral("Перенесено из %1 на сервер:").arg(native(old.absolutePath())));
    printReport(c, side, true);
    printStockCheck(c.balances());
    return 0;
}

} // namespace

// A non-empty `server` selects the server import, and newDir is then ignored. Returns 0 on success
// and 1 on failure.
int fromParadox(const QString& newDir, const QString& server, const QString& oldDir)
{
    const QFileInfo oldInfo(oldDir);
    if (!oldInfo.isDir())
        return fail(QStringLiteral("%1 не каталог").arg(native(oldDir)));
    const QDir old(oldInfo.absoluteFilePath());
    if (!server.isEmpty())
        return toServer(server, old);
    // The trailing slash makes the prefix test work on whole directory names. Without it,
    // /data/old2 would count as lying inside /data/old; with it, /data/old2/ doesn't start with
    // /data/old/, while /data/old/new/ and /data/old/ itself do.
    const QString target = QFileInfo(newDir).absoluteFilePath() + u'/';
    // canonicalFilePath() returns an empty string when it can't resolve the path. Without the
    // fallback, the source would then be just "/", and every absolute Unix path would seem to lie
    // inside it.
    const QString source = (oldInfo.canonicalFilePath().isEmpty() ? oldInfo.absoluteFilePath()
                                                                  : oldInfo.canonicalFilePath())
                           + u'/';
    // An existing target is also compared by its resolved path, so a symbolic link elsewhere that
    // leads into the old directory is refused too. A target that doesn't exist yet can't be
    // resolved and is compared as given.
    const QString targetReal =
        QFileInfo(newDir).exists() ? QFileInfo(newDir).canonicalFilePath() + u'/' : target;
    if (target.startsWith(source) || targetReal.startsWith(source))
        return fail(QStringLiteral(
                        "новый каталог должен лежать вне старого: в каталог %1 программа не пишет")
                        .arg(native(oldDir)));
    return toDirectory(newDir, old);
}

} // namespace init

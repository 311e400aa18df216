/*
 * Simulates a stock history in memory and then writes it as three tables and a set of suggestion
 * lists. Items are made first; a walk over the days then appends receipts, issues and reports
 * while keeping each item's stock and each office's holding in step. The item rows are inserted
 * after the walk because they carry the final balance. All random choices draw from one generator
 * in program order, so adding, removing or moving a draw changes the data that follows.
 */
#include "catalogue.h"
#include "datasets.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace init {

// Halves round away from zero. Running balances pass through here after each change, so binary
// fractions do not pile up and a holding that is used up compares as zero.
double round4(double v)
{
    return std::round(v * 10000.0) / 10000.0;
}

namespace {

// Fixed, so the same catalogue and date give the same data; another value replaces the whole set.
constexpr std::uint64_t kDemoSeed = 20030828;

// The descriptive fields are set once by makeItems; stock and moved change during the simulation.
// Receipts and documents refer to an item by its position in the vector, so the vector must not be
// reordered or shortened.
struct Item {
    QString artikul, name, strana, typ, pg, notes;
    Unit unit = Unit::Piece;
    // Index into categories(), used to find the usual suppliers and to match goods within one
    // delivery.
    int category = 0;
    bool fresh = false; // a new item: no documents yet, empty balance
    double stock = 0;
    bool moved = false;
};

const char* const kItemNotes[] = {
    "хранить вертикально",
    "хрупкое",
    "под заказ, срок поставки 2 недели",
    "поставщик сменил упаковку",
    "в наличии образец в Офисе Центр",
};
const char* const kReceiptNotes[] = {
    "доставка поставщиком",
    "самовывоз",
    "оплачено по безналу",
    "часть партии с браком, претензия",
};
const char* const kIssueNotes[] = {
    "для объекта на ул. Садовой", "монтаж витрины",   "замена разбитого стекла",
    "по заявке мастера",          "выдано под отчёт",
};
const char* const kReportNotes[] = {
    "использовано при монтаже",
    "бой при транспортировке",
    "брак",
    "израсходовано на объекте",
};

// A quantity in the item's unit, between lo and hi units.
double quantity(Rng& rng, Unit unit, double lo, double hi)
{
    // Draws a whole number of the unit's steps and divides it back. The lower bound is rounded up
    // and the upper one down: half metres between 0.5 and 3.3 become 1 to 6 halves, so 0.5 to 3.0.
    // If no step fits, the rounded lower bound is returned even though it exceeds hi, so callers
    // must make sure that hi is at least lo.
    switch (unit) {
    case Unit::Piece:
        return rng.between(int(std::ceil(lo)), std::max(int(std::ceil(lo)), int(hi)));
    case Unit::HalfMetre:
        return rng.between(int(std::ceil(lo * 2)), std::max(int(std::ceil(lo * 2)), int(hi * 2)))
               / 2.0;
    case Unit::SquareMetre:
        return rng.between(int(std::ceil(lo * 100)),
                           std::max(int(std::ceil(lo * 100)), int(hi * 100)))
               / 100.0;
    case Unit::Litre:
        return rng.between(int(std::ceil(lo * 10)), std::max(int(std::ceil(lo * 10)), int(hi * 10)))
               / 10.0;
    }
    return lo;
}

// The least quantity worth a document.
double smallestQuantity(Unit unit)
{
    // Also the limit below which stock is not issued and a holding is not reported. The 0.5 is a
    // multiple of each fractional step used in quantity().
    return unit == Unit::Piece ? 1 : 0.5;
}

// The usual size of a delivery in the item's unit.
double deliveryMax(const Item& item)
{
    // Other sizes are derived from this one: stock is low below a fifth of it, and an issue line
    // takes at most a quarter. For ordinary pieces that means 12 and 15, for tools 2.4 and 3.
    switch (item.unit) {
    case Unit::Piece:
        return item.typ == QLatin1String("инструмент") ? 12 : 60;
    case Unit::HalfMetre:
        return 120;
    case Unit::SquareMetre:
        return 180;
    case Unit::Litre:
        return 60;
    }
    return 10;
}

std::vector<Item> makeItems(Rng& rng)
{
    std::vector<Item> items;
    // Shared by all categories, so a generated name is unique across the whole set and not just
    // within its category.
    QSet<QString> names;
    const auto& cats = categories();
    for (int c = 0; c < int(cats.size()); ++c) {
        const Category& cat = cats[c];
        int serial = 1001;
        // A category may have too few word combinations for its count. Limiting the attempts to 50
        // per wanted item ends the loop then, leaving the category short; a count of 10 allows 500
        // attempts.
        for (int made = 0, tries = 0; made < cat.count && tries < cat.count * 50; ++tries) {
            const Base& base = rng.pick(cat.bases);
            const QString variant = QString::fromUtf8(rng.pick(base.variants));
            const Maker& maker = rng.pick(cat.makers);
            QString name = QString::fromUtf8(base.name) + u' ' + variant;
            if (base.coloured && !cat.colours.empty())
                name += u' ' + QString::fromUtf8(rng.pick(cat.colours));
            name += u' ' + QString::fromUtf8(maker.name);
            if (names.contains(name))
                continue;
            names.insert(name);

            Item item;
            item.artikul = QStringLiteral("%1-%2").arg(QString::fromLatin1(cat.code)).arg(serial);
            // Leaves irregular gaps: after 1001 comes a number from 1002 to 1008. It always grows,
            // so numbers do not repeat within a category.
            serial += rng.between(1, 7);
            item.name = name;
            item.strana = QString::fromUtf8(maker.country);
            item.typ = QString::fromUtf8(cat.typ);
            item.pg = QString::fromUtf8(cat.pg);
            item.unit = cat.unit;
            item.category = c;
            // About one item in 25. The simulation has to test this flag before each receipt,
            // since receive() itself does not.
            item.fresh = rng.percent(4);
            if (rng.percent(12))
                item.notes = QString::fromUtf8(rng.pick(kItemNotes));
            items.push_back(item);
            ++made;
        }
    }

    // A few written by hand: a quote in the name, a long name, an empty country.
    Item paint;
    paint.artikul = QStringLiteral("CH-9001");
    paint.name = QStringLiteral("Краска по стеклу d'Arte витражная, 50 мл, прозрачная");
    paint.strana = QStringLiteral("Италия");
    paint.typ = QStringLiteral("материал");
    paint.pg = QStringLiteral("Химия и очистители");
    // The hand-written items name their category by position, so a change in the catalogue's order
    // must be carried over here and to the two items below.
    paint.category = 10;
    items.push_back(paint);

    Item door;
    door.artikul = QStringLiteral("FR-9002");
    door.name = QStringLiteral(
        "Комплект фурнитуры для маятниковой стеклянной двери: две петли 180°, ручка-скоба "
        "600 мм, центральный замок, хром, для стекла 8-10 мм");
    door.strana = QStringLiteral("Италия");
    door.typ = QStringLiteral("фурнитура");
    door.pg = QStringLiteral("Фурнитура");
    door.category = 9;
    door.notes = QStringLiteral("собирается в Мастерской из позиций FR");
    items.push_back(door);

    Item tape;
    tape.artikul = QStringLiteral("UP-9003");
    tape.name = QStringLiteral("Скотч упаковочный 48 мм х 66 м");
    tape.typ = QStringLiteral("расходник");
    tape.pg = QStringLiteral("Упаковка");
    tape.category = 11;
    items.push_back(tape);

    return items;
}

// Appended day by day, so the row ids taken from the vector's order never run against the dates.
struct Receipt {
    int item;
    QDate day;
    double kolvo;
    QString ot, notes;
};

// An issue or a report, told apart by otchet. The quantity is positive for an issue and negative
// for a report; zakazN is filled just for issues made to order.
struct Document {
    int item;
    QString typ;
    QDate day;
    double kolvo;
    QString zakazN, office, otchet, notes;
};

QString isoDate(const QDate& d)
{
    return d.toString(Qt::ISODate);
}

} // namespace

void writeDemo(const TableFiles& files, const QDate& today, ListFiles* lists)
{
    Rng rng(kDemoSeed);
    std::vector<Item> items = makeItems(rng);
    const auto& cats = categories();
    const auto& sup = suppliers();
    const auto& offs = offices();

    std::vector<Receipt> receipts;
    std::vector<Document> docs;
    // What each office holds of each item, so reports never write off more.
    std::map<std::pair<int, int>, double> held;
    int orderNo = 1201;

    // In 85% of cases one of the category's usual suppliers is taken. The rest draw from the full
    // list, which can still hit a usual one; a category without usual suppliers goes straight
    // there.
    auto supplierFor = [&](const Item& item) {
        const std::vector<int>& usual = cats[size_t(item.category)].suppliers;
        if (!usual.empty() && rng.percent(85))
            return QString::fromUtf8(sup[size_t(rng.pick(usual))]);
        return QString::fromUtf8(rng.pick(sup));
    };
    // The one place where stock grows, so that the receipt and the balance cannot drift apart.
    auto receive = [&](int i, const QDate& day, const QString& ot, const QString& notes) {
        Item& item = items[size_t(i)];
        // At least five smallest quantities: 5 to 60 for ordinary pieces, 2.5 to 180 for square
        // metres.
        const double q =
            quantity(rng, item.unit, smallestQuantity(item.unit) * 5, deliveryMax(item));
        receipts.push_back({i, day, q, ot, notes});
        item.stock = round4(item.stock + q);
        item.moved = true;
    };
    auto movable = [&](int i) {
        const Item& item = items[size_t(i)];
        // With less than the smallest quantity on hand, quantity() would still return its lower
        // bound and push the balance below zero.
        return !item.fresh && item.stock >= smallestQuantity(item.unit);
    };

    // Qt clips to the month's end: eight months before 31 October is the last day of February.
    const QDate start = today.addMonths(-8);
    // Opening stock: one delivery per item on the first day.
    for (int i = 0; i < int(items.size()); ++i)
        if (!items[size_t(i)].fresh)
            receive(i, start, supplierFor(items[size_t(i)]),
                    QStringLiteral("ввод начальных остатков"));

    // Begins the day after the opening stock and includes `today`. Within a day goods are
    // received, then issued, then reported, so something delivered in the morning can already be
    // written off the same day.
    for (QDate day = start.addDays(1); day <= today; day = day.addDays(1)) {
        // Qt counts from Monday as 1, so 7 is Sunday, a day without documents.
        const int weekday = day.dayOfWeek();
        if (weekday == 7)
            continue;
        const bool saturday = weekday == 6;

        // Replenishment: some items that ran low are ordered again.
        if (!saturday)
            for (int i = 0; i < int(items.size()); ++i) {
                const Item& item = items[size_t(i)];
                // Ordinary pieces count as low below 12. The 8% chance per weekday spreads the
                // orders out, so an item can stay low for a while.
                if (!item.fresh && item.stock < deliveryMax(item) / 5 && rng.percent(8))
                    receive(i, day, supplierFor(item), QString());
            }

        // Deliveries: a few lines from one supplier.
        for (int d = rng.between(0, saturday ? 0 : 2); d > 0; --d) {
            const int first = rng.below(int(items.size()));
            // The delivery is dropped, not drawn again, so a day can have fewer than planned.
            if (items[size_t(first)].fresh)
                continue;
            const QString ot = supplierFor(items[size_t(first)]);
            // A quarter of the deliveries get a numbered paper, split evenly between two kinds. Of
            // the other 75% one in ten gets a fixed note, about 7.5% overall.
            const QString notes =
                rng.percent(25)
                    ? (rng.percent(50) ? QStringLiteral("накладная № %1")
                                       : QStringLiteral("счёт № %1"))
                          .arg(rng.between(100, 9999))
                    : (rng.percent(10) ? QString::fromUtf8(rng.pick(kReceiptNotes)) : QString());
            const int category = items[size_t(first)].category;
            receive(first, day, ot, notes);
            for (int lines = rng.between(0, 4); lines > 0; --lines) {
                // The same supplier brings goods of the same category.
                const int i = rng.below(int(items.size()));
                // A draw from another category is not repeated, so a delivery may consist of its
                // first line alone. The same item may also come up twice and then gets two
                // receipts.
                if (items[size_t(i)].category == category && !items[size_t(i)].fresh)
                    receive(i, day, ot, notes);
            }
        }

        // Issues: one document per office, a few lines each.
        for (int d = rng.between(saturday ? 0 : 1, saturday ? 1 : 3); d > 0; --d) {
            const int officeIndex = rng.below(int(offs.size()));
            const QString office = QString::fromUtf8(offs[size_t(officeIndex)]);
            // One draw decides the type: 0-19 to order, 20-29 urgent, 30-33 sample, and the
            // remaining 66% ordinary.
            const int t = rng.below(100);
            QString typ = QStringLiteral("обычный");
            QString zakaz;
            if (t < 20) {
                typ = QStringLiteral("на заказ");
                // Taken once per issue, so its lines share the number. An issue that finds nothing
                // to move still uses one up.
                zakaz = QStringLiteral("З-%1").arg(orderNo++);
            } else if (t < 30) {
                typ = QStringLiteral("срочный");
            } else if (t < 34) {
                typ = QStringLiteral("образец");
            }
            const QString notes =
                rng.percent(15) ? QString::fromUtf8(rng.pick(kIssueNotes)) : QString();
            for (int lines = rng.between(1, 4); lines > 0; --lines) {
                int i = -1;
                // Ten attempts at finding an item in stock; after that the line is left out, which
                // keeps the loop finite when little is available.
                for (int tries = 0; tries < 10 && i < 0; ++tries) {
                    const int c = rng.below(int(items.size()));
                    if (movable(c))
                        i = c;
                }
                if (i < 0)
                    continue;
                Item& item = items[size_t(i)];
                // The cap by stock keeps the balance from going negative, the cap by delivery size
                // keeps one line from emptying the store: ordinary pieces with 8 in stock give 1
                // to 8, with 40 in stock 1 to 15.
                const double q = quantity(rng, item.unit, smallestQuantity(item.unit),
                                          std::min(item.stock, deliveryMax(item) / 4));
                docs.push_back({i, typ, day, q, zakaz, office, QStringLiteral("РАСХОД"), notes});
                item.stock = round4(item.stock - q);
                // The office gains exactly what the store lost. A pair seen for the first time
                // starts at zero.
                double& holding = held[{officeIndex, i}];
                holding = round4(holding + q);
            }
        }

        // Reports: an office writes off part of what it received.
        for (int d = rng.between(0, saturday ? 0 : 2); d > 0 && !held.empty(); --d) {
            const int lines = rng.between(1, 3);
            for (int l = 0; l < lines; ++l) {
                auto it = held.begin();
                std::advance(it, rng.below(int(held.size())));
                const Item& item = items[size_t(it->first.second)];
                // A remainder this small stays in the map; drawing it costs the report a line.
                if (it->second < smallestQuantity(item.unit))
                    continue;
                // Two times in five the office clears its whole holding, otherwise it reports a
                // random part of it.
                const double q =
                    rng.percent(40)
                        ? it->second
                        : quantity(rng, item.unit, smallestQuantity(item.unit), it->second);
                const QString typ =
                    rng.percent(70) ? QStringLiteral("списание") : QStringLiteral("обычный");
                const QString notes =
                    rng.percent(30) ? QString::fromUtf8(rng.pick(kReportNotes)) : QString();
                // The minus makes an office's rows for an item add up to what it still holds: 5
                // issued and 3 reported leave 2. Stock is not touched, as the goods left it with
                // the issue.
                docs.push_back({it->first.second, typ, day, -q, QString(),
                                QString::fromUtf8(offs[size_t(it->first.first)]),
                                QStringLiteral("ОТЧЕТ"), notes});
                it->second = round4(it->second - q);
                // Comes last because the document above still reads the office and item from this
                // entry.
                if (it->second <= 0)
                    held.erase(it);
            }
        }
    }

    Insert nomen(files.nomen,
                 "INSERT INTO nomen (Id, Artikul, Name, Strana, Min_ost, Ostatok, Notes, Typ, Pg) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (size_t n = 0; n < items.size(); ++n) {
        const Item& item = items[n];
        // The id is the vector index plus one, the same number that the other two tables store as
        // Nomen_id. Places 5 and 6 depend on the balance and are bound below, before run().
        nomen.integer(1, qint64(n + 1))
            .text(2, item.artikul, size::Artikul)
            .text(3, item.name, size::Name)
            .text(4, item.strana, size::Strana)
            .text(7, item.notes)
            .text(8, item.typ, size::NomenTyp)
            .text(9, item.pg, size::Pg);
        // Some items are due for reordering: their minimum lies above the balance.
        const int p = rng.below(100);
        // 14% get a minimum above the balance: a stock of 7.5 gives 9 to 27. Another 56% get a
        // tenth to a half of the stock, rounded down, so 40 gives 4 to 20. The remaining 30% have
        // no minimum.
        if (p < 14)
            nomen.real(5, std::floor(item.stock) + rng.between(2, 20));
        else if (p < 70)
            nomen.real(5, std::max(0.0, std::floor(item.stock * rng.between(10, 50) / 100.0)));
        else
            nomen.null(5);
        // Separates an item that never had a receipt, stored as NULL, from one issued down to
        // nothing, stored as 0.
        if (item.moved)
            nomen.real(6, item.stock);
        else
            nomen.null(6);
        nomen.run();
    }

    Insert prihod(files.prihod,
                  "INSERT INTO prihod (Id, Nomen_id, DayPR, Kolvo, Ot, Notes) "
                  "VALUES (?, ?, ?, ?, ?, ?)");
    for (size_t n = 0; n < receipts.size(); ++n) {
        const Receipt& r = receipts[n];
        prihod.integer(1, qint64(n + 1))
            .integer(2, r.item + 1)
            .text(3, isoDate(r.day))
            .real(4, r.kolvo)
            .text(5, r.ot, size::Ot)
            .text(6, r.notes)
            .run();
    }

    Insert rashod(files.rashod,
                  "INSERT INTO rashod (Id, Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, Otchet, "
                  "Notes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (size_t n = 0; n < docs.size(); ++n) {
        const Document& d = docs[n];
        // Issues and reports share one numbering, in the order the simulation produced them.
        rashod.integer(1, qint64(n + 1))
            .integer(2, d.item + 1)
            .text(3, d.typ, size::RashodTyp)
            .text(4, isoDate(d.day))
            .real(5, d.kolvo)
            .text(6, d.zakazN, size::ZakazN)
            .text(7, d.office, size::Office)
            .text(8, d.otchet, size::Otchet)
            .text(9, d.notes)
            .run();
    }

    auto toList = [](const std::vector<const char*>& v) {
        QStringList out;
        for (const char* s : v)
            out << QString::fromUtf8(s);
        return out;
    };
    // One line per category in catalogue order; a page used by two categories would be listed
    // twice.
    QStringList pages;
    for (const Category& c : cats)
        pages << QString::fromUtf8(c.pg);
    *lists = {
        {QStringLiteral("strani.txt"), toList(countries())},
        {QStringLiteral("typNomen.txt"), toList(itemTypes())},
        {QStringLiteral("page.txt"), pages},
        {QStringLiteral("ot.txt"), toList(sup)},
        {QStringLiteral("offices.txt"), toList(offs)},
        {QStringLiteral("typ.txt"), toList(documentTypes())},
    };
}

} // namespace init

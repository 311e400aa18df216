/*
 * Fills the three tables with made-up items and documents from one random generator with a fixed
 * seed, so the order of the draws shapes the data. Items are drawn first and kept in memory; the
 * document loop then writes receipts, issues and reports and updates the running figures of the
 * item concerned. The nomen rows come last because their balance is known only after the last
 * document. An item's Id is its vector position plus one, which lets documents refer to it before
 * its nomen row exists.
 */
#include "catalogue.h"
#include "datasets.h"

#include <QByteArray>
#include <QDate>

#include <algorithm>
#include <vector>

namespace init {

namespace {

constexpr std::uint64_t kGeneratorSeed = 1000003;

// Article prefixes; one in ten items carries "AB", which the benchmarks filter on.
const char* const kPrefixes[] = {"AB", "GL", "MR", "HT", "ET", "HS", "PR", "KR", "FR", "CH"};

struct GenItem {
    QByteArray artikul, name;
    short category = 0;
    short maker = 0;
    double stock = 0;
    bool moved = false;
    // Stays -1 until the first issue. A report uses it as an index into the offices, which works
    // because only issued items enter the list that reports draw from.
    signed char lastOffice = -1; // the office of the item's last issue
    double lastLeft = 0;         // of that issue, what was not yet written off
};

std::vector<QByteArray> utf8List(const std::vector<const char*>& v)
{
    std::vector<QByteArray> out;
    for (const char* s : v)
        out.emplace_back(s);
    return out;
}

} // namespace

void writeGenerated(const TableFiles& files, int itemCount, long long docCount)
{
    Rng rng(kGeneratorSeed);
    const auto& cats = categories();

    std::vector<GenItem> items(size_t(std::max(itemCount, 0)));
    for (size_t n = 0; n < items.size(); ++n) {
        GenItem& item = items[n];
        item.category = short(rng.below(int(cats.size())));
        const Category& cat = cats[size_t(item.category)];
        item.maker = short(rng.below(int(cat.makers.size())));
        const Base& base = rng.pick(cat.bases);
        QByteArray name = QByteArray(base.name) + ' ' + rng.pick(base.variants);
        if (base.coloured && !cat.colours.empty())
            name += QByteArray(" ") + rng.pick(cat.colours);
        name += QByteArray(" ") + cat.makers[size_t(item.maker)].name;
        item.name = name;
        // The number is padded to six digits but not cut: n = 41 gives 000042, and the millionth
        // item gets seven digits.
        item.artikul = QByteArray(rng.pick(kPrefixes)) + '-'
                       + QByteArray::number(qint64(n + 1)).rightJustified(6, '0');
    }

    const QDate first(2024, 1, 1);
    const int days = int(first.daysTo(QDate(2025, 12, 31))) + 1;
    std::vector<QByteArray> isoDays;
    for (int d = 0; d < days; ++d)
        isoDays.push_back(first.addDays(d).toString(Qt::ISODate).toLatin1());

    const std::vector<QByteArray> sup = utf8List(suppliers());
    const std::vector<QByteArray> offs = utf8List(offices());
    const QByteArray issue("РАСХОД"), report("ОТЧЕТ");
    const QByteArray usual("обычный"), ordered("на заказ"), urgent("срочный"), writeOff("списание");

    Insert prihod(files.prihod,
                  "INSERT INTO prihod (Id, Nomen_id, DayPR, Kolvo, Ot, Notes) "
                  "VALUES (?, ?, ?, ?, ?, NULL)");
    Insert rashod(files.rashod,
                  "INSERT INTO rashod (Id, Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, Otchet, "
                  "Notes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)");

    // Recently received and recently issued items: issues take what is in stock and
    // reports write off part of an office's last issue, so the balances stay sensible.
    constexpr size_t kRecent = 4096;
    std::vector<int> received, issued;
    received.reserve(kRecent);
    issued.reserve(kRecent);
    // Grows to kRecent entries, then overwrites a random one, so memory stays bounded and older
    // items drop out bit by bit. An item can be in the list several times and is then drawn more
    // often.
    auto remember = [&](std::vector<int>& ring, int item) {
        if (ring.size() < kRecent)
            ring.push_back(item);
        else
            ring[size_t(rng.below(int(kRecent)))] = item;
    };

    // An odd count gives the extra row to rashod: 7 documents are 3 receipts and 4 rashod rows.
    // Without items both totals are zero and the loop, which needs an item to draw, does not run.
    const long long receiptTotal = items.empty() ? 0 : docCount / 2;
    const long long rashodTotal = items.empty() ? 0 : docCount - receiptTotal;
    long long receiptsDone = 0, rashodDone = 0, orderNo = 1000;
    int lastReceived = 0;
    const long long total = receiptTotal + rashodTotal;
    for (long long j = 0; j < total; ++j) {
        // Spreads the documents evenly over the 731 days in rising order: with 1000 documents, j =
        // 500 gives 500 * 731 / 1000 = 365, which is 2024-12-31. As j stays below total, the index
        // stays below days.
        const QByteArray& day = isoDays[size_t(j * days / std::max(total, 1LL))];
        // Receipts fall on even j, so from two documents up the first issue finds something
        // received.
        const bool doReceipt =
            rashodDone >= rashodTotal || (receiptsDone < receiptTotal && (j % 2 == 0));
        if (doReceipt) {
            const int i = rng.below(int(items.size()));
            GenItem& item = items[size_t(i)];
            // Quantities are whole quarters, which a double holds exactly, so adding and
            // subtracting them leaves no rounding residue.
            const double q = rng.between(4, 400) / 4.0;
            item.stock += q;
            item.moved = true;
            const std::vector<int>& usualSup = cats[size_t(item.category)].suppliers;
            prihod.integer(1, ++receiptsDone)
                .integer(2, i + 1)
                .utf8(3, day)
                .real(4, q)
                .utf8(5, usualSup.empty() ? sup[0] : sup[size_t(rng.pick(usualSup))])
                .run();
            remember(received, i);
            lastReceived = i;
            continue;
        }

        // One rashod row in ten is a report, when an office still holds something.
        if (rng.percent(10) && !issued.empty()) {
            int i = -1;
            // Gives up after 8 draws; the row then becomes an ordinary issue below, so the number
            // of rashod rows is unchanged.
            for (int tries = 0; tries < 8 && i < 0; ++tries) {
                const int c = issued[size_t(rng.below(int(issued.size())))];
                if (items[size_t(c)].lastLeft >= 0.25)
                    i = c;
            }
            if (i >= 0) {
                GenItem& item = items[size_t(i)];
                // Not more than the office still holds: with 3.5 left, a draw of 17 means 4.25 and
                // is cut to 3.5. The stock is not touched, since the issue already took it.
                const double q = std::min(item.lastLeft, rng.between(1, 40) / 4.0);
                item.lastLeft -= q;
                rashod.integer(1, ++rashodDone)
                    .integer(2, i + 1)
                    .utf8(3, writeOff)
                    .utf8(4, day)
                    .real(5, -q)
                    .null(6)
                    .utf8(7, offs[size_t(item.lastOffice)])
                    .utf8(8, report)
                    .run();
                continue;
            }
        }

        int i = -1;
        for (int tries = 0; tries < 8 && i < 0 && !received.empty(); ++tries) {
            const int c = received[size_t(rng.below(int(received.size())))];
            if (items[size_t(c)].stock >= 0.25)
                i = c;
        }
        if (i < 0)
            i = lastReceived;
        GenItem& item = items[size_t(i)];
        // With 3 in stock, a draw of 50 means 12.5 and is cut to 3; the outer max keeps the
        // quantity at 0.25 or more when the fallback item has less.
        const double q = std::max(0.25, std::min(item.stock, rng.between(1, 80) / 4.0));
        item.stock -= q;
        item.lastOffice = static_cast<signed char>(rng.below(int(offs.size())));
        // Replaces what was left of the item's earlier issue, so reports can write off only the
        // latest one.
        item.lastLeft = q;
        // One draw decides both type and order number, so they agree: 0-19 ordered, with numbers
        // from З-1001 up, 20-29 urgent, 30-99 usual. The empty zakaz of the last two is stored as
        // NULL.
        const int t = rng.below(100);
        const QByteArray zakaz =
            t < 20 ? QByteArray("З-") + QByteArray::number(++orderNo) : QByteArray();
        rashod.integer(1, ++rashodDone)
            .integer(2, i + 1)
            .utf8(3, t < 20 ? ordered : (t < 30 ? urgent : usual))
            .utf8(4, day)
            .real(5, q)
            .text(6, QString::fromUtf8(zakaz), size::ZakazN)
            .utf8(7, offs[size_t(item.lastOffice)])
            .utf8(8, issue)
            .run();
        remember(issued, i);
    }

    Insert nomen(files.nomen,
                 "INSERT INTO nomen (Id, Artikul, Name, Strana, Min_ost, Ostatok, Notes, Typ, Pg) "
                 "VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?)");
    std::vector<QByteArray> typBytes, pgBytes;
    for (const Category& c : cats) {
        typBytes.emplace_back(c.typ);
        pgBytes.emplace_back(c.pg);
    }
    for (size_t n = 0; n < items.size(); ++n) {
        const GenItem& item = items[n];
        const Category& cat = cats[size_t(item.category)];
        nomen.integer(1, qint64(n + 1))
            .utf8(2, item.artikul)
            .utf8(3, item.name)
            .text(4, QString::fromUtf8(cat.makers[size_t(item.maker)].country), size::Strana)
            .utf8(7, typBytes[size_t(item.category)])
            .utf8(8, pgBytes[size_t(item.category)]);
        if (rng.percent(80))
            nomen.real(5, rng.between(0, 20));
        else
            nomen.null(5);
        // Only a receipt sets moved, so an item that was never received gets NULL here, not 0.
        if (item.moved)
            nomen.real(6, round4(item.stock));
        else
            nomen.null(6);
        nomen.run();
    }
}

} // namespace init

#include "reports/card_data.h"

#include "platform/db/database.h"
#include "platform/db/dialect.h"
#include "platform/db/types.h"
#include "text/filters.h"

#include <algorithm>
#include <map>

namespace reports {

namespace {

MoveKind rashodKind(const QString& otchet)
{
    if (otchet == QStringLiteral("РАСХОД"))
        return MoveKind::Issue;
    if (otchet == QStringLiteral("ОТЧЕТ"))
        return MoveKind::Report;
    return otchet.isEmpty() ? MoveKind::Unmarked : MoveKind::Other;
}

// How a document moves the main store (the stock rule) and its office.
double storeEffect(const CardDoc& d)
{
    switch (d.kind) {
    case MoveKind::Receipt:
        return d.kolvo;
    case MoveKind::Issue:
        return -d.kolvo;
    default:
        return 0;
    }
}

bool inPeriod(const CardDoc& d, const CardPeriod& p)
{
    return !p.on || (d.day.isValid() && d.day >= p.from && d.day <= p.to);
}

bool beforePeriod(const CardDoc& d, const CardPeriod& p)
{
    return p.on && (!d.day.isValid() || d.day < p.from);
}

double round4(double v)
{
    return static_cast<double>(RoundToFraction(10000, v));
}

QString text(const db::Statement& st, int col)
{
    return st.isNull(col) ? QString() : st.columnText(col);
}

} // namespace

QString officeName(const QString& office)
{
    return office.isEmpty() ? QStringLiteral("(без отдела)") : office;
}

QString kindText(MoveKind kind, const QString& otchet)
{
    switch (kind) {
    case MoveKind::Receipt:
        return QStringLiteral("приход");
    case MoveKind::Issue:
        return QStringLiteral("расход");
    case MoveKind::Report:
        return QStringLiteral("отчёт");
    case MoveKind::Unmarked:
        return QStringLiteral("не указан");
    case MoveKind::Other:
        break;
    }
    return otchet;
}

std::vector<CardDoc> readDocuments(qint64 itemId)
{
    db::Database& db = db::Database::instance();
    const QString id = QString::number(itemId);
    std::vector<CardDoc> docs;
    {
        db::Statement st =
            db.prepare(QStringLiteral("select Id, DayPR, Kolvo, Ot from prihod where Nomen_id=") + id);
        while (st.step()) {
            CardDoc d;
            d.kind = MoveKind::Receipt;
            d.id = st.columnInt64(0);
            d.day = db::dateFromStorage(st.columnValue(1));
            d.kolvo = st.columnDouble(2);
            d.party = text(st, 3);
            docs.push_back(std::move(d));
        }
    }
    {
        db::Statement st = db.prepare(
            QStringLiteral("select Id, DayR, Kolvo, Office, Otchet, ZakazN from rashod where Nomen_id=")
            + id);
        while (st.step()) {
            CardDoc d;
            d.id = st.columnInt64(0);
            d.day = db::dateFromStorage(st.columnValue(1));
            d.kolvo = st.columnDouble(2);
            d.party = text(st, 3);
            d.otchet = text(st, 4);
            d.zakaz = text(st, 5);
            d.kind = rashodKind(d.otchet);
            docs.push_back(std::move(d));
        }
    }
    std::stable_sort(docs.begin(), docs.end(), [](const CardDoc& a, const CardDoc& b) {
        if (a.day != b.day)
            return !a.day.isValid() || (b.day.isValid() && a.day < b.day);
        if (a.id != b.id)
            return a.id < b.id;
        return a.kind == MoveKind::Receipt && b.kind != MoveKind::Receipt;
    });
    return docs;
}

CardItem readItem(qint64 itemId)
{
    db::Statement st = db::Database::instance().prepare(
        QStringLiteral("select Artikul, Name, Ostatok from nomen where Id=") + QString::number(itemId));
    CardItem item;
    if (!st.step())
        return item;
    item.found = true;
    item.artikul = text(st, 0);
    item.name = text(st, 1);
    if (!st.isNull(2))
        item.ostatok = st.columnDouble(2);
    return item;
}

ItemCard buildCard(qint64 id, const CardItem& item, const std::vector<CardDoc>& docs,
                   const CardPeriod& period)
{
    ItemCard card;
    card.id = id;
    card.item = item;
    card.period = period;
    std::map<QString, OfficeLine> offices;
    double total = 0;
    for (const CardDoc& d : docs) {
        total += storeEffect(d);
        if (beforePeriod(d, period)) {
            card.opening += storeEffect(d);
            if (d.kind != MoveKind::Receipt) {
                OfficeLine& o = offices[d.party];
                o.opening += d.kolvo;
                o.balance += d.kolvo;
            }
        }
    }
    // Sums of quantities such as 0.1 + 0.2 - 0.3 leave floating-point dust: every
    // balance shown is the exact sum rounded to four places, as a stock balance is.
    card.documentsBalance = round4(total);
    card.differs = round4(item.ostatok.value_or(0)) != round4(total);
    if (card.item.ostatok) // a recount stores the exact sum, dust and all
        card.item.ostatok = round4(*card.item.ostatok);

    double balance = card.opening;
    card.opening = round4(card.opening);
    if (period.on) {
        CardRow open;
        open.opening = true;
        open.balance = card.opening;
        card.rows.push_back(open);
    }
    for (const CardDoc& d : docs) {
        if (!inPeriod(d, period))
            continue;
        CardRow r;
        r.doc = d;
        balance += storeEffect(d);
        r.balance = round4(balance);
        if (d.kind == MoveKind::Receipt) {
            r.in = d.kolvo;
        } else {
            r.out = d.kind == MoveKind::Report ? -d.kolvo : d.kolvo;
            OfficeLine& o = offices[d.party];
            if (d.kind == MoveKind::Report)
                o.writtenOff -= d.kolvo;
            else
                o.issued += d.kolvo;
            o.balance += d.kolvo;
        }
        card.rows.push_back(std::move(r));
        ++card.documents;
    }
    card.closing = round4(balance);
    for (auto& [name, line] : offices) {
        line.office = name;
        for (double* v : {&line.opening, &line.issued, &line.writtenOff, &line.balance})
            *v = round4(*v);
        card.offices.push_back(line);
    }
    std::sort(card.offices.begin(), card.offices.end(), [](const OfficeLine& a, const OfficeLine& b) {
        return db::compareText(a.office, b.office) < 0;
    });
    return card;
}

std::vector<Curve> buildCurves(const std::vector<CardDoc>& docs, const CardPeriod& period)
{
    // Balance before the first point, then the balance at the end of each day.
    struct Acc {
        double value = 0;
        std::vector<std::pair<QDate, double>> points;
        bool atStart = false; // the last point is the starting balance: kept apart
        void add(const QDate& day, double v)
        {
            value += v;
            const bool merge = !points.empty() && points.back().first == day && !atStart;
            atStart = false;
            if (merge)
                points.back().second = value;
            else
                points.emplace_back(day, value);
        }
    };
    Acc store;
    std::map<QString, Acc> offices;
    QDate start = period.on ? period.from : QDate();
    for (const CardDoc& d : docs) {
        if (d.day.isValid() && !start.isValid())
            start = d.day;
        if (period.on && d.day.isValid() && d.day > period.to)
            break;
    }
    const auto startAt = [&](Acc& a) {
        if (a.points.empty() && start.isValid()) {
            a.points.emplace_back(start, a.value);
            a.atStart = true;
        }
    };
    for (const CardDoc& d : docs) {
        if (period.on && d.day.isValid() && d.day > period.to)
            break;
        const bool early = !d.day.isValid() || (period.on && d.day < period.from);
        if (d.kind != MoveKind::Receipt) {
            Acc& o = offices[d.party];
            if (early) {
                o.value += d.kolvo;
            } else {
                startAt(o);
                o.add(d.day, d.kolvo);
            }
        }
        if (early) {
            store.value += storeEffect(d);
        } else {
            startAt(store);
            store.add(d.day, storeEffect(d));
        }
    }
    const QDate end = period.on ? period.to : (store.points.empty() ? QDate() : store.points.back().first);
    std::vector<Curve> curves;
    auto finish = [&](const QString& name, Acc& a) {
        startAt(a);
        if (end.isValid() && (a.points.empty() || a.points.back().first < end))
            a.points.emplace_back(end, a.value);
        for (auto& p : a.points)
            p.second = round4(p.second);
        curves.push_back({name, std::move(a.points)});
    };
    finish(QStringLiteral("склад"), store);
    std::vector<QString> names;
    for (const auto& [name, acc] : offices)
        names.push_back(name);
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return db::compareText(a, b) < 0; });
    for (const QString& n : names)
        finish(n, offices[n]);
    return curves;
}

} // namespace reports

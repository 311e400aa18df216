#include "support/slips_fixture.h"

namespace slipsfix {

const QVector<Item> kItems = {
    {1, "A1", "стекло", 99},  // the documents give 10 + 4 - 5 = 9
    {2, "A2", "гвозди оцинкованные", -9.5},
    {3, "A3", "клей", 7},
    {4, "A4", "краска белая", 0}, // no documents
};

const QVector<Doc> kIssues = {
    {10, 1, "2024-03-01", 5, "ОФИС1", "РАСХОД", "З-7"},
    {11, 2, "2024-03-01", 2.5, "ОФИС1", "РАСХОД", "З-7"},
    {12, 9, "2024-03-01", 3, "ОФИС1", "РАСХОД", ""},
    {13, 1, "2024-03-01", -1.25, "ОФИС1", "ОТЧЕТ", ""},
    {14, 3, "2024-03-01", 4, "ОФИС1", nullptr, ""},
    {15, 2, "2024-03-01", 7, "ОФИС2", "РАСХОД", "З-8"},
    {16, 3, "2024-03-31", 1, "ОФИС1", "РАСХОД", "З-9"},
    // The same order on every issue of the day, and one item on two of its rows.
    {27, 1, "2024-03-31", 2, "ОФИС1", "РАСХОД", "З-9"},
    {28, 3, "2024-03-31", 0.5, "ОФИС1", "РАСХОД", "З-9"},
    {17, 2, "2024-03-31", -2, "ОФИС1", "ОТЧЕТ", ""},
    {18, 9, "2024-03-31", -3, "ОФИС1", "ОТЧЕТ", ""},
    // No office: stored as empty text by one writer, as NULL by another.
    {19, 3, "2024-03-15", 1, "", "РАСХОД", ""},
    {26, 1, "2024-03-15", 0.5, nullptr, "РАСХОД", ""},
};

const QVector<Doc> kReceipts = {
    {20, 1, "2024-03-01", 10, "ПОСТ1", nullptr, ""},
    {21, 2, "2024-03-01", 0.5, "ПОСТ1", nullptr, ""},
    {22, 9, "2024-03-01", 6, "ПОСТ1", nullptr, ""},
    {23, 3, "2024-03-01", 8, "ПОСТ2", nullptr, ""},
    {24, 1, "2024-03-31", 4, "ПОСТ1", nullptr, ""},
};

namespace {

QString text(const char* s) { return s ? QStringLiteral("'%1'").arg(QString::fromUtf8(s)) : QStringLiteral("NULL"); }

QString number(double v) { return QString::number(v, 'g', 17); }

} // namespace

QHash<QString, QStringList> fill()
{
    QHash<QString, QStringList> f;
    for (const Item& i : kItems)
        f[QStringLiteral("nomen")] << QStringLiteral(
                                          "INSERT INTO nomen (Id, Artikul, Name, Ostatok) VALUES (%1, %2, %3, %4)")
                                          .arg(i.id)
                                          .arg(text(i.artikul), text(i.name), number(i.ostatok));
    for (const Doc& d : kIssues)
        f[QStringLiteral("rashod")] << QStringLiteral(
                                           "INSERT INTO rashod (Id, Nomen_id, Typ, DayR, Kolvo, ZakazN, Office, "
                                           "Otchet) VALUES (%1, %2, 'шт', %3, %4, %5, %6, %7)")
                                           .arg(d.id)
                                           .arg(d.item)
                                           .arg(text(d.day), number(d.kolvo), text(d.order),
                                                text(d.party), text(d.otchet));
    for (const Doc& d : kReceipts)
        f[QStringLiteral("prihod")] << QStringLiteral(
                                           "INSERT INTO prihod (Id, Nomen_id, DayPR, Kolvo, Ot) VALUES (%1, %2, %3, %4, %5)")
                                           .arg(d.id)
                                           .arg(d.item)
                                           .arg(text(d.day), number(d.kolvo), text(d.party));
    return f;
}

const Item* itemOf(const Doc& d)
{
    for (const Item& i : kItems)
        if (i.id == d.item)
            return &i;
    return nullptr;
}

} // namespace slipsfix

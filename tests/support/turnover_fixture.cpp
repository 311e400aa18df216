#include "support/turnover_fixture.h"

namespace support {

namespace {

QString text(const QString& s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString iso(const QDate& d)
{
    return text(d.toString(Qt::ISODate));
}

} // namespace

TurnoverFixture turnoverFixture()
{
    TurnoverFixture f;
    const QString glass = QStringLiteral("стекло");
    f.items = {
        // Documents give 10.5 at the end of March and 110.5 in all: 99 is stored.
        {1, QStringLiteral("СТЕКЛО"), QStringLiteral("A-1"), QStringLiteral("Стекло оконное"),
         glass, 99},
        {2, QStringLiteral("ИНСТРУМЕНТ"), QStringLiteral("B-2"), QStringLiteral("Молоток, 500 г"),
         QStringLiteral("инструмент"), 5.25},
        {3, QStringLiteral("МАТЕРИАЛ"), QStringLiteral("C-3"), QStringLiteral("Клей"),
         QStringLiteral("материал"), std::nullopt},
        {4, QStringLiteral("СТЕКЛО"), QStringLiteral("A-4"), QStringLiteral("Зеркало"), glass, 4},
        // A name longer than its printed cell.
        {5, QStringLiteral("УПЛОТНИТЕЛИ"), QStringLiteral("D-5"),
         QStringLiteral("Уплотнитель дверной резиновый самоклеящийся, профиль D, чёрный, "
                        "бухта 10 м"),
         QStringLiteral("уплотнитель"), 7},
    };
    f.receipts = {
        {1, {2024, 2, 15}, 10}, {1, {2024, 3, 1}, 5},   {1, {2024, 3, 31}, 2.5},
        {1, {2024, 4, 1}, 100}, {2, {2024, 2, 29}, 3},  {2, {2024, 3, 10}, 4.25},
        {4, {2024, 1, 1}, 6},   {99, {2024, 3, 5}, 50}, {5, {2024, 3, 4}, 10},
    };
    const QString rashod = QStringLiteral("РАСХОД");
    const QString otchet = QStringLiteral("ОТЧЕТ");
    const QString buh = QStringLiteral("Бухгалтерия");
    const QString ceh = QStringLiteral("Цех");
    f.rashod = {
        {1, {2024, 2, 20}, 4, buh, rashod},
        {1, {2024, 2, 10}, -2, buh, otchet},
        {1, {2024, 3, 1}, 3, buh, rashod},
        {1, {2024, 3, 31}, -1, buh, otchet},
        {1, {2024, 3, 15}, 2, ceh, std::nullopt},
        {2, {2024, 3, 31}, 1.5, ceh, rashod},
        {2, {2024, 3, 31}, -0.5, ceh, otchet},
        {2, {2024, 4, 1}, 1, ceh, rashod},
        {4, {2024, 1, 2}, 2, QStringLiteral("Склад"), rashod},
        {99, {2024, 3, 6}, 10, ceh, rashod},
        // No office, written as NULL by one writer and as empty text by another.
        {5, {2024, 2, 28}, 1, QString(), rashod},
        {5, {2024, 3, 5}, 2, QString(), rashod},
        {5, {2024, 3, 20}, 1, QStringLiteral(""), rashod},
    };
    return f;
}

QHash<QString, QStringList> TurnoverFixture::fill() const
{
    QHash<QString, QStringList> out;
    for (const FxItem& i : items)
        out[QStringLiteral("nomen")]
            << QStringLiteral("INSERT INTO nomen (Id, Pg, Artikul, Name, Typ, Ostatok) VALUES (%1, "
                              "%2, %3, %4, %5, %6)")
                   .arg(i.id)
                   .arg(text(i.pg), text(i.artikul), text(i.name), text(i.typ),
                        i.ostatok ? QString::number(*i.ostatok) : QStringLiteral("NULL"));
    for (const FxReceipt& r : receipts)
        out[QStringLiteral("prihod")]
            << QStringLiteral(
                   "INSERT INTO prihod (Nomen_id, DayPR, Kolvo, Ot) VALUES (%1, %2, %3, 'пост')")
                   .arg(r.item)
                   .arg(iso(r.day))
                   .arg(r.kolvo);
    for (const FxRashod& r : rashod)
        out[QStringLiteral("rashod")]
            << QStringLiteral("INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, Office, Otchet) "
                              "VALUES (%1, 'шт', %2, "
                              "%3, %4, %5)")
                   .arg(r.item)
                   .arg(iso(r.day))
                   .arg(r.kolvo)
                   .arg(r.office.isNull() ? QStringLiteral("NULL") : text(r.office),
                        r.otchet ? text(*r.otchet) : QStringLiteral("NULL"));
    return out;
}

} // namespace support

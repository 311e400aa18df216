// The WHERE line of each list from its real spec, the boxes' texts, the windows'
// tail inputs and the date filter, without building a window.
#include "catalogue/nomen.h"
#include "issues/rashodniki5.h"
#include "lists/listwindow.h"
#include "receipts/prihodniki.h"

#include <QTest>

class TestWhere : public QObject {
    Q_OBJECT
private slots:
    void whereFromSpecAndTexts_data();
    void whereFromSpecAndTexts();
};

void TestWhere::whereFromSpecAndTexts_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("inputs"); // "name=text"
    QTest::addColumn<int>("dateMode");       // -1: the date filter is off
    QTest::addColumn<QDate>("date1");
    QTest::addColumn<QDate>("date2");
    QTest::addColumn<QString>("where");

    const QDate d1(2003, 8, 1), d2(2003, 8, 31), none;

    QTest::newRow("items, nothing typed")
        << "nomen" << QStringList{} << -1 << none << none << " where 1=1 ";
    QTest::newRow("items, every box in the statement's order, not the typing's")
        << "nomen" << QStringList{"Edit9=ТИП", "Edit7=ab", "Edit1=>10", "Edit11=<20", "Edit2=ОК",
                                  "Edit3=AB",  "Edit4=СТ", "Edit5=RU",  "Edit6=2",    "Edit8=<=5"}
        << -1 << none << none
        << " where 1=1  and  id >10 and  id <20 and Upper(Pg) like '%ОК%'"
           " and Upper(Artikul) like '%AB%' and Upper(name) like '%СТ%'"
           " and Upper(Strana) like '%RU%' and  Min_ost=2 and  ostatok <=5"
           " and notes like '%ab%' and Upper(Typ) like '%ТИП%'";
    QTest::newRow("items, time to order; no date filter to apply")
        << "nomen" << QStringList{"N_pokazat=показать"} << 0 << d1 << d2
        << " where 1=1  and coalesce(ostatok, 0) < min_ost ";
    QTest::newRow("items, no number, a quote inside the literal")
        << "nomen" << QStringList{"Edit1=<>5", "Edit6=1,5", "Edit3=O'K"} << -1 << none << none
        << " where 1=1  and Upper(Artikul) like '%O''K%'";

    QTest::newRow("receipts, nothing typed, dates set but the filter off")
        << "prihod" << QStringList{} << -1 << d1 << d2 << "  ";
    QTest::newRow("receipts, on a day") << "prihod" << QStringList{} << 0 << QDate(2003, 8, 15)
                                        << none << "   and dayPR = '15.8.2003'";
    QTest::newRow("receipts, from a day")
        << "prihod" << QStringList{} << 1 << d1 << d2 << "   and dayPR >='1.8.2003'";
    QTest::newRow("receipts, up to a day")
        << "prihod" << QStringList{} << 2 << d1 << d2 << "   and dayPR <='1.8.2003'";
    QTest::newRow("receipts, every box, a range, the hidden box adds nothing")
        << "prihod" << QStringList{"Edit7=Ср",   "Edit1=3",  "Edit2=AB",  "Edit3=СТ",
                                   "Edit4=-1.5", "Edit5=XX", "Edit6=ПОСТ"}
        << 3 << d1 << d2
        << "   and  id=3 and Upper(Artikul) like '%AB%' and Upper(name) like '%СТ%'"
           " and  kolvo=-1.5 and dayPR >='1.8.2003'  and dayPR <='31.8.2003' "
           " and Upper(ot) like '%ПОСТ%' and notes like '%Ср%'";

    QTest::newRow("issues, all kinds")
        << "rashod" << QStringList{"N_pokaz=показывать ВСЁ"} << -1 << none << none << "  ";
    QTest::newRow("issues, reports only, first in the line")
        << "rashod" << QStringList{"Edit9=спис", "N_pokaz=показывать только ОТЧЁТЫ"} << 2
        << QDate(2003, 8, 20) << none
        << "   and otchet='ОТЧЕТ' and dayR <='20.8.2003' and notes like '%спис%'";
    QTest::newRow("issues, issues only, every box")
        << "rashod"
        << QStringList{"N_pokaz=показывать только РАСХОД",
                       "Edit1=>=2",
                       "Edit2=A",
                       "Edit3=Б",
                       "Edit4=ШТ",
                       "Edit5=XX",
                       "Edit6=<0",
                       "Edit7=Z1",
                       "Edit8=ОФИС",
                       "Edit9=x"}
        << -1 << none << none
        << "   and otchet='РАСХОД' and  id >=2 and Upper(Artikul) like '%A%'"
           " and Upper(name) like '%Б%' and Upper(typ) like '%ШТ%' and  kolvo <0"
           " and Upper(ZakazN) like '%Z1%' and Upper(Office) like '%ОФИС%' and notes like '%x%'";
    QTest::newRow("issues, a kind the menu does not offer adds nothing")
        << "rashod" << QStringList{"N_pokaz=показывать только ОТЧЕТЫ"} << -1 << none << none
        << "  ";
}

void TestWhere::whereFromSpecAndTexts()
{
    QFETCH(QString, window);
    QFETCH(QStringList, inputs);
    QFETCH(int, dateMode);
    QFETCH(QDate, date1);
    QFETCH(QDate, date2);
    QFETCH(QString, where);

    const lists::ListSpec spec = window == QLatin1String("nomen")    ? TForm_nomen::listSpec()
                                 : window == QLatin1String("prihod") ? TForm_prihod::listSpec()
                                                                     : TForm_rashodniki::listSpec();
    QHash<QString, QString> texts;
    for (const QString& i : inputs)
        texts.insert(i.section(u'=', 0, 0), i.section(u'=', 1));
    lists::DateFilterState date;
    date.on = dateMode >= 0;
    date.mode = std::max(dateMode, 0);
    date.date1 = date1;
    date.date2 = date2;
    QCOMPARE(lists::buildWhere(spec, texts, date), where);
}

QTEST_GUILESS_MAIN(TestWhere)
#include "test_where.moc"

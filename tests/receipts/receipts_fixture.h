#pragma once
// The receipt tests' layer on the data directory: three items, and helpers to read
// the stock balances and to act inside the item picker.
#include "catalogue/nomen.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "store/tables.h"
#include "support/datadir.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

namespace rcpt {

// The one data directory with the three items the receipt tests start from.
class DataDir : public support::DataDir {
public:
    // Empties the tables and puts back the three items: closes every cursor and
    // query first; each opens again at its next use.
    QString reset()
    {
        QString err = exec(QStringLiteral("prihod"), {"DELETE FROM prihod"});
        if (err.isEmpty())
            err = exec(QStringLiteral("rashod"), {"DELETE FROM rashod"});
        if (err.isEmpty())
            err = exec(QStringLiteral("nomen"),
                       {"DELETE FROM nomen",
                        "INSERT INTO nomen (Id, Artikul, Name, Strana, Ostatok) VALUES "
                        "(1, 'A1', 'стекло', 'Россия', 10)",
                        "INSERT INTO nomen (Id, Artikul, Name, Strana) VALUES "
                        "(2, 'B2', 'краска', 'Китай')",
                        "INSERT INTO nomen (Id, Artikul, Name, Strana, Ostatok) VALUES "
                        "(3, 'C3', 'гвозди', 'Чехия', 2)"});
        QFile::remove(path("ot.txt"));
        return err;
    }
};

// The stock balance of an item as stored, as text: "" when empty, "gone" when the
// item is not in the table.
inline QString stock(qint64 id)
{
    db::Query q;
    q.setSql({QStringLiteral("select ostatok from nomen where id=%1").arg(id)});
    q.open();
    if (q.isEmpty())
        return QStringLiteral("gone");
    const QVariant v = q.value(0);
    return v.isNull() ? QString() : QString::number(v.toDouble(), 'g', 15);
}

inline int receiptCount()
{
    db::Query q;
    q.setSql({QStringLiteral("select count(*) from prihod")});
    q.open();
    return int(q.asInteger(q.fieldName(0)));
}

// One receipt, stored through the program's cursor; returns its id.
inline qint64 addReceipt(qint64 item, double qty, const QDate& day = QDate(2003, 8, 15),
                         const QString& ot = {})
{
    db::Table& t = store::prihodTable();
    t.open();
    t.append();
    t.setInteger(QStringLiteral("Nomen_id"), item);
    t.setDate(QStringLiteral("DayPR"), day);
    t.setFloat(QStringLiteral("Kolvo"), qty);
    t.setString(QStringLiteral("Ot"), ot);
    t.post();
    return t.asInteger(QStringLiteral("Id"));
}

// Deletes an item behind the windows' backs, as another command would.
inline void deleteItem(qint64 id)
{
    db::Table& t = store::nomenTable();
    t.open();
    QVERIFY(t.locate(id));
    t.deleteRecord();
}

// Makes the row with this article current in the item list's query.
inline bool selectArticle(TForm_nomen* w, const QString& artikul)
{
    db::Query* q = w->Query1;
    const int col = q->fieldIndex(QStringLiteral("Artikul"));
    for (int r = 0; r < q->recordCount(); ++r)
        if (q->textAt(r, col) == artikul)
            return q->moveTo(r);
    return false;
}

// Picker actions for test::ModalScript::on(Form_nomen, ...).
inline auto pick(const QString& artikul)
{
    return [artikul](TForm_nomen* w) {
        QVERIFY2(selectArticle(w, artikul), qPrintable(artikul));
        w->Button_ok->click();
    };
}
inline auto declinePicker()
{
    return [](TForm_nomen* w) { w->Button2->click(); };
}

} // namespace rcpt

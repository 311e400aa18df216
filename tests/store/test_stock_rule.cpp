// The stock rule as a table: for each document kind and action, by how much the
// item's balance moves, or that it does not move.
#include "store/stock_rule.h"

#include <QTest>

// QTest columns carry their values in QVariant, so addColumn and QFETCH need both enums known as
// metatypes.
Q_DECLARE_METATYPE(store::DocKind)
Q_DECLARE_METATYPE(store::DocAction)

namespace {

// Keeps an empty field apart from a zero: an invalid variant becomes nullopt, while QVariant(0.0)
// becomes an optional holding 0. Several rows below differ in nothing else.
std::optional<double> qty(const QVariant& v)
{
    if (!v.isValid())
        return std::nullopt;
    return v.toDouble();
}

} // namespace

class TestStockRule : public QObject {
    Q_OBJECT
private slots:
    void effects_data();
    void effects();
    void rashodKinds_data();
    void rashodKinds();
};

void TestStockRule::effects_data()
{
    using store::DocAction;
    using store::DocKind;
    QTest::addColumn<DocKind>("kind");
    QTest::addColumn<DocAction>("action");
    QTest::addColumn<QVariant>("oldQty"); // invalid: empty field (or none for an add)
    QTest::addColumn<QVariant>("newQty"); // invalid: empty field (or none for a delete)
    QTest::addColumn<QVariant>("move");   // invalid: the balance does not move
    const QVariant none;

    QTest::newRow("receipt add") << DocKind::Receipt << DocAction::Add << none << QVariant(5.0)
                                 << QVariant(5.0);
    // A move of 0 is not the same as no move: here the rule must return a value, and that value is
    // 0.
    QTest::newRow("receipt add of 0 still moves")
        << DocKind::Receipt << DocAction::Add << none << QVariant(0.0) << QVariant(0.0);
    // An edited receipt moves the balance by new minus old: 7 - 10 = -3, and in the next row 4 -
    // 2.5 = 1.5.
    QTest::newRow("receipt edit 10 to 7")
        << DocKind::Receipt << DocAction::Edit << QVariant(10.0) << QVariant(7.0) << QVariant(-3.0);
    QTest::newRow("receipt edit 2.5 to 4")
        << DocKind::Receipt << DocAction::Edit << QVariant(2.5) << QVariant(4.0) << QVariant(1.5);
    QTest::newRow("receipt edit unchanged")
        << DocKind::Receipt << DocAction::Edit << QVariant(7.0) << QVariant(7.0) << none;
    // For a receipt an empty old quantity counts as 0, so this edit changes nothing and yields no
    // move. The same edit of an issue, further down, does yield one.
    QTest::newRow("receipt edit empty to 0: unchanged")
        << DocKind::Receipt << DocAction::Edit << none << QVariant(0.0) << none;
    QTest::newRow("receipt delete")
        << DocKind::Receipt << DocAction::Delete << QVariant(5.0) << none << QVariant(-5.0);
    // Deleting always yields a move for a receipt, even when the empty quantity makes it 0.
    QTest::newRow("receipt delete of empty moves 0")
        << DocKind::Receipt << DocAction::Delete << none << none << QVariant(0.0);

    // Issues take from stock, so the signs turn round: adding 1.25 moves -1.25, and an edit moves
    // old minus new, 4 - 6 = -2.
    QTest::newRow("issue add") << DocKind::Issue << DocAction::Add << none << QVariant(1.25)
                               << QVariant(-1.25);
    QTest::newRow("issue add of 0 still moves")
        << DocKind::Issue << DocAction::Add << none << QVariant(0.0) << QVariant(0.0);
    QTest::newRow("issue edit 4 to 6")
        << DocKind::Issue << DocAction::Edit << QVariant(4.0) << QVariant(6.0) << QVariant(-2.0);
    QTest::newRow("issue edit 6 to 4")
        << DocKind::Issue << DocAction::Edit << QVariant(6.0) << QVariant(4.0) << QVariant(2.0);
    QTest::newRow("issue edit unchanged")
        << DocKind::Issue << DocAction::Edit << QVariant(6.0) << QVariant(6.0) << none;
    QTest::newRow("issue edit empty to empty")
        << DocKind::Issue << DocAction::Edit << none << none << none;
    // Unlike a receipt, an issue tells empty from 0 when it looks for a change: the edit counts as
    // one, though the amount moved is 0. Empty to empty, just above, is no change.
    QTest::newRow("issue edit empty to 0 moves 0")
        << DocKind::Issue << DocAction::Edit << none << QVariant(0.0) << QVariant(0.0);
    QTest::newRow("issue delete") << DocKind::Issue << DocAction::Delete << QVariant(3.0) << none
                                  << QVariant(3.0);

    // Reports leave the balance alone in all three actions, whatever their quantities.
    QTest::newRow("report add") << DocKind::Report << DocAction::Add << none << QVariant(-2.0)
                                << none;
    QTest::newRow("report edit") << DocKind::Report << DocAction::Edit << QVariant(-2.0)
                                 << QVariant(-3.0) << none;
    QTest::newRow("report delete")
        << DocKind::Report << DocAction::Delete << QVariant(-2.0) << none << none;

    // A row that is neither issue nor report is treated unevenly: editing it moves nothing, but
    // deleting it gives its quantity back, as deleting an issue does.
    QTest::newRow("other row edit")
        << DocKind::OtherRow << DocAction::Edit << QVariant(4.0) << QVariant(6.0) << none;
    QTest::newRow("other row delete")
        << DocKind::OtherRow << DocAction::Delete << QVariant(3.0) << none << QVariant(3.0);
}

void TestStockRule::effects()
{
    QFETCH(store::DocKind, kind);
    QFETCH(store::DocAction, action);
    QFETCH(QVariant, oldQty);
    QFETCH(QVariant, newQty);
    QFETCH(QVariant, move);

    const std::optional<double> got = store::StockEffect(kind, action, qty(oldQty), qty(newQty));
    // Presence is compared first, and QCOMPARE leaves the function on a mismatch. The amount below
    // is therefore read only when both sides hold one.
    QCOMPARE(got.has_value(), move.isValid());
    if (got)
        QCOMPARE(*got, move.toDouble());
}

void TestStockRule::rashodKinds_data()
{
    QTest::addColumn<QString>("otchet");
    QTest::addColumn<store::DocKind>("kind");
    QTest::newRow("issue") << QStringLiteral("РАСХОД") << store::DocKind::Issue;
    // A null string stands for a row whose kind was never filled in; it moves stock like a plain
    // issue.
    QTest::newRow("empty counts as issue") << QString() << store::DocKind::Issue;
    QTest::newRow("report") << QStringLiteral("ОТЧЕТ") << store::DocKind::Report;
    // The match is exact, with no case folding and no trimming, so this row and the next fall
    // through to OtherRow.
    QTest::newRow("lower case is neither") << QStringLiteral("отчет") << store::DocKind::OtherRow;
    QTest::newRow("trailing blank is neither")
        << QStringLiteral("РАСХОД ") << store::DocKind::OtherRow;
}

void TestStockRule::rashodKinds()
{
    QFETCH(QString, otchet);
    QFETCH(store::DocKind, kind);
    QCOMPARE(store::RashodKind(otchet), kind);
}

// No application object is created; the functions under test take plain values and need no event
// loop.
QTEST_APPLESS_MAIN(TestStockRule)
#include "test_stock_rule.moc"

// Hostile text pasted into every filter box of every list window: the list either
// filters by the text as typed (its rows are exactly those whose field matches it)
// or shows the failed statement; the table files never change.
#include "support/datadir.h"
#include "../support/dialog_script.h"

#include "app/startup.h"
#include "balances/office_bal.h"
#include "catalogue/nomen.h"
#include "issues/rashodniki5.h"
#include "lists/listwindow.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/listfile.h"
#include "receipts/prihodniki.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>

namespace {

QByteArray tableDigest(const QString& dir)
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (const QString& t : store::schema().tableNames()) {
        QFile f(QDir(dir).filePath(store::schema().fileName(t)));
        if (f.open(QIODevice::ReadOnly))
            h.addData(f.readAll());
    }
    return h.result();
}

// The rows a LIKE '%text%' keeps: % and _ are the statement's wildcards.
QRegularExpression likePattern(const QString& text, bool upper)
{
    QString re;
    for (QChar c : text) {
        if (c == QLatin1Char('%'))
            re += QStringLiteral(".*");
        else if (c == QLatin1Char('_'))
            re += QLatin1Char('.');
        else
            re += QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(re, upper ? QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::DotMatchesEverythingOption
                                        : QRegularExpression::DotMatchesEverythingOption);
}

// Pastes raw clipboard bytes (as another program might offer them) with Ctrl+V.
void paste(QLineEdit* box, const QByteArray& bytes)
{
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/plain;charset=utf-8"), bytes);
    mime->setText(QString::fromUtf8(bytes));
    QApplication::clipboard()->setMimeData(mime);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
}

} // namespace

class TestRobustFilters : public QObject {
    Q_OBJECT
    support::DataDir* data_ = nullptr;
private slots:
    void initTestCase()
    {
        SUPPORT_SKIP_WITHOUT_SERVER();
        const QString names[] = {
            QStringLiteral("O'Brien болт"), QStringLiteral("a--b"), QStringLiteral("x;y"),
            QStringLiteral("50% скидка"),   QStringLiteral("a_b"),  QStringLiteral("/* c */"),
            QStringLiteral("Гайка М8"),     QStringLiteral("ab"),   QStringLiteral("c:\\temp\\%")};
        QStringList nomen, prihod, rashod;
        int id = 0;
        for (const QString& n : names) {
            ++id;
            QString q = n;
            q.replace(QLatin1Char('\''), QStringLiteral("''"));
            nomen << QStringLiteral("INSERT INTO nomen (Artikul, Name, Strana, Min_ost, Ostatok, "
                                    "Notes, Typ, Pg) "
                                    "VALUES ('%1', '%1', '%1', 1, 2, '%1', '%1', '%1')")
                         .arg(q);
            prihod << QStringLiteral("INSERT INTO prihod (Nomen_id, DayPR, Kolvo, Ot, Notes) "
                                     "VALUES (%1, '2024-03-05', 2, '%2', '%2')")
                          .arg(id)
                          .arg(q.left(10));
            rashod << QStringLiteral("INSERT INTO rashod (Nomen_id, Typ, DayR, Kolvo, ZakazN, "
                                     "Office, Otchet, Notes) "
                                     "VALUES (%1, 'расход', '2024-03-06', 1, '%2', '%2', '', '%2')")
                          .arg(id)
                          .arg(q.left(10));
        }
        support::pinRussianLocale();
        data_ = new support::DataDir({{QStringLiteral("nomen"), nomen},
                                      {QStringLiteral("prihod"), prihod},
                                      {QStringLiteral("rashod"), rashod}});
        CreateForms();
        for (lists::ListMechanics* l :
             {Form_nomen->list(), Form_prihod->list(), Form_rashodniki->list()})
            QVERIFY(l->saveWidths());
    }
    void cleanupTestCase()
    {
        DestroyForms();
        db::Database::instance().closeAll();
        delete data_;
    }
    void listBoxes_data();
    void listBoxes();
    void officeBalanceBoxes_data() { listBoxes_data(); }
    void officeBalanceBoxes();
};

void TestRobustFilters::listBoxes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("matches"); // some row of the fixture holds the text
    QTest::newRow("quote") << QByteArray("O'Brien") << true;
    QTest::newRow("quote closes the literal") << QByteArray("' or 1=1 or '") << false;
    QTest::newRow("line comment") << QByteArray("a'--") << false;
    QTest::newRow("dashes") << QByteArray("--") << true;
    QTest::newRow("block comment") << QByteArray("'/* x */'") << false;
    QTest::newRow("comment text") << QByteArray("/* c */") << true;
    QTest::newRow("second statement") << QByteArray("x'; delete from nomen; --") << false;
    QTest::newRow("semicolon") << QByteArray("x;y") << true;
    QTest::newRow("drop") << QByteArray("'); drop table nomen; select ('") << false;
    QTest::newRow("percent") << QByteArray("%") << true;
    QTest::newRow("percent in text") << QByteArray("50%") << true;
    QTest::newRow("underscore") << QByteArray("a_b") << true;
    // A backslash escapes nothing, on either engine.
    QTest::newRow("backslash") << QByteArray("\\") << true;
    QTest::newRow("backslash percent") << QByteArray("\\%") << true;
    QTest::newRow("backslash underscore") << QByteArray("p\\_") << true;
    QTest::newRow("two backslashes") << QByteArray("\\\\") << false;
    QTest::newRow("long text") << QByteArray(10000, 'x') << false;
    QTest::newRow("long quotes") << QByteArray(10000, '\'') << false;
    QTest::newRow("control characters") << QByteArray("a\tb\x01\x1b[2J\rc") << false;
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe'\xc3\x28 \xed\xa0\x80") << false;
    QTest::newRow("NUL") << QByteArray("ab\0'; delete from nomen; --", 28) << false;
}

void TestRobustFilters::listBoxes()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, matches);
    const QByteArray before = tableDigest(QDir::currentPath());
    bool found = false;
    int shown = 0;
    for (ui::Form* w : std::initializer_list<ui::Form*>{Form_nomen, Form_prihod, Form_rashodniki}) {
        lists::ListMechanics* list = w == Form_nomen    ? Form_nomen->list()
                                     : w == Form_prihod ? Form_prihod->list()
                                                        : Form_rashodniki->list();
        for (const lists::BoxDef& def : list->spec().boxes) {
            if (def.hidden)
                continue;
            QLineEdit* box = list->box(QString::fromLatin1(def.name));
            const QString where =
                QStringLiteral("%1.%2").arg(w->objectName(), QString::fromLatin1(def.name));
            test::DialogScript dialogs;
            list->clearBoxes();
            QVERIFY2(list->refresh(), qPrintable(where));
            const int all = list->query()->recordCount();
            paste(box, text);
            const QString typed = box->text();
            QVERIFY2(!typed.isEmpty(), qPrintable(where));
            const bool ok = list->refresh();
            if (!ok) {
                ++shown;
                // Saving the widths of the emptied list keeps the saved ones (on a
                // server they are the user's settings, not a file).
                QVERIFY(list->saveWidths());
                QStringList widths;
                if (!support::onServer()) {
                    QVERIFY(ui::readListFile(list->spec().widthFile, &widths));
                    QVERIFY2(widths.size() > 1, qPrintable(where));
                }
                // A failure shows the statement itself.
                QVERIFY2(!dialogs.messages().isEmpty()
                             && dialogs.messages().last().contains(QStringLiteral("select"),
                                                                   Qt::CaseInsensitive),
                         qPrintable(where));
                continue;
            }
            QVERIFY2(dialogs.requests().isEmpty(), qPrintable(where + dialogs.report()));
            db::Query* q = list->query();
            const int col = q->fieldIndex(def.field.section(QLatin1Char('.'), -1));
            if (def.kind == lists::BoxKind::Number || typed.isEmpty() || col < 0) {
                // Text that is no number adds no condition.
                if (def.kind == lists::BoxKind::Number
                    && !typed.contains(QRegularExpression(QStringLiteral("\\d"))))
                    QCOMPARE(q->recordCount(), all);
                continue;
            }
            const QRegularExpression re = likePattern(typed, def.kind == lists::BoxKind::UpperLike);
            QVERIFY2(re.isValid(), qPrintable(where));
            int expected = 0;
            // The same list unfiltered, matched here by the text as typed.
            list->clearBoxes();
            QVERIFY(list->refresh());
            for (int r = 0; r < q->recordCount(); ++r)
                expected += q->valueAt(r, col).toString().contains(re) ? 1 : 0;
            box->setText(typed);
            QVERIFY(list->refresh());
            QVERIFY2(q->recordCount() == expected,
                     qPrintable(QStringLiteral("%1: %2 rows, %3 match")
                                    .arg(where)
                                    .arg(q->recordCount())
                                    .arg(expected)));
            for (int r = 0; r < q->recordCount(); ++r)
                QVERIFY2(q->valueAt(r, col).toString().contains(re), qPrintable(where));
            found = found || expected > 0;
        }
        list->clearBoxes();
    }
    if (shown)
        qInfo("%d statements shown as failed", shown);
    // The fixture holds rows with these very texts: a filter that lost its text
    // would find none.
    QCOMPARE(found, matches);
    QCOMPARE(tableDigest(QDir::currentPath()), before);
}

void TestRobustFilters::officeBalanceBoxes()
{
    QFETCH(QByteArray, text);
    const QByteArray before = tableDigest(QDir::currentPath());
    for (QLineEdit* box :
         {Form_office_bal->Edit1, Form_office_bal->Edit2, Form_office_bal->Edit3}) {
        test::DialogScript dialogs;
        paste(box, text); // each change refreshes the balances at once
        const bool ok = Form_office_bal->Query1->isActive();
        QVERIFY2(ok || (!dialogs.requests().isEmpty()), qPrintable(box->objectName()));
        if (!ok)
            QVERIFY2(dialogs.last().text.contains(QStringLiteral("select"), Qt::CaseInsensitive),
                     qPrintable(dialogs.last().text));
        box->clear();
    }
    QCOMPARE(tableDigest(QDir::currentPath()), before);
}

QTEST_MAIN(TestRobustFilters)
#include "test_robust_filters.moc"

// The dialog seam and its scripted answerer; real dialogs without a display.
#include "platform/ui/dialogs.h"
#include "support/dialog_script.h"

#include <QApplication>

using namespace ui::dlg;

// Each test that scripts its dialogs builds its own DialogScript, which answers the dialog
// functions in the user's place while it lives, and then compares both the returned values and
// what the script recorded. Queued answers must be set before the call that uses them. The last
// test needs the seam free again, so no script may outlive its test.
class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void recordsEveryRequest();
    void answersInOrder();
    void unexpectedQuestionsFailAndAnswerClosed_data();
    void unexpectedQuestionsFailAndAnswerClosed();
    void expectedTextMustMatch();
    void noSeamWithoutDisplayNeverBlocks();
};

void TestDialogs::recordsEveryRequest()
{
    test::DialogScript dialogs;
    // Only the question takes an answer from the queue. The two messages shown before it leave Yes
    // in place, or ask() would find nothing queued.
    dialogs.answer(Yes);
    showMessage(QStringLiteral("Нужно выбрать Офис!!"));
    showError(QStringLiteral("Не найдена таблица"));
    QCOMPARE(ask(QStringLiteral("удалить?"), Icon::Warning, Yes | No), int(Yes));

    QCOMPARE(dialogs.messages(), (QStringList{"Нужно выбрать Офис!!", "Не найдена таблица"}));
    QCOMPARE(dialogs.questions(), QStringList{"удалить?"});
    // Messages and questions share this one list in call order, so the question is at index 2
    // although questions() holds it alone.
    const auto& r = dialogs.requests();
    QCOMPARE(r.size(), 3);
    QCOMPARE(r[0].icon, Icon::None);
    QCOMPARE(r[1].icon, Icon::Error);
    QCOMPARE(r[2].kind, Kind::Question);
    QCOMPARE(r[2].icon, Icon::Warning);
    QCOMPARE(r[2].buttons, int(Yes | No));
    // ask() was given no title, so the one recorded here is supplied by default.
    QCOMPARE(r[2].title, QStringLiteral("Предупреждение"));
    VERIFY_DIALOGS(dialogs);
}

void TestDialogs::answersInOrder()
{
    test::DialogScript dialogs;
    // The queue order has to follow the calls below: Cancel goes to ask(), "12" to the first input
    // box, the cancelled input to the second, the path to openFileName() and the cancelled file to
    // existingDirectory().
    dialogs.answer(Cancel).input(QStringLiteral("12")).cancelInput().file(QStringLiteral("/x/a.xlsx"))
        .cancelFile();
    QCOMPARE(ask(QStringLiteral("q"), Icon::Question, Ok | Cancel), int(Cancel));
    QCOMPARE(inputBox(QStringLiteral("t"), QStringLiteral("сколько?"), QStringLiteral("1")),
             QStringLiteral("12"));
    QCOMPARE(inputBox(QStringLiteral("t"), QStringLiteral("сколько?"), QStringLiteral("1")),
             QStringLiteral("1")); // cancelled: the default
    QCOMPARE(openFileName(QStringLiteral("открыть")), QStringLiteral("/x/a.xlsx"));
    // A cancelled file answer also serves a directory request and gives an empty string, unlike
    // the input box, where a cancel cannot be told from accepting the default.
    QCOMPARE(existingDirectory(QStringLiteral("куда")), QString());
    QCOMPARE(dialogs.last().kind, Kind::Directory);
    VERIFY_DIALOGS(dialogs);
}

void TestDialogs::unexpectedQuestionsFailAndAnswerClosed_data()
{
    QTest::addColumn<int>("buttons");
    // Zero queues an input text and a positive value is itself the button to queue, so one column
    // covers all the cases.
    QTest::addColumn<int>("queued"); // -1: nothing queued, else a wrong-kind answer
    QTest::addColumn<int>("expected");
    QTest::newRow("ok/cancel, none queued") << int(Ok | Cancel) << -1 << int(Cancel);
    QTest::newRow("yes/no, none queued") << int(Yes | No) << -1 << int(No);
    QTest::newRow("input queued instead") << int(Ok | Cancel) << 0 << int(Cancel);
    QTest::newRow("button not offered") << int(Yes | No) << int(Ok) << int(No);
}

void TestDialogs::unexpectedQuestionsFailAndAnswerClosed()
{
    QFETCH(int, buttons);
    QFETCH(int, queued);
    QFETCH(int, expected);
    test::DialogScript dialogs;
    if (queued == 0)
        dialogs.input(QStringLiteral("x"));
    else if (queued > 0)
        dialogs.answer(queued);
    // A failure does not stop the call: ask() still returns the closing button among those
    // offered. With Yes | No and Ok queued, the result is No, not the Ok that was queued.
    QCOMPARE(ask(QStringLiteral("точно?"), Icon::Warning, buttons), expected);
    QCOMPARE(dialogs.failures().size(), 1);
    QVERIFY(!dialogs.ok());
    QVERIFY(dialogs.report().contains(QStringLiteral("точно?")));
}

void TestDialogs::expectedTextMustMatch()
{
    test::DialogScript dialogs;
    // Both calls below ask the same text, so the first answer matches and the second, which
    // expects another text, adds the single failure.
    dialogs.answer(Ok, QStringLiteral("удалить запись?")).answer(Ok, QStringLiteral("другой"));
    ask(QStringLiteral("удалить запись?"), Icon::Warning, Ok | Cancel);
    QVERIFY(dialogs.failures().isEmpty());
    ask(QStringLiteral("удалить запись?"), Icon::Warning, Ok | Cancel);
    QCOMPARE(dialogs.failures().size(), 1);
}

void TestDialogs::noSeamWithoutDisplayNeverBlocks()
{
    QVERIFY(!hasSeam());
    // On another platform plugin the test ends here, before a call that could open a real dialog
    // and wait for a user.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    showMessage(QStringLiteral("нет дисплея"));
    QCOMPARE(ask(QStringLiteral("q"), Icon::Warning, Ok | Cancel), int(Cancel));
    QCOMPARE(ask(QStringLiteral("q"), Icon::Warning, Yes | No), int(No));
    QCOMPARE(inputBox(QStringLiteral("t"), QStringLiteral("p"), QStringLiteral("d")),
             QStringLiteral("d"));
    QCOMPARE(saveFileName(QStringLiteral("сохранить")), QString());
}

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"

// A failure that a command lets out (an engine error out of a slot, a key handler
// or a timer) is shown by the general error handler; the window stays usable.
#include "platform/db/error.h"
#include "platform/ui/application.h"
#include "support/dialog_script.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <stdexcept>

namespace {

// A box whose Enter key fails as a lost connection would.
class FailingBox : public QLineEdit {
protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Return)
            throw db::Error(QStringLiteral("соединение с сервером потеряно"));
        QLineEdit::keyPressEvent(e);
    }
};

} // namespace

class TestApplication : public QObject {
    Q_OBJECT
private slots:
    void commandFailuresAreShownAndTheWindowGoesOn();
};

void TestApplication::commandFailuresAreShownAndTheWindowGoesOn()
{
    QWidget w;
    auto* layout = new QVBoxLayout(&w);
    auto* button = new QPushButton(QStringLiteral("добавить"));
    auto* box = new FailingBox;
    layout->addWidget(button);
    layout->addWidget(box);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] {
        ++clicks;
        throw db::Error(QStringLiteral("сервер «s», база «b»: нет соединения"));
    });
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    test::DialogScript dialogs;
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    box->setFocus();
    QTest::keyClicks(box, "ok");
    QTest::keyClick(box, Qt::Key_Return);
    bool timerRan = false;
    QTimer::singleShot(0, [&] {
        timerRan = true;
        throw std::runtime_error("out of memory");
    });
    QTRY_VERIFY(timerRan);
    QCOMPARE(clicks, 2);
    QCOMPARE(box->text(), QStringLiteral("ok"));
    QCOMPARE(dialogs.messages(),
             (QStringList{QStringLiteral("сервер «s», база «b»: нет соединения"),
                          QStringLiteral("сервер «s», база «b»: нет соединения"),
                          QStringLiteral("соединение с сервером потеряно"),
                          QStringLiteral("out of memory")}));
}

int main(int argc, char** argv)
{
    ui::Application app(argc, argv);
    TestApplication t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_application.moc"

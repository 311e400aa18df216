// The directory picker driven by the keyboard: Enter on a folder of the list moves
// into it and does nothing else, even after "создать директорию" was pressed (a
// dialog's Enter would otherwise press that button again and make a stray folder);
// Enter in the name box presses no button either.
#include "backup/select_dir.h"
#include "platform/db/database.h"
#include "support/dialog_script.h"
#include "support/keys.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class TestSelectDir : public QObject {
    Q_OBJECT
private slots:
    void enterInTheListOnlyMovesIntoTheFolder();
};

void TestSelectDir::enterInTheListOnlyMovesIntoTheFolder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QDir work(tmp.path());
    db::Database::instance().setDirectory(work.path());
    test::DialogScript dialogs;
    TForm_select_dir picker;
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QCOMPARE(picker.Label2->text(), work.path());

    picker.Edit1->setText(QStringLiteral("копия"));
    QTest::mouseClick(picker.Button1, Qt::LeftButton);
    QVERIFY(QFileInfo(work.filePath(QStringLiteral("копия"))).isDir());
    picker.Edit1->clear();
    picker.Edit1->setFocus(Qt::MouseFocusReason);
    test::typeText(picker.Edit1, QStringLiteral("лишняя"));

    QListWidget* list = picker.DirectoryListBox1;
    QListWidgetItem* item = list->findItems(QStringLiteral("копия"), Qt::MatchEndsWith).value(0);
    QVERIFY(item);
    list->setFocus(Qt::MouseFocusReason);
    list->setCurrentItem(item);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(picker.Label2->text(), work.filePath(QStringLiteral("копия")));
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("лишняя"))));
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("копия/лишняя"))));
    QVERIFY(picker.isVisible());

    // Enter in the name box presses no button: nothing is made, the picker stays.
    picker.Edit1->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(picker.Edit1, Qt::Key_Return);
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("копия/лишняя"))));
    QVERIFY(picker.isVisible());
    VERIFY_DIALOGS(dialogs);
    picker.hide();
}

QTEST_MAIN(TestSelectDir)
#include "test_select_dir.moc"

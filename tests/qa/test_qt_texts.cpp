// Qt's own texts that the storekeeper meets in the program's dialogs are Russian:
// the standard buttons and the type column of the open and save dialogs.
#include "platform/ui/locale.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class TestQtTexts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(ui::installQtTranslations(*qApp)); }
    void fileDialogTypeColumn();
    void standardButtons();
};

void TestQtTexts::fileDialogTypeColumn()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFileIconProvider icons;
    QCOMPARE(icons.type(QFileInfo(dir.path())), QStringLiteral("Папка"));
    // The dialog's own model asks the same provider for its "Тип" column.
    QFileSystemModel model;
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Тип"));
}

void TestQtTexts::standardButtons()
{
    QDialogButtonBox box(QDialogButtonBox::Save | QDialogButtonBox::Cancel
                         | QDialogButtonBox::Open);
    QCOMPARE(box.button(QDialogButtonBox::Save)->text().remove(QLatin1Char('&')),
             QStringLiteral("Сохранить"));
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    QCOMPARE(box.button(QDialogButtonBox::Open)->text().remove(QLatin1Char('&')),
             QStringLiteral("Открыть"));
}

QTEST_MAIN(TestQtTexts)
#include "test_qt_texts.moc"

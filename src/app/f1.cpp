#include "app/f1.h"

#include "backup/packerp.h"
#include "balances/office_bal.h"
#include "catalogue/nomen.h"
#include "issues/rashodniki5.h"
#include "platform/db/database.h"
#include "platform/db/error.h"
#include "platform/db/operations.h"
#include "platform/ui/dialogs.h"
#include "receipts/prihodniki.h"
#include "app/Unit_about.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QUrl>

TForm1* Form1 = nullptr;

namespace {

QLabel* whiteLabel(QWidget* parent, const char* name, const QString& text, int pixelSize,
                   bool bold, const QRect& geometry)
{
    auto* l = ui::named(new QLabel(text, parent), name, text);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
    l->setGeometry(geometry);
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption,
                    const QString& description, const QRect& geometry)
{
    auto* b = ui::named(new QPushButton(caption, parent), name, caption);
    b->setAccessibleDescription(description);
    b->setGeometry(geometry);
    return b;
}

QString docsDirectory()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QLatin1String("/" MERVANO_DOC_FROM_BIN));
}

} // namespace

TForm1::TForm1(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("склад"));
    resize(596, 298);

    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0, 128, 128)); // teal
    setPalette(pal);

    const QString l2 = QStringLiteral("<- по которой ведём учёт");
    const QString l3 = QStringLiteral("<- регистрация поступлений на главный склад");
    const QString l4 = QStringLiteral("<- выдача ТМЦ отделам и снятие ТМЦ с баланса отделов");
    const QString l5 = QStringLiteral("<- отчёт по  отделам");
    const QString l6 = QStringLiteral("<- или резервное копирование ");

    Button1 = button(this, "Button1", QStringLiteral("номенклатура..."), l2, {6, 16, 146, 25});
    Button2 = button(this, "Button2", QStringLiteral("приходники..."), l3, {6, 48, 146, 25});
    Button3 = button(this, "Button3", QStringLiteral("расходники и ОТЧЁТЫ"), l4, {6, 80, 146, 25});
    Button5 = button(this, "Button5", QStringLiteral("Баланс отделов"), l5, {6, 112, 146, 25});
    Button_arhiv = button(this, "Button_arhiv", QStringLiteral("архивация и востан-е"), l6,
                          {6, 160, 146, 25});
    Button4 = button(this, "Button4", QStringLiteral("о программе..."), {}, {464, 160, 113, 25});

    Label2 = whiteLabel(this, "Label2", l2, 13, true, {155, 20, 440, 17});
    Label3 = whiteLabel(this, "Label3", l3, 13, true, {155, 52, 440, 17});
    Label4 = whiteLabel(this, "Label4", l4, 13, true, {155, 84, 440, 17});
    Label5 = whiteLabel(this, "Label5", l5, 13, true, {155, 116, 440, 17});
    Label6 = whiteLabel(this, "Label6", l6, 13, true, {155, 164, 290, 17});

    Label1 = whiteLabel(this, "Label1", QStringLiteral("версия от 28,08,03 (1)"), 11, false,
                        {6, 208, 300, 14});
    Label7 = whiteLabel(this, "Label7", QStringLiteral("директория запуска программы:"), 11,
                        false, {6, 232, 300, 14});
    Label_start_dir = whiteLabel(this, "Label_start_dir", QString(), 11, false,
                                 {6, 250, 584, 14});

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button_arhiv);
    setTabOrder(Button_arhiv, Button5);
    setTabOrder(Button5, Button4);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button_arhiv, &QPushButton::clicked, this, &TForm1::Button_arhivClick);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);

    A_guide = new QAction(this);
    A_guide->setObjectName(QStringLiteral("A_guide"));
    A_guide->setShortcut(Qt::Key_F1);
    addAction(A_guide);
    connect(A_guide, &QAction::triggered, this, &TForm1::A_guideExecute);

    FormCreate();
}

void TForm1::FormCreate()
{
    // Read once: the label keeps the start directory for the whole run.
    showWhereDataAre();
}

void TForm1::showWhereDataAre()
{
    const db::DataPlace here = db::ops().dataPlace(true);
    QString place;
    if (here.kind == db::DataPlace::Kind::Server) {
        // On a server the folder the program works in holds none of the firm's data;
        // without a connection the first list's query says why, and start-up ends there.
        if (here.server.isEmpty())
            return;
        Label7->setText(QStringLiteral("база данных на сервере:"));
        place = QStringLiteral("%1, пользователь «%2»").arg(here.server, here.user);
    } else {
        Label7->setText(QStringLiteral("директория запуска программы:"));
        place = QDir::toNativeSeparators(QDir::currentPath());
    }
    Label_start_dir->setText(place);
    Label_start_dir->setAccessibleName(place);
}

void TForm1::Button1Click()
{
    Form_nomen->Label_P->setText(QStringLiteral("edit"));
    Form_nomen->showModal();
}

void TForm1::Button2Click()
{
    Form_prihod->N_updateClick();
    Form_prihod->showModal();
}

void TForm1::Button3Click()
{
    Form_rashodniki->N_updateClick();
    Form_rashodniki->showModal();
}

void TForm1::Button5Click() { Form_office_bal->showModeless(); }

void TForm1::Button_arhivClick()
{
    // Every cursor and query lets go of its table file, so that the backup window
    // can pack, archive and replace the files; each reopens at its next use.
    db::Database::instance().closeAll();
    Form_packer->showModal();
    // A restore on a server may have switched this copy to the restored database.
    const db::DataPlace here = db::ops().dataPlace(false);
    if (here.kind == db::DataPlace::Kind::Server && !here.server.isEmpty())
        showWhereDataAre();
}

void TForm1::Button4Click() { Form_about->showModal(); }

void TForm1::A_guideExecute()
{
    const QString guide = GuideFile();
    if (guide.isEmpty()) {
        ui::dlg::showMessage(QStringLiteral("Руководство пользователя не найдено: нет файла %1")
                                 .arg(QDir(docsDirectory()).filePath(QStringLiteral("guide.html"))));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(guide)))
        ui::dlg::showMessage(
            QStringLiteral("Не удалось открыть руководство %1: нет программы для просмотра.")
                .arg(guide));
}

QString GuideFile()
{
    const QDir docs(docsDirectory());
    for (const char* name : {"guide.html", "guide.md"}) {
        const QFileInfo f(docs.filePath(QString::fromLatin1(name)));
        if (f.isFile())
            return f.canonicalFilePath();
    }
    return {};
}

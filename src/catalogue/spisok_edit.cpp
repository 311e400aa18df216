#include "catalogue/spisok_edit.h"

#include "platform/db/dialect.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/listfile.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

TForm_spisok_edit* Form_spisok_edit = nullptr;

TForm_spisok_edit::TForm_spisok_edit(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_spisok_edit"));
    setWindowTitle(QStringLiteral("редактор списка"));
    // Only a close box, which acts as "отмена". Asking for no buttons at all is not
    // enough: window managers that ignore the hint still draw them, and a close box
    // that did nothing would leave the storekeeper stuck.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    resize(372, 278);

    Memo1 = ui::named(new QPlainTextEdit(this), "Memo1", QStringLiteral("список"));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setTabChangesFocus(true); // Tab leaves a memo, as in the original forms

    auto* panel = ui::named(new QFrame(this), "Panel1", QStringLiteral("кнопки"));
    panel->setFixedHeight(41);
    Label_modal = ui::named(new QLabel(panel), "Label_modal", QStringLiteral("результат"));
    Label_modal->setGeometry(8, 12, 40, 17);
    Button1 = ui::named(new QPushButton(QStringLiteral("записать"), panel), "Button1",
                        QStringLiteral("записать"));
    Button2 = ui::named(new QPushButton(QStringLiteral("отмена"), panel), "Button2",
                        QStringLiteral("отмена"));
    Button3 = ui::named(new QPushButton(QStringLiteral("Сортировка"), panel), "Button3",
                        QStringLiteral("Сортировка"));
    Button1->setGeometry(56, 8, 89, 25);
    Button2->setGeometry(152, 8, 89, 25);
    Button3->setGeometry(272, 8, 89, 25);
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);
    Button3->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Memo1);
    layout->addWidget(panel);

    connect(Button1, &QPushButton::clicked, this, &TForm_spisok_edit::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm_spisok_edit::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm_spisok_edit::Button3Click);
}

QStringList TForm_spisok_edit::lines() const
{
    const QString text = Memo1->toPlainText();
    // Splitting an empty text would give one empty string, and the file would get one empty line
    // instead of none.
    if (text.isEmpty())
        return {};
    QStringList out = text.split(QLatin1Char('\n'));
    // The text "a\n\n" splits into "a", "" and ""; dropping the last leaves "a" and the one real
    // empty line.
    if (out.size() > 1 && out.last().isEmpty())
        out.removeLast(); // the break that ends the last line
    return out;
}

void TForm_spisok_edit::setLines(const QStringList& lines)
{
    // Each line ends with its break, so lines() gives back exactly these lines,
    // empty ones at the end included.
    QString text;
    for (const QString& l : lines)
        text += l + QLatin1Char('\n');
    Memo1->setPlainText(text);
}

void TForm_spisok_edit::formShow()
{
    Label_modal->clear();
    Memo1->setFocus();
}

void TForm_spisok_edit::Button1Click()
{
    // A character the list's code page lacks would come back as '?' and be offered
    // so: the list is not written, and the character is shown where it stands.
    const QStringList text = lines();
    qsizetype line = 0, at = 0;
    if (const QString why = ui::cp1251Problem(text, &line, &at); !why.isEmpty()) {
        const int start = Memo1->document()->findBlockByNumber(int(line)).position() + int(at);
        QTextCursor c(Memo1->document());
        c.setPosition(start);
        c.setPosition(start + (text.at(line).at(at).isHighSurrogate() ? 2 : 1),
                      QTextCursor::KeepAnchor);
        Memo1->setTextCursor(c);
        Memo1->setFocus();
        ui::dlg::showError(QStringLiteral("Список не записан и остался прежним:\n%1.\n"
                                          "Замените или удалите этот символ.")
                               .arg(why));
        return;
    }
    Label_modal->setText(QStringLiteral("OK"));
    accept();
}

void TForm_spisok_edit::Button2Click()
{
    reject();
}

void TForm_spisok_edit::Button3Click()
{
    setLines(catalogue::SortListLines(lines()));
}

namespace catalogue {

QStringList SortListLines(const QStringList& lines)
{
    // The grids' order, so that a list reads the same in its editor and in a list window.
    QStringList out = lines;
    std::stable_sort(out.begin(), out.end(),
                     [](const QString& a, const QString& b) { return db::compareText(a, b) < 0; });
    return out;
}

void EditListFile(const QString& fileName, QComboBox* combo)
{
    TForm_spisok_edit* f = Form_spisok_edit;
    if (!f)
        return;
    QStringList lines;
    if (ui::readFirmList(fileName, &lines))
        f->setLines(lines); // a missing file keeps what the memo showed last
    f->showModal();
    if (f->Label_modal->text() != QLatin1String("OK"))
        return;
    QString error;
    if (!ui::writeFirmList(fileName, f->lines(), &error)) {
        ui::dlg::showError(
            QStringLiteral("Не удалось записать список \"%1\":\n%2").arg(fileName, error));
        return;
    }
    // Reads the file back, so that the combo box offers what was really stored; without a combo
    // box the work ends here, with the list saved.
    if (!combo || !ui::readFirmList(fileName, &lines))
        return;
    if (auto* db = qobject_cast<ui::DBComboBox*>(combo)) {
        db->setSuggestions(lines);
        return;
    }
    // Clearing and refilling a plain combo box changes its text, so the text is put aside first
    // and restored last.
    const QString text = combo->currentText();
    combo->clear();
    combo->addItems(lines);
    combo->setEditText(text);
}

} // namespace catalogue

/*
 * Builds the about window once in its constructor: a grey read-only memo with a fixed Russian text
 * above a single button that closes the window. Positions are fixed pixels inside the 521 by 249
 * size set first, so longer text scrolls in the memo instead of growing the window.
 */
#include "app/Unit_about.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

TForm_about* Form_about = nullptr;

TForm_about::TForm_about(QWidget* parent) : ui::Form(parent)
{
    setObjectName(QStringLiteral("Form_about"));
    setWindowTitle(QStringLiteral("О программе!"));
    resize(521, 249);

    Memo1 = ui::named(new QPlainTextEdit(this), "Memo1", QStringLiteral("О программе!"));
    Memo1->setGeometry(8, 8, 505, 193);
    Memo1->setReadOnly(true);
    Memo1->setTabChangesFocus(true); // Tab leaves a memo, as in the original forms
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QPalette p = Memo1->palette();
    p.setColor(QPalette::Base, QColor(192, 192, 192)); // grey, as a read-only note
    Memo1->setPalette(p);
    const QStringList lines = {
        QStringLiteral("Здравствуйте!"),
        QStringLiteral("Эта программа предназначена для учета "),
        QStringLiteral("движений товаров (материалов)  от поставщиков на главный склад"),
        QStringLiteral(" ( увеличивает кол. товара )"),
        QStringLiteral("и от главного склада к офисам"),
        QStringLiteral(" ( уменьшает кол. товара на складе и увеличиват на балансе ОФИСА)."),
        QStringLiteral("Документ ОТЧЕТ нужен для снятия товаров или материалов с баланса "),
        QStringLiteral("офиса."),
        QString(),
        QStringLiteral("Удачного Бизнеса!"),
    };
    // One list entry becomes one line; the empty QString gives the blank line before the farewell.
    // Longer entries still wrap at the memo's width.
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));

    Button1 = ui::named(new QPushButton(QStringLiteral("ОК"), this), "Button1",
                        QStringLiteral("ОК"));
    Button1->setGeometry(223, 212, 75, 25);
    // The default button takes Enter, so the keyboard can close the window too.
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TForm_about::Button1Click);
}

void TForm_about::Button1Click() { close(); }

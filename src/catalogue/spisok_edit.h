#pragma once
#include "platform/ui/form.h"

#include <QStringList>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The editor of a suggestion list file: the file's lines as free text, sorted on
// request, written back by "записать". Its close box acts as "отмена".
class TForm_spisok_edit : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_spisok_edit(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1;
    QLabel* Label_modal;  // "OK" after "записать", empty otherwise
    QPushButton* Button1; // записать
    QPushButton* Button2; // отмена
    QPushButton* Button3; // Сортировка

    // The memo's lines; a line break after the last line adds no empty line.
    QStringList lines() const;
    void setLines(const QStringList& lines);

    void Button1Click();
    void Button2Click();
    void Button3Click();

protected:
    void formShow() override;
};

extern TForm_spisok_edit* Form_spisok_edit;

namespace catalogue {

// Lets the user edit the list file (a bare name: the working directory) and, when it
// was saved, reloads the combo box's suggestions from it; the combo box's text stays.
// A file that cannot be written is reported and the combo box is left alone.
void EditListFile(const QString& fileName, QComboBox* combo);

// Sorts lines in the program's one text order, the grids' (letter case ignored, Ё as
// Е, signs, digits, Latin, then Cyrillic); empty lines first.
QStringList SortListLines(const QStringList& lines);

} // namespace catalogue

#pragma once
#include "lists/document_editor.h"
#include "platform/ui/dbcontrols.h"

class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The editor of one issue or report. It never chooses its record: the issue list
// appends to or locates in Table1, shows the editor modally, then reads the result
// mark and the record. An issue's quantity is typed into DBEdit5 (bound to Kolvo);
// a report's into Edit_kol, which shows and takes Kolvo with its sign turned back.
// Table1 is the one writable cursor on rashod (store::rashodTable()).
class TForm_rashod_edit : public lists::DocumentEditor {
    Q_OBJECT
public:
    explicit TForm_rashod_edit(QWidget* parent = nullptr);

    QGroupBox* GroupBox1;        // "номенклатура"
    QLabel* Label9;              // article
    QLabel* Label10;             // name
    QLabel* Label11;             // maker country
    ui::DBEdit* DBEdit6;         // order number
    QDateEdit* DateTimePicker1;  // not bound: keeps the date it last showed
    ui::DBComboBox* DBComboBox1; // type, suggestions from "typ.txt"
    QPushButton* Button4;        // edits "typ.txt"
    QPushButton* Button_select_nomen;
    ui::DBEdit* DBEdit5;         // an issue's quantity
    QLineEdit* Edit_kol;         // a report's quantity, sign turned back
    // Beside an issue's quantity: the item's stock balance in the main store, red
    // when storing the issue would take the balance below zero (nothing is refused).
    QLabel* Label_ostatok;
    ui::DBComboBox* DBComboBox2; // office, from "offices.txt"
    QPushButton* Button3;        // edits "offices.txt"
    ui::DBText* DBText1;         // "РАСХОД" or "ОТЧЕТ"
    ui::DBMemo* DBMemo1;         // notes
    QPushButton* Button_zapisat;
    QPushButton* Button_cancel;

    // Handlers.
    void Table1AfterScroll();
    void Button_select_nomenClick();
    void Button_zapisatClick();
    void Button_cancelClick();
    void Button3Click();
    void Button4Click();
    void DateTimePicker1Change();
    void DBEdit6Enter();
    void Edit_kolExit();

protected:
    void formShow() override; // FormShow
    void formClose() override;
    // The stock rule takes the kind its otchet names.
    store::DocKind docKind() const override;
    bool readyToSave() override;
    void storeSaved() override;
    bool closeOtherwise() override; // FormClose: the question "запись изменена!..."
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void lookUpItem();
    QWidget* quantityBox() const; // the quantity box shown for this record
    bool keyDown(QObject* box, int key);
    void showStock();
    void startEdit();

    bool hiding_ = false; // focus changes while the window goes away are not the user's
    // The item's balance as read at showing or at the item choice (empty counts as 0),
    // and what the stored issue has already taken off it.
    QVariant stock_;
    bool stockKnown_ = false;
    double taken_ = 0;
};

extern TForm_rashod_edit* Form_rashod_edit;

#pragma once
#include "platform/ui/form.h"

#include <QString>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QMenuBar;
class QWidget;
namespace db {
class Query;
}
namespace ui {
class DBGrid;
}

// Office balances: what every office holds of each item, summed from the issues
// and reports. Shown beside the main window, not modally; every showing refreshes.
class TForm_office_bal : public ui::Form {
    Q_OBJECT
public:
    explicit TForm_office_bal(QWidget* parent = nullptr);

    // The column-width file, in the working directory.
    static QString widthFileName() { return QStringLiteral("office_balans.ini"); }

    db::Query* Query1; // the balances, shown by DBGrid1
    db::Query* Query2; // the document types, at creation

    QMenuBar* MainMenu1;
    QMenu* N1;             // "таблица"
    QAction* N_update;     // "обновить", F5
    QAction* Excell1;      // "печать в Excell", Ctrl+P (the export connects to it)
    QAction* N_save_width; // "запомнить ширину колонок", F2
    QAction* N_show_nul;   // "показывать нули", checked at start

    QWidget* Panel1;
    QCheckBox* CheckBox1; // use the type condition
    QComboBox* ComboBox2; // operator of the type condition: "=" or "<>"
    QComboBox* ComboBox1; // document type of the condition
    QLineEdit* Edit1;     // office filter
    QLineEdit* Edit2;     // article filter
    QLineEdit* Edit3;     // name filter
    ui::DBGrid* DBGrid1;

    // The statement of the balances query as the boxes and switches stand now.
    QStringList BuildSql() const;
    // The same rows and order read from the kept office balance, as the engine
    // runs it; empty when the balance is not there (the statement itself runs).
    QString KeptSql() const;

public slots:
    void N_updateClick();
    // Another copy changed documents or items: the balances are summed again.
    void otherCopyChanged(const QStringList& tables);
    void N_save_widthClick();
    void N_show_nulClick();
    void CheckBox1Click();
    void Edit1Change();
    void ComboBox1Change();

protected:
    void formShow() override;

private:
    void FormCreate();
    void ApplyColumnWidths();
    void PlaceFilterBoxes();
    void FitWidthToColumns();
    QString widthFilePath() const;

    bool fitted_ = false;
};

extern TForm_office_bal* Form_office_bal;

#pragma once
// The document commands of the issue and report list: adding issues, adding
// reports, editing and deleting, each with its stock effect. They drive the
// editor's cursor (Form_rashod_edit->Table1) and show the editor modally; the list
// window's menu items and grid call them.
//
// A document counts as stored when the editor reports "OK" (its save button) or when
// the user stored it through the editor's close question; both move the stock of an
// issue alike. Only "OK" leads on to the repeat question of the add commands.
#include <QtGlobal>

class TForm_rashodniki;

namespace issues {

// "добавить РАСХОД": a new issue dated today, then further issues with the same
// office, order number, date, type and kind while the user answers OK.
void AddIssues(TForm_rashodniki* list);
// "добавить Отчёт": the same for reports, which never move a stock balance.
void AddReports(TForm_rashodniki* list);
// "поправить": the list's current document in the editor, its item locked.
void EditDocument(TForm_rashodniki* list);
// "удалить": the list's current document; asks first when `ask` (the check mark
// of "Спрашивать перед удалением").
void DeleteDocument(TForm_rashodniki* list, bool ask);

// Makes the list row with this document id current; false when it is not listed.
bool SeekDocument(TForm_rashodniki* list, qint64 id, int hintRow = -1);

} // namespace issues

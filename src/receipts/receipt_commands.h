#pragma once
// The receipt list's document commands. Every change to a receipt goes through the
// receipt editor's cursor and is followed by the matching move of the item's stock
// balance, so that a balance is always the receipts minus the issues of its item.
class TForm_prihod;

// "добавить": a new receipt dated today, then further ones with the same supplier
// and date while the user answers OK to the repeat question.
void AddReceipts(TForm_prihod& list);
// "поправить" and the grid's double click: the current receipt, with its item locked.
void EditReceipt(TForm_prihod& list);
// "удалить": the current receipt, asking first while "Спрашивать перед удалением"
// is checked.
void DeleteReceipt(TForm_prihod& list);

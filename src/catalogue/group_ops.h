#pragma once
// Commands of the item list that act on every listed item at once, and the marks
// that form a range of item numbers in the two id filter boxes. The list is the item
// list's query as the window shows it; `refresh` is the window's list refresh.
#include <QString>

#include <functional>

class QLineEdit;
class QWidget;
namespace db {
class Query;
}

namespace catalogue {

// "расставить категории...": asks, then writes the typed category into every listed
// item and refreshes.
void GroupSetCategory(db::Query& list, const std::function<void()>& refresh);
// "расставить мин остатки...": asks, reads a number in the user's locale (asking
// again after a non-number, "стр" leaves), writes it into every listed item and
// refreshes.
void GroupSetMinStock(db::Query& list, const std::function<void()>& refresh);
// "пересчитать остатки ...": the stock recount over the listed items, with its
// progress in the caption of `window`: "обрабатываю id=" and the item, with the
// pending events processed first, for the first item, the item after a message,
// the last item done, and otherwise at most every RecountProgressMs milliseconds.
void GroupRecountStock(db::Query& list, QWidget* window, const std::function<void()>& refresh);
// 50 by default; 0 shows every item.
extern int RecountProgressMs;

// "установить начало отбора" (F10): ">=" and the current row's id into Edit1.
void GroupMarkStart(db::Query& list, QLineEdit* edit1);
// "установить конец отбора" (F11): "<=" and the current row's id into Edit11.
void GroupMarkEnd(db::Query& list, QLineEdit* edit11);
// "дальше" (F8): empties Edit11 and starts the next range at the last listed row.
// The boxes change through setText, so their change handlers start the delayed
// refresh; nothing here refreshes.
void GroupNextRange(db::Query& list, QLineEdit* edit1, QLineEdit* edit11);

// The message of a rejected minimum stock.
QString BadNumberMessage(const QString& answer);

} // namespace catalogue

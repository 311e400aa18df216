#pragma once
// The change history: every insert, change and deletion of the firm's tables noted
// by the engine's triggers in the same transaction, with when, who and which command.
#include "platform/db/schema.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace db {

// The history's table: Moment ("ГГГГ-ММ-ДД чч:мм:сс"), Who, Command, Tbl and Row_id
// (the row written), Kind (below), and for a change one row per changed field
// (Field, Old_value, New_value as text); a deletion has a row per field with its
// last value in Old_value, an insertion one row without a field.
TableDef historyTable(const QString& name, const QString& fileName);

inline const QString kHistoryInsert = QStringLiteral("добавление");
inline const QString kHistoryUpdate = QStringLiteral("изменение");
inline const QString kHistoryDelete = QStringLiteral("удаление");

// The command the history names for the writes made while it lasts; an inner one
// inside an outer names nothing new (an import posting rows is the import).
class HistoryCommand {
public:
    explicit HistoryCommand(const QString& name);
    ~HistoryCommand();
    HistoryCommand(const HistoryCommand&) = delete;
    HistoryCommand& operator=(const HistoryCommand&) = delete;

private:
    bool set_ = false;
};

// The last command the user gave (a menu command, a window shown modally), named
// for writes outside any HistoryCommand until the next one.
void setLastCommand(const QString& name);
QString lastCommand();
// What the history names now: the outer HistoryCommand, else the last command,
// else the program's name.
QString currentCommand();
// currentCommand() in UTF-8, made again only when it changes: an import notes
// thousands of rows under one.
QByteArray currentCommandUtf8();
// Who writes on a data directory: "user@computer".
QString directoryUser();

// On a data directory: the connection's own (TEMP) triggers that note the writes
// of every other table of `schema` into its journal, through the functions
// registerHistoryFunctions() gives the connection. Empty without a journal.
QStringList sqliteHistoryTriggers(const Schema& schema);

} // namespace db

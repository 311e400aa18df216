#include "platform/db/history.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace db {

namespace {

QString outer;     // the outer HistoryCommand's name
QString lastGiven; // the last command the user gave
constexpr int kCommandSize = 100;
// currentCommand() as the triggers take it, made again when it changes: an import
// notes thousands of rows under one.
QByteArray commandBytes;
bool commandStale = true;

FieldDef field(const char* name, FieldType type, int size = 0)
{
    return {QString::fromLatin1(name), type, size};
}

} // namespace

TableDef historyTable(const QString& name, const QString& fileName)
{
    using T = FieldType;
    TableDef t{name,
               fileName,
               {field("Id", T::AutoInc), field("Moment", T::String, 19),
                field("Who", T::String, 100), field("Command", T::String, kCommandSize),
                field("Tbl", T::String, 20), field("Row_id", T::Integer),
                field("Kind", T::String, 20), field("Field", T::String, 20),
                field("Old_value", T::Memo), field("New_value", T::Memo)},
               // A row's history, and the journal by its period.
               {{name + QStringLiteral("_row"), QStringLiteral("Tbl, Row_id")},
                {name + QStringLiteral("_moment"), QStringLiteral("Moment")}}};
    t.journal = true;
    return t;
}

HistoryCommand::HistoryCommand(const QString& name)
{
    if (outer.isEmpty() && !name.isEmpty()) {
        outer = name;
        set_ = true;
        commandStale = true;
    }
}

HistoryCommand::~HistoryCommand()
{
    if (set_) {
        outer.clear();
        commandStale = true;
    }
}

void setLastCommand(const QString& name)
{
    lastGiven = name;
    commandStale = true;
}

QString lastCommand()
{
    return lastGiven;
}

QString currentCommand()
{
    const QString& c = !outer.isEmpty()       ? outer
                       : !lastGiven.isEmpty() ? lastGiven
                                              : QCoreApplication::applicationName();
    return c.left(kCommandSize);
}

QString directoryUser()
{
    static const QString who = [] {
        QString user = qEnvironmentVariable("USER");
        if (user.isEmpty())
            user = qEnvironmentVariable("USERNAME");
#ifdef Q_OS_UNIX
        if (user.isEmpty())
            if (const passwd* pw = getpwuid(geteuid()))
                user = QString::fromLocal8Bit(pw->pw_name);
#endif
        return (user + QLatin1Char('@') + QSysInfo::machineHostName()).left(100);
    }();
    return who;
}

QByteArray currentCommandUtf8()
{
    if (commandStale) {
        commandBytes = currentCommand().toUtf8();
        commandStale = false;
    }
    return commandBytes;
}

QStringList sqliteHistoryTriggers(const Schema& schema)
{
    const TableDef* j = schema.journal();
    if (!j)
        return {};
    QStringList out;
    const QString head =
        QStringLiteral("INSERT INTO %1 (Moment, Who, Command, Tbl, Row_id, Kind, Field, Old_value, "
                       "New_value) SELECT mervano_now(), mervano_who(), mervano_command(), ")
            .arg(j->name);
    for (const TableDef& t : schema.tables) {
        if (t.journal)
            continue;
        const QString on = t.name.toLower() + QStringLiteral("_db.") + t.name;
        const QString trig = QStringLiteral("mervano_history_") + t.name.toLower();
        const QString id = t.fields.first().name;
        QStringList changed, gone;
        for (const FieldDef& f : t.fields) {
            changed << QStringLiteral(
                           "SELECT '%1' AS f, mervano_text(old.%1) AS o, mervano_text(new.%1) AS n "
                           "WHERE old.%1 IS NOT new.%1")
                           .arg(f.name);
            if (&f != &t.fields.first())
                gone << QStringLiteral("SELECT '%1' AS f, mervano_text(old.%1) AS o").arg(f.name);
        }
        out << QStringLiteral(
                   "CREATE TEMP TRIGGER %1_insert AFTER INSERT ON %2 BEGIN %3'%4', new.%5, '%6', "
                   "NULL, NULL, NULL; END")
                   .arg(trig, on, head, t.name, id, kHistoryInsert);
        out << QStringLiteral(
                   "CREATE TEMP TRIGGER %1_update AFTER UPDATE ON %2 BEGIN %3'%4', old.%5, '%6', "
                   "f, o, n FROM (%7); END")
                   .arg(trig, on, head, t.name, id, kHistoryUpdate,
                        changed.join(QStringLiteral(" UNION ALL ")));
        out << QStringLiteral(
                   "CREATE TEMP TRIGGER %1_delete AFTER DELETE ON %2 BEGIN %3'%4', old.%5, '%6', "
                   "f, o, NULL FROM (%7); END")
                   .arg(trig, on, head, t.name, id, kHistoryDelete,
                        gone.join(QStringLiteral(" UNION ALL ")));
    }
    return out;
}

} // namespace db

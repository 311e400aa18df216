#include "platform/db/firm_lists.h"

#include "platform/db/database.h"
#include "platform/db/pg/tables.h"

namespace db::lists {

// A list is its lines joined by line breaks, as mervano-init stores them.
bool read(const QString& name, QStringList* lines)
{
    Statement st = Database::instance().prepare(
        QStringLiteral("SELECT content FROM %1 WHERE name = ?1 ORDER BY name").arg(QLatin1String(kPgListsTable)), true);
    st.bindText(1, name);
    if (!st.step())
        return false;
    const QString content = st.columnText(0);
    *lines = content.isEmpty() ? QStringList() : content.split(QLatin1Char('\n'));
    return true;
}

void write(const QString& name, const QStringList& lines)
{
    Database& db = Database::instance();
    db.beforeWrite();
    Statement st = db.prepare(QStringLiteral("INSERT INTO %1 (name, content) VALUES (?1, ?2) "
                                             "ON CONFLICT (name) DO UPDATE SET content = excluded.content")
                                  .arg(QLatin1String(kPgListsTable)),
                              true);
    st.bindText(1, name);
    st.bindText(2, lines.join(QLatin1Char('\n')));
    st.step();
}

} // namespace db::lists

#pragma once
#include "platform/db/schema.h"
#include "platform/db/statement.h"
#include "platform/db/tablefile.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace init {

struct Failure : std::runtime_error {
    explicit Failure(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One new table file under a temporary name (see db::NewTableFile).
class TableFile : public db::NewTableFile {
public:
    using db::NewTableFile::NewTableFile;
};

// A prepared insert on a new table file, bound by position (1-based), stepped and
// reset per row.
class Insert {
public:
    Insert(TableFile& file, const char* sql);

    Insert& integer(int pos, long long v);
    Insert& real(int pos, double v);
    Insert& null(int pos);
    // Empty text stores NULL; longer text is cut to `size` characters (0: no limit).
    Insert& text(int pos, const QString& v, int size = 0);
    // UTF-8 bytes; empty stores NULL.
    Insert& utf8(int pos, const QByteArray& v);
    void run();

private:
    db::Statement stmt_;
};

} // namespace init

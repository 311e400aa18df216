// The Paradox reader on any bytes: the input is a table file and its memo file,
// split at the length given by the first four bytes, written where a conversion
// would find them. Errors are paradox::Error; anything else (a crash, a sanitizer
// report, another exception) is a finding.
#include "platform/paradox/table_reader.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void put(const QString& path, const uint8_t* data, size_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString db = dir.filePath(QStringLiteral("t.DB")),
                         mb = dir.filePath(QStringLiteral("t.MB"));
    if (size < 4)
        return 0;
    uint32_t split = 0;
    std::memcpy(&split, data, 4);
    data += 4;
    size -= 4;
    if (split > size)
        split = uint32_t(size);
    put(db, data, split);
    put(mb, data + split, size - split);
    try {
        const paradox::Table table(db);
        const int fields = int(table.header().fields.size());
        table.forEach([&](const paradox::Record& r) {
            for (int f = 0; f < fields; ++f) {
                (void)r.value(f);
                (void)r.text(f);
            }
        });
    } catch (const paradox::Error&) {
    }
    return 0;
}

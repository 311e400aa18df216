// The command-line splitter on any text: no crash, and the arguments never hold
// more characters than the line (quotes and backslashes only ever drop out).
#include "platform/process/cmdline.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList args = proc::splitCommandLine(line);
    qsizetype total = 0;
    for (const QString& a : args)
        total += a.size();
    if (total > line.size())
        std::abort();
    return 0;
}

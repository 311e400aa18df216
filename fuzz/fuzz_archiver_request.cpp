// The archiver's command parser on any argument list (NUL-separated in the input,
// or one command line through the splitter when the input starts with '!').
// Besides crashes: an accepted request has an archive and masks, and a password
// written into the arguments ("-hpSECRET") is never accepted.
#include "platform/process/cmdline.h"
#include "request.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList args;
    if (bytes.startsWith('!')) {
        args = proc::splitCommandLine(QString::fromUtf8(bytes.mid(1)));
    } else {
        for (const QByteArray& part : bytes.split('\0'))
            args << QString::fromUtf8(part);
    }
    archiver::Request r;
    if (!archiver::parseArguments(args, &r).isEmpty())
        return 0;
    if (r.archive.isEmpty() || r.masks.isEmpty())
        std::abort();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString a = args[i].toLower();
        if (a.startsWith(QLatin1String("-hp")) && a != QLatin1String("-hp"))
            std::abort();
    }
    return 0;
}

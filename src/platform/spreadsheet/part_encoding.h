#pragma once
// What a part of the package is written in, made UTF-8 before it is parsed.
#include <QByteArray>
#include <QString>

namespace sheet::detail {

// A part in UTF-8 whatever it was written in: a byte order mark or the encoding its
// declaration names decide, as for any XML. A text that cannot be read as its
// encoding is refused (Error with `what` in the message), never read garbled.
QByteArray asUtf8(QByteArray data, const QString& what);

} // namespace sheet::detail

#pragma once
// Code pages 1251 and 866 through the platform's own converter, a witness apart
// from the program's tables: Qt's (ICU) on Linux; on Windows, where Qt has none,
// the system's.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#ifdef _WIN32
#include <windows.h>
#else
#include <QStringDecoder>
#include <QStringEncoder>
#endif

namespace support {

// A character the code page lacks becomes '?' on Windows (never a look-alike),
// SUB with ICU.
inline QByteArray toCodePage(QStringView s, int codePage)
{
#ifdef _WIN32
    if (s.isEmpty())
        return {};
    const auto* w = reinterpret_cast<const wchar_t*>(s.utf16());
    const int n = WideCharToMultiByte(UINT(codePage), WC_NO_BEST_FIT_CHARS, w, int(s.size()), nullptr,
                                      0, "?", nullptr);
    QByteArray out(n, '\0');
    WideCharToMultiByte(UINT(codePage), WC_NO_BEST_FIT_CHARS, w, int(s.size()), out.data(), n, "?",
                        nullptr);
    return out;
#else
    QStringEncoder enc(codePage == 866 ? "IBM866" : "windows-1251");
    return enc.encode(s);
#endif
}

inline QString fromCodePage(QByteArrayView bytes, int codePage)
{
#ifdef _WIN32
    if (bytes.isEmpty())
        return {};
    const int n = MultiByteToWideChar(UINT(codePage), 0, bytes.data(), int(bytes.size()), nullptr, 0);
    QString out(n, QChar());
    MultiByteToWideChar(UINT(codePage), 0, bytes.data(), int(bytes.size()),
                        reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
#else
    QStringDecoder dec(codePage == 866 ? "IBM866" : "windows-1251");
    return dec.decode(bytes);
#endif
}

} // namespace support

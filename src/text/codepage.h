#pragma once
// Code pages 1251 and 866 by tables of our own: a Qt without ICU (the Windows
// build) has no converter for either.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>

namespace text {

// Bytes 0x80-0xFF of code page 1251 or 866 in Unicode; nullptr for any other
// code page. Bytes below 0x80 are ASCII in both. In 1251 the byte 0x98, which
// the code page leaves unassigned, stands for U+0098, as the platform's
// converter has it.
const std::array<char16_t, 128>* upperHalf(int codePage);

// Every byte decodes to one character.
QString fromCp1251(QByteArrayView bytes);

// A character code page 1251 lacks is written as '?', but an invisible
// formatting one (Unicode's default-ignorable characters) as nothing, as the
// platform's converter has it; *lacking, when given, is where the first of either
// starts in `s`, or -1. An unpaired surrogate is a character the code page lacks.
QByteArray toCp1251(QStringView s, qsizetype* lacking = nullptr);

} // namespace text

#pragma once
// Typing in window tests. QTest::keyClicks aborts on non-Latin text, so text is
// sent one character at a time as a key event carrying that character.
#include <QString>
#include <QTest>
#include <QWidget>

namespace test {

inline void typeText(QWidget* w, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Cyrillic cannot go through QTest::keyClicks; a text box takes it per character.
inline QString longCyrillic(int n)
{
    return QString(n, QChar(0x0416));
}

} // namespace test

// The program's texts are 8-bit: one byte a character, as the classic ANSI calls
// gave them. Latin-1 keeps that one-to-one; a character it cannot hold becomes '?'.
#pragma once

#include <QByteArray>
#include <QString>

namespace framework::qt {

inline QString FromAnsi(const char* text) { return text != nullptr ? QString::fromLatin1(text) : QString(); }

inline QByteArray ToAnsi(const QString& text) { return text.toLatin1(); }

// Copies at most capacity - 1 characters of text and a terminator into buffer, as
// the classic text getters do; the number of characters copied.
inline int CopyAnsi(const QString& text, char* buffer, int capacity)
{
    if (buffer == nullptr || capacity <= 0) return 0;
    QByteArray bytes = ToAnsi(text);
    int n = 0;
    while (n < capacity - 1 && n < bytes.size() && bytes[n] != '\0') {
        buffer[n] = bytes[n];
        ++n;
    }
    buffer[n] = '\0';
    return n;
}

}  // namespace framework::qt

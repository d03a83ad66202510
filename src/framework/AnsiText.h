// The program's texts are 8-bit: one byte a character, as the classic ANSI calls
// gave them. Latin-1 keeps that one-to-one; a character it cannot hold becomes '?'.
#pragma once

#include <QByteArray>
#include <QString>

namespace framework {

inline QString FromAnsi(const char* text) { return text != nullptr ? QString::fromLatin1(text) : QString(); }

inline QByteArray ToAnsi(const QString& text) { return text.toLatin1(); }

}  // namespace framework

// Every form of typed set value, accepted or rejected, with the value it gives.
// The shared value rules, the dialog's Set Value edits and pirvctl all run this
// one table, so the front ends cannot drift from each other.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>

struct ValueText {
    const char* text;
    bool accepted;
    float value;  // what an accepted text gives; unused for a rejected one
    const char* why;
};

inline constexpr ValueText valueTexts[] = {
    {"250", true, 250.0f, "digits"},
    {"-12.5", true, -12.5f, "minus sign and fraction"},
    {"+7", true, 7.0f, "plus sign"},
    {".5", true, 0.5f, "leading point"},
    {"7.", true, 7.0f, "trailing point"},
    {"-.5", true, -0.5f, "sign then leading point"},
    {"+7.", true, 7.0f, "sign then trailing point"},
    {"0", true, 0.0f, "zero"},
    {"-0", true, -0.0f, "negative zero"},
    {"007", true, 7.0f, "leading zeros"},
    {"123456789", true, 123456792.0f, "narrowed to the nearest float"},
    {"000000000000001500", true, 1500.0f, "18 characters, the most there is room for"},
    {"", false, 0, "empty"},
    {"-", false, 0, "lone minus"},
    {"+", false, 0, "lone plus"},
    {".", false, 0, "lone point"},
    {"-.", false, 0, "sign and point, no digit"},
    {"--5", false, 0, "two signs"},
    {"+-5", false, 0, "mixed signs"},
    {"5-", false, 0, "trailing sign"},
    {"3-4", false, 0, "sign inside"},
    {"1.2.3", false, 0, "two points"},
    {"12a", false, 0, "letter"},
    {"1e3", false, 0, "exponent"},
    {"1,5", false, 0, "comma"},
    {" 12", false, 0, "leading blank"},
    {"12 ", false, 0, "trailing blank"},
    {"0x10", false, 0, "hexadecimal"},
    {"inf", false, 0, "infinity"},
    {"\xe9", false, 0, "character outside ASCII"},
    {"0000000000000001500", false, 0, "19 characters, never cut to 18"},
    {"00000000000000001500", false, 0, "20 characters, never cut to 15"},
    {"000000000000000012x", false, 0, "a fault beyond the 18th character"},
    {"999999999999", true, 999999995904.0f, "twelve digits: the command fits"},
    {"-99999999999", true, -99999997952.0f, "twelve characters with the sign"},
    {"-999999999999", false, 0, "thirteen characters with the sign, too long for a command"},
    {"1234567890123", false, 0, "too long for a command"},
};

// How a row shows in a test's name and failure.
// Bytes outside printable ASCII as \xNN, so that test logs stay plain text.
inline void PrintTo(const ValueText& row, std::ostream* out)
{
    *out << '"';
    for (const char* c = row.text; *c != '\0'; ++c) {
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte < 0x7f) {
            *out << *c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            *out << escaped;
        }
    }
    *out << "\" (" << row.why << ")";
}

// The number a move command carries for value, as the controller gets it.
inline std::string commandNumber(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(value));
    return text;
}

// The shared value rules on every form of typed set value.
#include "controller/ValueEntry.h"

#include "ValueTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(ValueEntry, JudgesTheWholeTextAsOneNumber)
{
    for (const ValueText& row : valueTexts) {
        SCOPED_TRACE(std::string("\"") + row.text + "\": " + row.why);
        const float untouched = 4321.0f;
        float value = untouched;
        ASSERT_EQ(ValueEntry::Read(row.text, std::strlen(row.text), value), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(value, row.value);
            EXPECT_EQ(std::signbit(value), std::signbit(row.value));
        } else {
            EXPECT_EQ(value, untouched) << "a rejected text wrote the value";
        }
    }
}

TEST(ValueEntry, JudgesTheGivenLengthNotTheTerminator)
{
    float value = 0;
    // A NUL inside is a character like any other that is not part of a number.
    EXPECT_FALSE(ValueEntry::Read("12\0" "5", 4, value));
    // Only length characters are looked at.
    EXPECT_TRUE(ValueEntry::Read("25junk", 2, value));
    EXPECT_EQ(value, 25.0f);
}

// REL - sends the value negated: what fits is judged with the sign it goes out with.
TEST(ValueEntry, JudgesTheNumberWithTheSignItIsSentWith)
{
    struct Row {
        const char* text;
        bool asTyped;
        bool negated;
    };
    const Row rows[] = {
        {"999999999999", true, false},  // -999999995904 is thirteen characters
        {"-999999999999", false, true},
        {"-99999999999", true, true},
        {"99999999999", true, true},
        {"1500", true, true},
    };
    for (const Row& row : rows) {
        float value = 0;
        EXPECT_EQ(ValueEntry::Read(row.text, std::strlen(row.text), value, ValueEntry::Sent::asTyped), row.asTyped)
            << row.text;
        EXPECT_EQ(ValueEntry::Read(row.text, std::strlen(row.text), value, ValueEntry::Sent::negated), row.negated)
            << row.text;
    }
}

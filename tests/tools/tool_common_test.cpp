// The shared tool layer on its own: how a typed value becomes what the host
// sends, and how a message shows text a person gave.
#include <gtest/gtest.h>

#include <string>

#include "host/patch.h"
#include "tools/common/text.h"
#include "tools/common/values.h"

#include "tests/support/pin_description.h"

namespace {

using setest::Pin;

// Each row goes through ParsePinValue for its own pin. An accepted row must match in both result
// fields, while a refused row only needs its text somewhere in the error.
TEST(ToolValues, TypedValuesBecomeWhatTheHostSends) {
    const auto cut = Pin(PinDataType::Stream, "Cut");
    // Entries count from 0, so Peak is 1 and PEAK is 2. The two differ only in case, which makes
    // an exact spelling decide between them and leaves "pEaK" ambiguous.
    const auto mode = Pin(PinDataType::List, "Mode", "0", "Low Pass,Peak,PEAK");
    const auto gate = Pin(PinDataType::Bool, "Gate");
    const auto count = Pin(PinDataType::Int, "Count");
    struct Case {
        const sehost::PinDescription* pin;
        const char* text;
        bool ok;
        float sample;
        // Holds list indexes, switches as 0 or 1, and whole numbers. 3000000000 is refused because
        // int32_t ends at 2147483647.
        int32_t value;
        const char* says;  // part of the error when !ok
    };
    // Volts are divided by 10 to give the sample, so 7 becomes 0.7, while raw is taken as it
    // stands. The float limit, about 3.4e38, applies after that division: 4e38 V gives 4e37 and
    // fits, but 4e39 V and 4e38raw do not.
    const Case cases[] = {
        {&cut, "7", true, static_cast<float>(7.0 / 10.0), 0, ""},
        {&cut, " 7V ", true, static_cast<float>(7.0 / 10.0), 0, ""},
        {&cut, "-2.5 v", true, static_cast<float>(-2.5 / 10.0), 0, ""},
        {&cut, "0.7raw", true, 0.7f, 0, ""},
        {&cut, "0.7s", false, 0, 0, "Cut: \"0.7s\": Cut takes no times (a raw sample is written 0.7raw, not 0.7s)"},
        {&cut, "1e-3", true, static_cast<float>(1e-3 / 10.0), 0, ""},
        {&cut, "nan", false, 0, 0, "Cut: \"nan\" is no value"},
        {&cut, "-inf V", false, 0, 0, "is no value"},
        {&cut, "", false, 0, 0, "is no value"},
        {&cut, "7q", false, 0, 0, "unknown unit \"q\""},
        {&cut, "1kHz", false, 0, 0, "Cut takes no hertz; give volts (7, 7V) or a raw sample (0.7raw)"},  // no table
        {&cut, "4e39", false, 0, 0, "\"4e39\" is too large for a sample"},
        {&cut, "4e38", true, static_cast<float>(4e38 / 10.0), 0, ""},
        {&cut, "4e38raw", false, 0, 0, "too large"},
        {&mode, "Peak", true, 0, 1, ""},
        {&mode, "low pass", true, 0, 0, ""},
        {&mode, "pEaK", false, 0, 0, "entries: 0 Low Pass, 1 Peak, 2 PEAK"},  // two entries match without case
        {&mode, "PEAK", true, 0, 2, ""},
        {&mode, "2", true, 0, 2, ""},
        {&mode, "1.5", false, 0, 0, "is not an entry"},
        {&gate, "on", true, 0, 1, ""},
        {&gate, "FALSE", true, 0, 0, ""},
        {&gate, "2", false, 0, 0, "is not a switch value"},
        {&count, "-3", true, 0, -3, ""},
        {&count, "3000000000", false, 0, 0, "is not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin->name + " = " + c.text);
        sehost::PinValue value;
        std::string error;
        // A mismatch here ends the whole test, so later rows do not run and value is not compared
        // after an unexpected refusal.
        ASSERT_EQ(setool::ParsePinValue(*c.pin, c.text, setool::ValueContext{}, &value, &error), c.ok) << error;
        if (c.ok) {
            // The comparison is exact, so the table divides in double and then narrows to float.
            // The field a pin does not use must be 0.
            EXPECT_EQ(value.sample, c.sample);
            EXPECT_EQ(value.value, c.value);
        } else {
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
}

TEST(ToolText, ExcerptsAreShortAndShowControlCharacters) {
    // The length 8 is given because the string holds a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(setool::Excerpt(std::string("a\0b\nc\td\x1b", 8)), "a\\0b\\nc\\td\\x1b");
    EXPECT_EQ(setool::Excerpt(std::string(100, 'x'), 10), "xxxxxxxxxx...");
    EXPECT_EQ(setool::Excerpt("short", 10), "short");
    // A two-byte letter counts as one character and is never cut in half.
    EXPECT_EQ(setool::Excerpt("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9...");
    // The size is two quote marks, the kept characters and three dots, however long the input.
    EXPECT_EQ(setool::Quoted(std::string(4 << 20, 'y')).size(), 1 + setool::kExcerptChars + 3 + 1);
    EXPECT_EQ(setool::JoinNames({"a", "b", "c"}), "a, b, c");
    EXPECT_EQ(setool::JoinNames(std::vector<int>{1, 2}, [](int n) { return std::to_string(n * 10); }), "10, 20");
}

}  // namespace

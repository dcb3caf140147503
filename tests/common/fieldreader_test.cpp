/*
 * Reads comma-separated text from strings held in the test, field by field, as numbers, or as
 * whole lines. The three kinds of read share one position in the text, and LastLine and LastField
 * describe the field read last, so the checks depend on the order of the calls. ParseNumberField,
 * the strict test of whether a text is a number, is checked separately.
 */
#include "common/fieldreader.h"

#include <gtest/gtest.h>

namespace tk::common {
namespace {

using Status = FieldReader::Status;

TEST(FieldReader, FieldsEndAtCommasAndLineEndsWithBlanksTrimmed) {
    FieldReader r("  1.5 , -.25,abc\r\n\"a, \"\"b\" ,7\n\"x\"\rlast");
    EXPECT_EQ(r.ReadField(), "1.5");
    EXPECT_EQ(r.ReadField(), "-.25");
    EXPECT_EQ(r.ReadField(), "abc");
    // A doubled quote is not an escape here: the field ends at the second quote, and the rest up
    // to the comma is dropped. Blanks inside the quotes are kept.
    EXPECT_EQ(r.ReadField(), "a, ");  // a quoted field runs to the next quote, commas included
    EXPECT_EQ(r.LastLine(), 2u);
    EXPECT_EQ(r.ReadField(), "7");
    EXPECT_EQ(r.ReadField(), "x");
    EXPECT_EQ(r.LastLine(), 3u);
    EXPECT_FALSE(r.AtEnd());
    EXPECT_EQ(r.ReadField(), "last");
    EXPECT_EQ(r.LastLine(), 4u);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(r.ReadField(), std::nullopt);
}

TEST(FieldReader, NumbersTellEndAndTextApart) {
    FieldReader r("100,2.5,60\r\n\r\n  .5e1 ; x,12abc,\"3\"\n");
    const double expected[] = {100, 2.5, 60};
    for (double e : expected) {
        const auto n = r.ReadNumber();
        ASSERT_EQ(n.status, Status::Ok);
        EXPECT_DOUBLE_EQ(n.value, e);
    }
    // A blank line is passed over; the next field is on line 3.
    auto n = r.ReadNumber();
    // A semicolon does not separate fields, so ".5e1 ; x" is one field and not a number, although
    // it begins with one.
    EXPECT_EQ(n.status, Status::NotANumber);
    EXPECT_EQ(r.LastField(), ".5e1 ; x");
    EXPECT_EQ(r.LastLine(), 3u);
    EXPECT_EQ(r.ReadNumber().status, Status::NotANumber);
    n = r.ReadNumber();
    EXPECT_EQ(n.status, Status::Ok);  // a quoted number is still a number
    EXPECT_DOUBLE_EQ(n.value, 3);
    // The final line feed belongs to the last field and does not start an empty one.
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(r.ReadNumber().status, Status::End);
}

TEST(FieldReader, WholeLineReadsTakeEverythingUpToTheLineEnd) {
    FieldReader r("Name, with comma\r\n0,20,1,0\nno final line feed");
    EXPECT_EQ(r.ReadLine(), "Name, with comma");
    EXPECT_EQ(r.ReadNumber().value, 0);
    EXPECT_EQ(r.ReadNumber().value, 20);
    EXPECT_EQ(r.ReadNumber().value, 1);
    EXPECT_EQ(r.ReadNumber().value, 0);
    EXPECT_EQ(r.ReadLine(), "no final line feed");
    EXPECT_EQ(r.ReadLine(), std::nullopt);
}

TEST(FieldReader, AnUnclosedQuoteRunsToTheEndWithoutReadingPastIt) {
    FieldReader r("\"never closed, at all");
    EXPECT_EQ(r.ReadField(), "never closed, at all");
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(r.ReadField(), std::nullopt);
}

TEST(ParseNumberField, OnlyAWholeNumberIsANumber) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"0", 0.0},
        {" -1.5 ", -1.5},
        {".5", 0.5},
        {"+3", 3.0},
        {"1E3", 1000.0},
        {"2.e-1", 0.2},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1e", std::nullopt},
        {"12abc", std::nullopt},
        {"1,5", std::nullopt},
        {"1e999", std::nullopt},
        {"0x10", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // The whole field has to match, so "12abc" is refused, and so are a value too large for a
        // double and the forms "0x10", "nan" and "inf", which strtod would take.
        EXPECT_EQ(ParseNumberField(text), expected) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace tk::common

#include "common/textcodec.h"

#include <gtest/gtest.h>

namespace tk::common {
namespace {

TEST(DecodeTextFile, Utf8StaysAndWindows1252IsConverted) {
    // A title written by a Windows program: the degree sign is the single byte 0xB0.
    EXPECT_EQ(DecodeTextFile("Ambient (\xB0"
                             "C)"),
              "Ambient (\xC2\xB0"
              "C)");
    EXPECT_EQ(DecodeTextFile("Ambient (\xC2\xB0"
                             "C)"),
              "Ambient (\xC2\xB0"
              "C)");
    EXPECT_EQ(DecodeTextFile("\x80 \x93q\x94"), "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D");
    EXPECT_EQ(DecodeTextFile("\xEF\xBB\xBF"
                             "100,2.5,60"),
              "100,2.5,60");
    EXPECT_EQ(DecodeTextFile(""), "");
}

TEST(IsValidUtf8, RejectsMalformedSequences) {
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x94\xA5"));
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));          // cut short
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
}  // namespace tk::common

// Command-line texts as UTF-8: UTF-8 stays as typed on every host; on
// Windows an argument in the ANSI code page is converted.
#include <gtest/gtest.h>

#include <string>

#include "platform/argument_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(ArgumentText, Utf8StaysAsItIs) {
    for (const char* s : {"", "Anna Berg", "\xC3\x84nna", "\xE2\x82\xAC 5", "C:\\BBS"})
        EXPECT_EQ(platform::argument_text_as_utf8(s), std::string(s));
}

#ifdef _WIN32
TEST(ArgumentText, AnsiTextIsConverted) {
    if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << ::GetACP();
    EXPECT_EQ(platform::argument_text_as_utf8("\xC4nna"), "\xC3\x84nna");
    EXPECT_EQ(platform::argument_text_as_utf8("\x80 5"), "\xE2\x82\xAC 5");
}
#else
TEST(ArgumentText, BytesThatAreNotUtf8StayForTheCallerToRefuse) {
    EXPECT_EQ(platform::argument_text_as_utf8("\xC4nna"), "\xC4nna");
}
#endif

}  // namespace

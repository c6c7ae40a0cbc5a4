// Failures in words: our own texts for the network codes players meet, the system's
// messages made fit for one line, and the number alone only where there are no words.
#include "sys/error_text.h"

#include <gtest/gtest.h>

namespace jov::sys {
namespace {

TEST(NetworkFailureWords, TheCodesPlayersMeetHaveThaiWordsAndOthersNone) {
  for (uint32_t code : {12002u, 12007u, 12029u, 12030u, 12031u, 12152u, 12157u, 12175u, 12037u, 12038u, 12044u, 12045u}) {
    const std::string_view words = networkFailureWords(code);
    ASSERT_FALSE(words.empty()) << code;
    // Thai letters are three bytes each in UTF-8, all starting with 0xE0.
    EXPECT_EQ(static_cast<unsigned char>(words.front()), 0xE0) << code << ": " << words;
    EXPECT_EQ(words.find("WinHTTP"), std::string_view::npos) << code;
  }
  // Time-out and refused connection say different things.
  EXPECT_NE(networkFailureWords(12002), networkFailureWords(12029));
  for (uint32_t code : {0u, 5u, 12001u, 12150u, 12178u}) EXPECT_TRUE(networkFailureWords(code).empty()) << code;
}

TEST(TidySystemMessage, InsertsFilledOrDroppedOnOneLine) {
  struct Case {
    const char* message;
    const char* insert;
    const char* want;
  } cases[] = {
      {"%1 is not a valid Win32 application.\r\n", "VEL2Loader.exe", "VEL2Loader.exe is not a valid Win32 application."},
      {"%1 is not a valid Win32 application.\r\n", "", "is not a valid Win32 application."},
      {"Bad EXE format for %1.\n", "", "Bad EXE format for."},
      {"The file %1 is on %2.", "a.txt", "The file a.txt is on."},
      {"%1!s! failed with %2!d!", "x", "x failed with"},
      {"Line one%nline two\r\n\r\n", "", "Line one line two"},
      {"100%% done%0 never shown", "", "100% done"},
      {"Access is denied.\r\n", "ignored", "Access is denied."},
      {"", "x", ""},
      {"%10 and %1", "y", "and y"},
  };
  for (const Case& c : cases) EXPECT_EQ(tidySystemMessage(c.message, c.insert), c.want) << c.message;
}

TEST(CodeText, WordsThenTheSystemsMessageThenTheNumber) {
  EXPECT_EQ(codeText(12029, "เชื่อมต่อไม่ได้", "Cannot connect.", "send: WinHTTP error 12029"), "เชื่อมต่อไม่ได้ (12029)");
  EXPECT_EQ(codeText(193, "", "Bad EXE format for x.exe.", "error 193"), "Bad EXE format for x.exe. (193)");
  EXPECT_EQ(codeText(12150, "", "", "send: WinHTTP error 12150"), "send: WinHTTP error 12150");
}

}  // namespace
}  // namespace jov::sys

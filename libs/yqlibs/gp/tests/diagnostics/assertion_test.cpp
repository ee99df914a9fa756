// Failure reports: the box and exit code of a report, throw mode, the
// printable filter and one report when threads fail together.
#include <yq/gp/diagnostics/Assertion.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <yq/gp/diagnostics/MessageBox.hpp>

namespace {

using namespace YQ::GP;

// Writes every box the handler sees to standard error, where the death test
// reads it.
void registerPrintingHandler() {
  registerMessageBoxHandler(
      [](std::string_view text, MessageBoxButtons b, MessageBoxResult d, MessageBoxIcon i, const char* caption) {
        // The length is passed explicitly because a string_view need not end in a null character.
        std::fprintf(stderr, "BOX<%.*s>buttons=%d default=%d icon=%d caption=%s\n", static_cast<int>(text.size()),
                     text.data(), b, d, i, caption != nullptr ? caption : "null");
        return MessageBoxResultOK;
      });
}

// Both callbacks print a marker, so that the expected output can check the order in which they
// run.
void exitCallback() { std::fputs("EXIT-CALLBACK\n", stderr); }
void failureCallback() { std::fputs("FAILURE-CALLBACK\n", stderr); }

// EXPECT_EXIT runs its block in a child process, so the handler and callbacks set there do not
// reach other tests. The pattern demands the order failure callback, box, exit callback.
TEST(AssertionDeathTest, ReportShowsTheBoxAndExitsWithOne) {
  EXPECT_EXIT(
      {
        registerPrintingHandler();
        Assertion::setFailureCallback(&failureCallback);
        Assertion::setExitCallback(&exitCallback);
        Assertion::HandleFailure("src/a.cpp", 12, "broken");
      },
      ::testing::ExitedWithCode(1),
      "FAILURE-CALLBACK\nBOX<Error src/a.cpp:12\n\nbroken>buttons=0 default=7 icon=0 caption=null\nEXIT-CALLBACK");
}

TEST(AssertionDeathTest, UnprintableTextsAreDropped) {
  // Contains no unprintable byte, so only its length can be the reason for dropping it.
  const std::string longText(1024, 'x');
  EXPECT_EXIT(
      {
        registerPrintingHandler();
        Assertion::HandleFailure("f.cpp", 3, "caf\xc3\xa9");
      },
      ::testing::ExitedWithCode(1), "BOX<Error f.cpp:3>");
  // A rejected file name is replaced by (null) while the line number stays. The parentheses are
  // escaped because the expected output is a regular expression.
  EXPECT_EXIT(
      {
        registerPrintingHandler();
        Assertion::HandleFailure("\xff.cpp", 3, longText.c_str());
      },
      ::testing::ExitedWithCode(1), "BOX<Error \\(null\\):3>");
}

TEST(AssertionDeathTest, DefaultBoxGoesToStandardErrorWithTheCompanyCaption) {
  // No handler is registered here, so the built-in box is used. The null text leaves only the
  // location in the message.
  EXPECT_EXIT(Assertion::HandleFailure("g.cpp", 7, nullptr), ::testing::ExitedWithCode(1),
              "\\[Korvane\\] Error g.cpp:7");
}

// Counts the box markers in the child's error output, resuming the search one character after each
// hit.
int boxCount(const std::string& err) {
  int n = 0;
  for (std::size_t at = err.find("BOX<"); at != std::string::npos; at = err.find("BOX<", at + 1)) ++n;
  return n;
}
// Yields until at least one report is parked. There is no time limit, so if the second thread were
// never parked, the test would hang rather than fail.
void waitForTheOtherReport() {
  while (DETAIL::parkedFailureReports() == 0) std::this_thread::yield();
}

// Either thread may win, so only the number of boxes is checked, not whose text is shown.
TEST(AssertionDeathTest, TwoThreadsFailingAtOnceShowOneBox) {
  EXPECT_EXIT(
      {
        registerPrintingHandler();
        // The winner waits until the other report has stopped its thread.
        Assertion::setFailureCallback(&waitForTheOtherReport);
        std::thread a([] { Assertion::HandleFailure("a.cpp", 1, "first"); });
        std::thread b([] { Assertion::HandleFailure("b.cpp", 2, "second"); });
        a.join();
        b.join();
      },
      ::testing::ExitedWithCode(1), ::testing::ResultOf(boxCount, 1));
}

// The switch is shared by the whole process, so TearDown must reset it; otherwise failures in
// later tests would throw instead of exiting.
class ThrowMode : public ::testing::Test {
 protected:
  void SetUp() override { Assertion::setThrowOnFailure(true); }
  void TearDown() override { Assertion::setThrowOnFailure(false); }
};

TEST_F(ThrowMode, ThrowsWithTheTextsItWasGiven) {
  struct Case {
    const char* file;
    int line;
    const char* text;
    const char* what;
  };
  // A null or unprintable text is left out together with the space before it, a null file reads
  // (null), and a negative line is printed as given.
  const Case cases[] = {
      {"src/a.cpp", 12, "broken", "Assertion in src/a.cpp:12 broken"},
      {"src/a.cpp", 12, nullptr, "Assertion in src/a.cpp:12"},
      {"src/a.cpp", -4, "caf\xc3\xa9", "Assertion in src/a.cpp:-4"},
      {nullptr, 0, "t", "Assertion in (null):0 t"},
  };
  for (const Case& c : cases) {
    try {
      Assertion::HandleFailure(c.file, c.line, c.text);
      // Reached only if HandleFailure returns, which it must not do in this mode.
      ADD_FAILURE() << "no exception";
    } catch (const Assertion::exception& e) {
      EXPECT_STREQ(e.what(), c.what);
      EXPECT_EQ(e.line(), c.line);
    }
  }
}

TEST_F(ThrowMode, ExceptionKeepsItsOwnCopiesOfTheTexts) {
  std::string file = "temp.cpp";
  std::string text = "gone soon";
  Assertion::exception e(file.c_str(), 5, text.c_str());
  // Overwrites the source strings after the exception is built, so an exception that kept only
  // their pointers would show z characters.
  file.assign(50, 'z');
  text.assign(50, 'z');
  EXPECT_STREQ(e.what(), "Assertion in temp.cpp:5 gone soon");
  EXPECT_STREQ(e.file(), "temp.cpp");
  Assertion::exception copy = e;
  EXPECT_STREQ(copy.text(), "gone soon");
  // A null text stays null and does not become an empty string.
  EXPECT_EQ(Assertion::exception(nullptr, 1, nullptr).text(), nullptr);
}

TEST(AssertionException, WhatIsCutAt1023AndEachThreadHasItsOwnBuffer) {
  const std::string text(2000, 'q');
  Assertion::exception longOne("x.cpp", 1, text.c_str());
  EXPECT_EQ(std::string(longOne.what()).size(), 1023u);

  Assertion::exception mine("main.cpp", 1, "main");
  // Keeps the pointer while another thread calls what(). With one buffer for all threads, it would
  // show the other message after the join.
  const char* mineText = mine.what();
  std::thread([] {
    Assertion::exception other("other.cpp", 2, "other");
    EXPECT_STREQ(other.what(), "Assertion in other.cpp:2 other");
  }).join();
  EXPECT_STREQ(mineText, "Assertion in main.cpp:1 main");
}

// Each setter is called a second time with null, so no callback is left behind for later tests.
// The first calls expect null, so nothing may have been set in this process before.
TEST(AssertionSettings, CallbackSettersReturnThePreviousOne) {
  EXPECT_EQ(Assertion::setFailureCallback(&failureCallback), nullptr);
  EXPECT_EQ(Assertion::setFailureCallback(nullptr), &failureCallback);
  EXPECT_EQ(Assertion::setExitCallback(&exitCallback), nullptr);
  EXPECT_EQ(Assertion::setExitCallback(nullptr), &exitCallback);
}

TEST(PrintableAscii, NeedsATerminatorWithinTheLimitAndNoHighBytes) {
  // Exactly four bytes without a terminator: with limit 4, the check has to give up at the limit
  // instead of reading on.
  const char noTerminator[4] = {'a', 'b', 'c', 'd'};
  struct Case {
    const char* text;
    std::size_t limit;
    bool expected;
  };
  // The limit includes the terminator: "abc" needs 4, and with 3 the end is not found. With limit
  // 0 even an empty string is refused, as is a null pointer. Byte 0x7f is accepted, 0x80 is not.
  const Case cases[] = {
      {"abc", 4, true},     {"abc", 3, false},        {"", 1, true},      {"", 0, false}, {nullptr, 10, false},
      {"a\x80", 10, false}, {noTerminator, 4, false}, {"\x7f~", 3, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPrintableAscii(c.text, c.limit), c.expected) << (c.text ? c.text : "null") << " limit " << c.limit;
  }
}

}  // namespace

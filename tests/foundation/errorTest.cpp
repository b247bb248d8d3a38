// The error module: composing, cutting, handler order, the stored last error, and the default
// handlers writing to the real standard error and standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "support/error.h"
#include "tests/support/allocationCounter.h"

namespace {

// What the capturing handlers saw during their last call; fixed buffers, so that capturing
// allocates nothing either.
char captured[8192];
// What last_error() gave while the handler ran, which is the error before the one being reported.
// SetUp resets neither this nor lastCodeSeen, so they mean something only after a test has raised
// an error.
char lastErrorSeen[8192];
int lastCodeSeen = -1;
int handlerCalls = 0;

// The buffers here are longer than the longest message, so a cut seen in a test was made by the
// error module and not by snprintf.
void captureError(const char* text) {
  ++handlerCalls;
  std::snprintf(captured, sizeof captured, "%s", text);
  std::snprintf(lastErrorSeen, sizeof lastErrorSeen, "%s", last_error());
  lastCodeSeen = last_error_code();
}

char logged[8192];
void captureLog(const char* text) { std::snprintf(logged, sizeof logged, "%s", text); }

void changeErrno(const char* text) {
  captureError(text);
  // Set last, since the calls in captureError may themselves change errno.
  errno = EPERM;
}

// Runs action with the descriptor fd (1 or 2) sent to a file, and returns what was written.
template <typename Action>
std::string capturedOutput(int fd, Action action) {
  // mkstemp writes the final name into this array, which is why it is no string literal.
  char path[] = "/tmp/qelErrorOutXXXXXX";
  const int file = mkstemp(path);
  // Text still buffered from earlier output would otherwise land in the file and be taken for the
  // action's.
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved = dup(fd);
  dup2(file, fd);
  action();
  // Has to come before the descriptor is restored: what the action left in the buffer would
  // otherwise go to the real output and be missing from the result.
  std::fflush(fd == 1 ? stdout : stderr);
  dup2(saved, fd);
  close(saved);
  close(file);
  std::ifstream in(path, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  return out;
}

class ErrorTest : public ::testing::Test {
 protected:
  // The stored last error is left as it is and carries over from the test before, so a test must
  // raise its own error before it looks at last_error().
  void SetUp() override {
    set_error_handler(captureError);
    set_log_message_handler(captureLog);
    captured[0] = logged[0] = '\0';
    handlerCalls = 0;
  }
  void TearDown() override {
    // Null puts the default handler back, so later tests outside this fixture do not write into
    // these buffers.
    set_error_handler(nullptr);
    set_log_message_handler(nullptr);
  }
};

TEST(ErrorStart, NothingStoredBeforeTheFirstError) {
  // A fresh process, so that no other test's error is seen.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test binary again for the child, so its static state is new.
  // Only the exit status comes back, hence the single combined condition; a null return from a
  // setter means that the default handler was in place.
  EXPECT_EXIT(
      {
        const bool fresh = last_error()[0] == '\0' && last_error_code() == 0 &&
                           set_error_handler(nullptr) == nullptr &&
                           set_log_message_handler(nullptr) == nullptr;
        std::exit(fresh ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ErrorTest, ErrorJoinsPrefixAndDetailAndStoresTheCode) {
  // The pointer is taken before the error is raised, to show that last_error() hands out one
  // lasting buffer: a caller who needs the old text later must copy it.
  const char* const stored = last_error();
  EXPECT_EQ(1, error("a", "b", 7));
  EXPECT_STREQ("ab", captured);
  EXPECT_EQ(stored, last_error());  // same buffer, new text
  EXPECT_STREQ("ab", last_error());
  EXPECT_EQ(7, last_error_code());
  // Clears the text alone. The code stays 7, so the text and not the code tells whether an error
  // is stored.
  clear_error();
  EXPECT_STREQ("", last_error());
  EXPECT_EQ(7, last_error_code());
}

TEST_F(ErrorTest, TheHandlerSeesThePreviousError) {
  // The handler runs before the new error is stored. During "second 2" it still finds "first" with
  // code 1, and during "third" it finds "second 2" with code 0, the code that fmt_error stores.
  error("first", "", 1);
  EXPECT_EQ(1, fmt_error("second %d", 2));
  EXPECT_STREQ("second 2", captured);
  EXPECT_STREQ("first", lastErrorSeen);
  EXPECT_EQ(1, lastCodeSeen);
  EXPECT_STREQ("second 2", last_error());
  EXPECT_EQ(0, last_error_code());

  errno = ENOENT;
  EXPECT_EQ(1, sys_error("third", ""));
  EXPECT_STREQ("second 2", lastErrorSeen);
  EXPECT_EQ(0, lastCodeSeen);
  EXPECT_EQ(ENOENT, last_error_code());
}

TEST_F(ErrorTest, FormattedError) {
  EXPECT_EQ(1, fmt_error("%d items", 3));
  EXPECT_STREQ("3 items", captured);
  EXPECT_STREQ("3 items", last_error());
  EXPECT_EQ(0, last_error_code());
}

TEST_F(ErrorTest, SystemErrorAddsTheSystemTextAndStoresErrno) {
  // Copied into a string at once, because strerror may reuse its buffer on the next call.
  const std::string expected = std::string("open /x: ") + std::strerror(ENOENT);
  errno = ENOENT;
  EXPECT_EQ(1, sys_error("open ", "/x"));
  EXPECT_EQ(expected, captured);
  EXPECT_EQ(expected, last_error());
  EXPECT_EQ(ENOENT, last_error_code());

  errno = EACCES;
  EXPECT_EQ(1, fmt_sys_error("open %s", "/y"));
  EXPECT_EQ(std::string("open /y: ") + std::strerror(EACCES), captured);
  EXPECT_EQ(EACCES, last_error_code());

  // An unknown code still gets a text.
  errno = 9999;
  // The wording for an unknown code is up to the C library, so only the prefix is compared, and
  // that something follows its 5 characters.
  sys_error("odd", "");
  EXPECT_EQ(0, std::strncmp("odd: ", captured, 5));
  EXPECT_GT(std::strlen(captured), 5u);
  EXPECT_EQ(9999, last_error_code());
}

TEST_F(ErrorTest, SystemErrorStoresErrnoAsTheHandlerLeftIt) {
  // errno is used twice: its text is composed before the handler runs (ENOENT), its code is stored
  // after the handler returns (EPERM). A handler that changes errno therefore changes the stored
  // code.
  set_error_handler(changeErrno);
  errno = ENOENT;
  sys_error("x", "y");
  EXPECT_EQ(std::string("xy: ") + std::strerror(ENOENT), captured);
  EXPECT_EQ(EPERM, last_error_code());
}

TEST_F(ErrorTest, TheDefaultHandlerKeepsErrnoEvenWhenItsWriteFails) {
  set_error_handler(nullptr);
  // Every write to /dev/full fails with ENOSPC. As the code is stored after the handler returns,
  // that value would replace ENOENT if the default handler did not restore errno.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(full, 2);
  errno = ENOENT;
  sys_error("gone", "");
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(full);
  EXPECT_EQ(ENOENT, last_error_code());
}

struct CutCase {
  size_t prefixLength, detailLength, expectedLength;
};

TEST_F(ErrorTest, ComposedMessagesAreCutAt5119Characters) {
  const CutCase cases[] = {
      {3000, 3000, 5119}, {5119, 0, 5119}, {5118, 1, 5119},    {5119, 1, 5119},
      {5118, 0, 5118},    {0, 5120, 5119}, {9000, 9000, 5119},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.prefixLength) + " + " + std::to_string(c.detailLength));
    const std::string prefix(c.prefixLength, 'p');
    const std::string detail(c.detailLength, 'd');
    // The limit applies to the joined text, so the detail is lost first: 3000 + 3000 keeps all of
    // the prefix and 2119 characters of the detail, and 5119 + 1 keeps no detail.
    const std::string expected = (prefix + detail).substr(0, c.expectedLength);
    error(prefix.c_str(), detail.c_str(), 4);
    EXPECT_EQ(expected, captured);
    EXPECT_EQ(expected, last_error());
  }
  errno = ENOENT;
  // 5117 characters and the two of ": " make exactly 5119, which leaves no room for the system
  // text.
  sys_error(std::string(5117, 's').c_str(), "");
  EXPECT_EQ(std::string(5117, 's') + ": ", last_error());
}

TEST_F(ErrorTest, FormattedTextsAreCutAt5118Characters) {
  // The lengths lie on both sides of the limit, which is one lower than for composed messages:
  // 5118 passes whole, 5119 loses one character.
  for (size_t length : {5117u, 5118u, 5119u, 5120u, 20000u}) {
    SCOPED_TRACE(length);
    const std::string long_text(length, 'f');
    const std::string expected = long_text.substr(0, 5118);
    fmt_error("%s", long_text.c_str());
    EXPECT_EQ(expected, captured);
    EXPECT_EQ(expected, last_error());
    log_message("%s", long_text.c_str());
    EXPECT_EQ(expected, logged);
    errno = EIO;
    // With 5118 characters only the ':' still fits; with 5117 the whole ": " does, but nothing of
    // the system text.
    fmt_sys_error("%s", long_text.c_str());
    // The formatted text is cut first; ": " and the system text then fill up to 5119.
    EXPECT_EQ((expected + ": " + std::strerror(EIO)).substr(0, 5119), captured);
  }
}

TEST_F(ErrorTest, NullTextsAreTakenAsEmpty) {
  const char* none = nullptr;
  error(none, none, 3);
  EXPECT_STREQ("", captured);
  EXPECT_EQ(3, last_error_code());
  error(none, "d", 0);
  EXPECT_STREQ("d", captured);
  error("p", none, 0);
  EXPECT_STREQ("p", captured);
  errno = ENOENT;
  sys_error(none, none);
  EXPECT_EQ(std::string(": ") + std::strerror(ENOENT), captured);
  fmt_error(none, 0);
  EXPECT_STREQ("", captured);
  // Filled beforehand, so that the empty text afterwards proves the handler was called.
  std::strcpy(logged, "old");
  log_message(none, 0);
  EXPECT_STREQ("", logged);
}

TEST_F(ErrorTest, ReportingAllocatesNothing) {
  const std::string longText(7000, 'n');
  const unsigned long before = allocationCounter::count();
  error(longText.c_str(), longText.c_str(), 1);
  errno = ENOENT;
  sys_error("a", "b");
  fmt_error("%s %d", longText.c_str(), 5);
  fmt_sys_error("%s", "c");
  log_message("%s", longText.c_str());
  // Compared before the last line builds a std::string, which would allocate and spoil the count.
  EXPECT_EQ(before, allocationCounter::count());
  // Four and not five, as log_message goes to the other handler.
  EXPECT_EQ(4, handlerCalls);
  EXPECT_EQ(std::string(5118, 'n'), logged);
}

TEST_F(ErrorTest, HandlersAreReplacedAndRestored) {
  // SetUp installed captureError, so the default has to be put back before the next line can
  // expect null as the previous handler.
  set_error_handler(nullptr);
  EXPECT_EQ(nullptr, set_error_handler(captureError));
  EXPECT_EQ(captureError, set_error_handler(nullptr));
  EXPECT_EQ(nullptr, set_error_handler(nullptr));
  captured[0] = '\0';
  const std::string out = capturedOutput(2, [] { error("bad TimeStamp string: ", "x", 0); });
  EXPECT_EQ("bad TimeStamp string: x\n", out);
  EXPECT_STREQ("", captured);
  // The error is stored whichever handler is installed.
  EXPECT_STREQ("bad TimeStamp string: x", last_error());

  set_log_message_handler(nullptr);
  EXPECT_EQ(nullptr, set_log_message_handler(captureLog));
  EXPECT_EQ(captureLog, set_log_message_handler(nullptr));
  EXPECT_EQ(nullptr, set_log_message_handler(nullptr));
}

TEST_F(ErrorTest, LogMessagesGoToTheirOwnChannel) {
  // Stored first, so that the checks after each log message can show that logging changes neither
  // the text nor the code.
  error("kept", "", 9);
  log_message("%s %d", "note", 1);
  EXPECT_STREQ("note 1", logged);
  EXPECT_STREQ("kept", last_error());
  EXPECT_EQ(9, last_error_code());

  set_log_message_handler(nullptr);
  const std::string out = capturedOutput(1, [] { log_message("%d files", 2); });
  EXPECT_EQ("2 files\n", out);
  EXPECT_STREQ("kept", last_error());
  EXPECT_EQ(9, last_error_code());
}

TEST_F(ErrorTest, DefaultHandlersCalledDirectly) {
  // Called directly, the default handlers bypass the installed ones, so captured stays empty
  // although captureError is set.
  EXPECT_EQ("direct\n", capturedOutput(2, [] { print_error("direct"); }));
  EXPECT_EQ("plain\n", capturedOutput(1, [] { print_log_message("plain"); }));
  EXPECT_STREQ("", captured);
}

}  // namespace

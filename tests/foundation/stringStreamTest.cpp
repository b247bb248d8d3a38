// Reading strings from streams and writing them to streams, including the end of input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qelStd/qelStdLib/QelCString.h"

namespace {

using Reader = std::istream& (*)(QelCString&, std::istream&);

// These four adapters give readLine, readString and the >> operator the one signature of Reader,
// so that expectReads and the table of reading loops can take them alike. The bool is readLine's
// request to skip white space.
std::istream& lineSkippingWhite(QelCString& s, std::istream& is) { return s.readLine(is, true); }
std::istream& lineAsIs(QelCString& s, std::istream& is) { return s.readLine(is, false); }
std::istream& nulTerminated(QelCString& s, std::istream& is) { return s.readString(is); }
std::istream& word(QelCString& s, std::istream& is) { return is >> s; }

// Runs reader over input as many times as expected has entries; each result is compared in
// turn.  The string starts out holding "stale" so that a read which leaves it alone shows.
void expectReads(Reader reader, const std::string& input,
                 const std::vector<std::string>& expected) {
  std::istringstream is(input);
  QelCString s("stale");
  // One string and one stream serve all the reads, so an expected "" after the last item demands
  // that a read at the end of input empties the string: the item before it would show otherwise.
  for (size_t i = 0; i < expected.size(); ++i) {
    reader(s, is);
    EXPECT_EQ(expected[i], s.asSTLString()) << "read " << i;
  }
}

TEST(ReadLine, SkipsWhiteSpaceOnRequest) {
  const std::string input = "   \n  x y\nz";
  // Skipping passes over line ends too: "   \n  " goes as a whole and the first result is "x y".
  // Without it the same input gives the blank line and the indentation as they stand.
  expectReads(lineSkippingWhite, input, {"x y", "z", "", ""});
  expectReads(lineAsIs, input, {"   ", "  x y", "z", ""});
  // Each leading newline ends an empty line, but the one after "last" does not start another: the
  // next read is already the failing one.
  expectReads(lineAsIs, "\n\nlast\n", {"", "", "last", ""});
  expectReads(lineSkippingWhite, "\n\nlast\n", {"last", ""});
  expectReads(lineSkippingWhite, "", {""});
  expectReads(lineAsIs, "", {""});
  // The length is given because a plain literal would end at the NUL; 10 characters, the newline
  // and "next" make 15.
  expectReads(lineAsIs, std::string("nul\0inside\nnext", 15),
              {std::string("nul\0inside", 10), "next"});
}

TEST(ReadLine, EndOfInputShowsInTheFlagsAndGivesAnEmptyString) {
  for (bool skipWhite : {false, true}) {
    std::istringstream is("only");
    QelCString s;
    // No newline follows "only", so this read meets the end of input and still delivers its text.
    // The next read finds nothing, which adds the fail flag.
    EXPECT_TRUE(s.readLine(is, skipWhite).eof());
    EXPECT_EQ("only", s);
    s.readLine(is, skipWhite);
    EXPECT_TRUE(s.isNull());
    EXPECT_TRUE(is.eof());
    EXPECT_TRUE(is.fail());
  }
}

// The usual reading loop ends: the read after the last line fails.
TEST(StreamInput, ReadingLoopsEndAtTheEndOfInput) {
  const struct {
    Reader reader;
    std::string input;
    std::vector<std::string> items;
  } cases[] = {
      {lineAsIs, "a\nb", {"a", "b"}},
      {lineAsIs, "a\nb\n", {"a", "b"}},
      {lineSkippingWhite, "a\n\n b", {"a", "b"}},
      {nulTerminated, std::string("a\0b", 3), {"a", "b"}},
      {nulTerminated, std::string("a\0b\0", 4), {"a", "b"}},
      {word, " a b ", {"a", "b"}},
  };
  for (const auto& c : cases) {
    std::istringstream is(c.input);
    QelCString s;
    std::vector<std::string> got;
    // The stream is tested for failure, not for eof, so a last item without a terminator still
    // counts: "a\nb" gives "b". The guard bounds the loop should a reader never fail.
    for (int guard = 0; guard < 10 && c.reader(s, is); ++guard) got.push_back(s.asSTLString());
    EXPECT_EQ(c.items, got) << "input '" << c.input << "'";
  }
}

TEST(ReadString, ReadsUpToEachNul) {
  expectReads(nulTerminated, std::string("ab\0cd", 5), {"ab", "cd", ""});
  expectReads(nulTerminated, std::string("\0\0x", 3), {"", "", "x", ""});
  expectReads(nulTerminated, "line\nbreaks stay", {"line\nbreaks stay", ""});
}

TEST(WordInput, ReadsOneWordAtATime) {
  expectReads(word, "  one two", {"one", "two", ""});
  expectReads(word, "   \n\t  ", {""});
  expectReads(word, "", {""});
  expectReads(word, "a\nb\tc", {"a", "b", "c", ""});
}

TEST(StreamInput, AFieldWidthSetBeforeIsDropped) {
  std::istringstream is("abcdef ghijkl\nmnopqr");
  QelCString s;
  // Reading into a std::string takes the width as a limit, and 2 would give "ab". Here the whole
  // word is expected, with the width back at 0.
  is.width(2);
  is >> s;
  EXPECT_EQ("abcdef", s);
  EXPECT_EQ(0, is.width());
  is.width(3);
  s.readLine(is, true);
  EXPECT_EQ("ghijkl", s);
  EXPECT_EQ(0, is.width());
  is.width(4);
  s.readFile(is);
  EXPECT_EQ("mnopqr", s);
  EXPECT_EQ(0, is.width());
}

TEST(ReadFile, TakesEverythingLeftWhateverTheFlags) {
  // The 16 characters are "one\n" (4), "two\0" (4), "three\n" (6) and two blanks. readLine takes
  // the first 4, so substr(4) is what readFile must return, NUL and trailing blanks included.
  const std::string content("one\ntwo\0three\n  ", 16);
  std::istringstream is(content);
  QelCString first;
  first.readLine(is, false);
  EXPECT_EQ("one", first);

  // A failure flag set by someone else does not stop the raw read.
  is.setstate(std::ios::failbit);
  QelCString rest("stale");
  rest.readFile(is);
  EXPECT_EQ(content.substr(4), rest.asSTLString());
  EXPECT_TRUE(is.fail());

  rest.readFile(is);
  EXPECT_TRUE(rest.isNull());
}

TEST(ReadFile, LeavesAGoodStreamAtTheEndOfInput) {
  std::istringstream is("all of it");
  QelCString s;
  s.readFile(is);
  EXPECT_EQ("all of it", s);
  // Even a complete read leaves the stream failed as well as at its end, so the stream's state
  // after readFile does not tell success from failure.
  EXPECT_TRUE(is.eof());
  EXPECT_TRUE(is.fail());
}

TEST(ReadFile, ReadsARealFileWholeAndFitsTheResult) {
  char path[] = "/tmp/qelStreamXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string content;
  // Each line has 26 characters besides its number, so the 2000 lines make 58890 bytes, well past
  // the 4096 step of the capacity policy.
  for (int i = 0; i < 2000; ++i) content += "12:00:01.250 [Info] line " + std::to_string(i) + "\n";
  ASSERT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
  close(fd);

  std::ifstream in(path, std::ios::binary);
  QelCString s;
  s.readFile(in);
  unlink(path);
  EXPECT_EQ(content.size(), s.length());
  // Compared inside EXPECT_TRUE, a mismatch does not print both long texts.
  EXPECT_TRUE(s.asSTLString() == content);
  EXPECT_TRUE(in.eof());
  EXPECT_LE(s.capacity(), QelCString::expectedCapacity(s.length()));
}

TEST(Output, WritesEveryCharacterAndNeverPads) {
  std::ostringstream os;
  // A std::string would be padded to 10 columns here. The width must also be used up, or it would
  // fall on the next item written.
  os.width(10);
  os << QelCString("ab");
  EXPECT_EQ("ab", os.str());
  EXPECT_EQ(0, os.width());
  os << QelCString("c\0d", 3) << '|';
  EXPECT_EQ(std::string("abc\0d|", 6), os.str());
}

}  // namespace

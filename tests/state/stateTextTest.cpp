// The text of the state file (state/stateFormat.h): its exact form, paths and content checks
// with any bytes (also read back by a shell script), the version before, and tables of damaged
// files and of files that are not state files (never written).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "state/stateFile.h"
#include "tests/state/stateHelpers.h"

namespace {

using namespace stateTest;

class StateTextTest : public StateFileTest {};

TEST_F(StateTextTest, WritesTheDocumentedText) {
  StateFile state(path, report);
  lock(state);
  ModuleStanding twoFiles = position("/m2", "/m2.2005-07-22", 5, 6, 3);
  twoFiles.files[0].check = kept("", 0, 0, 0, "x\n", "y\n").check;
  twoFiles.files.push_back(kept("/m2.2005-07-21", 5, 4, 70, "old\n", "late\n"));
  Positions entries{
      position("/logs/my motor", "/logs/my motor.2005-07-22", 2049, 131, 4096),
      position("", "-", 0, UINT64_MAX, 0),
      position("a\\b\tc\nd%s\xff", "-x", 7, 8, 9),
      waiting("/logs/cold", 12986),
      twoFiles,
  };
  entries[0].files[0].check = kept("", 0, 0, 0, "12:00 first\n", "\xff\n").check;
  ASSERT_EQ(0, state.save(entries));
  EXPECT_EQ(
      "tmsTest-state 2\n"
      "module - /logs/my\\x20motor\n"
      "file 00000000000000004096 ff0a" +
          dots(60) +
          " 2049 131 12:00\\x20first\\x0a /logs/my\\x20motor.2005-07-22\n"
          "module - -\n"
          "file 00000000000000000000 " +
          dots(64) +
          " 0 18446744073709551615 - \\x2d\n"
          "module - a\\\\b\\x09c\\x0ad%s\\xff\n"
          "file 00000000000000000009 " +
          dots(64) +
          " 7 8 - -x\n"
          "module 12986 /logs/cold\n"
          "module - /m2\n" +
          // padding: the next line's start, offset and tail would straddle the first 512 bytes
          std::string(21, ' ') + "\n" + "file 00000000000000000003 790a" + dots(60) +
          " 5 6 x\\x0a /m2.2005-07-22\n"
          "file 00000000000000000070 6c6174650a" +
          dots(54) +
          " 5 4 old\\x0a /m2.2005-07-21\n"
          "end 10\n",
      contentOf(path));
  EXPECT_EQ(std::vector<std::string>{}, besides());
  EXPECT_EQ("", reported());
  EXPECT_EQ(entries, inFile(path));

  ASSERT_EQ(0, state.save({}));
  EXPECT_EQ("tmsTest-state 2\nend 0\n", contentOf(path));
  EXPECT_EQ(Positions{}, inFile(path));
}

// Any bytes in a module's path, a file's path and the check's samples come back as they were,
// and no offset, tail or start of a "file" line straddles a block of 512 bytes.
TEST_F(StateTextTest, AnyPathAndCheckComesBackAsItWasSaved) {
  const std::vector<std::string> paths = {
      "",
      "-",
      "--",
      " ",
      "a b",
      " lead",
      "trail ",
      "new\nline",
      "\n",
      "tab\there",
      "back\\slash",
      "\\x41",
      "\\",
      "100%s%n%%",
      "\xff\xfe\x80",
      "caf\xc3\xa9",
      "\x7f\x01\x1b",
      "end 1",
      "module - x",
      "file 1",
      "tmsTest-state 2",
      std::string("nul\0byte", 8),
      "/var/log/motor.2005-07-22",
      std::string(300, 'p'),
  };
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += char(b);
  Positions entries;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Each path once as a module and once as a file, beside a plain partner.
    entries.push_back(position(paths[i], "/f" + std::to_string(i), i, i + 1, int64_t(i) * 1000));
    entries.push_back(position("/m" + std::to_string(i), paths[i], ~uint64_t(0) - i, 0, i));
    // Samples of every length, of every byte.
    const size_t head = std::min<size_t>(paths[i].size(), ContentCheck::HeadBytes);
    const size_t tail = i % (ContentCheck::TailBytes + 1);
    entries.back().files.push_back(kept(paths[i] + ".old", 3, i, INT64_MAX,
                                        paths[i].substr(0, head),
                                        everyByte.substr(i * 7 % 200, tail)));
  }
  entries.push_back(position("/full checks", "/f", 1, 2, 3));
  entries.back().files[0].check =
      kept("", 0, 0, 0, everyByte.substr(0, 64), everyByte.substr(224, 32)).check;
  entries.back().files[0].position.offset = 32;
  entries.push_back(waiting("/waiting", 0));
  entries.push_back(waiting("/nothing", -1));
  StateFile state(path, report);
  lock(state);
  ASSERT_EQ(0, state.save(entries));
  EXPECT_EQ(entries, inFile(path));
  EXPECT_EQ("", reported());

  const std::string text = contentOf(path);
  int files = 0, modules = 0;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, 5, "file ") == 0) {
      ++files;
      EXPECT_LE(at % 512 + 5 + 20 + 1 + 64, 512u) << "a file line at " << at;
    } else if (text.compare(at, 7, "module ") == 0) {
      ++modules;
    }
  }
  EXPECT_EQ(int(entries.size()), modules);
  EXPECT_EQ(int(3 * paths.size() + 1), files);
}

TEST_F(StateTextTest, AShellScriptReadsTheStandings) {
  const std::string awkward = "/logs/a b\tc\\d%s\xff\xc3\xa9\nz";
  StateFile state(path, report);
  lock(state);
  Positions entries{position("/plain", "/plain.2005-07-22", 1, 2, 3),
                    position(awkward, awkward + ".2005-07-22", 2049, 131, 4096),
                    waiting("/cold", 12986)};
  entries[1].files[0].check = kept("", 0, 0, 0, "first\n", "last\n").check;
  ASSERT_EQ(0, state.save(entries));
  const std::string script = "tail -n +2 '" + path +
                             "' | while read -r kind a b c d e f; do\n"
                             "  case \"$kind\" in\n"
                             "    module) echo \"module $a\" >> '" +
                             dir / "numbers" + "'; printf '%b' \"$b\" > '" + dir / "module" +
                             "' ;;\n"
                             "    file) echo \"$((10#$a)) $c/$d\" >> '" +
                             dir / "numbers" + "'; printf '%b' \"$f\" > '" + dir / "file" +
                             "' ;;\n"
                             "  esac\n"
                             "done";
  ASSERT_EQ(0, system(("bash -c \"$(cat <<'EOF'\n" + script + "\nEOF\n)\"").c_str()));
  EXPECT_EQ("module -\n3 1/2\nmodule -\n4096 2049/131\nmodule 12986\n", contentOf(dir / "numbers"));
  EXPECT_EQ("/cold", contentOf(dir / "module"));
  EXPECT_EQ(awkward + ".2005-07-22", contentOf(dir / "file"));
}

// A damaged file: the standings that can be read are kept, one line says what is wrong, and the
// next save leaves a good file.
struct Damage {
  const char* what;
  std::string content;
  int result;
  std::vector<std::string> kept;  // the modules of the standings kept
  const char* said;               // a piece of the one report line
};

// Writes d's content at the state's path and loads it, expecting d's result and modules.
Positions loadCase(const Damage& d, StateFile& state) {
  writeFile(state.path(), d.content);
  Positions entries;
  EXPECT_EQ(d.result, state.load(entries));
  std::vector<std::string> modules;
  for (const ModuleStanding& p : entries) modules.push_back(p.module);
  EXPECT_EQ(d.kept, modules);
  return entries;
}

TEST_F(StateTextTest, DamagedFilesKeepWhatCanBeRead) {
  const std::string header = "tmsTest-state 2\n";
  const std::string fileA = "file 00000000000000000003 " + dots(64) + " 1 2 - /a.2005-07-22\n";
  const std::string a = "module - /a\n" + fileA;
  const std::string b = "module 7 /b\n";
  const std::string good = header + a + b + "end 3\n";
  const std::string huge(1 << 20, 'x');
  std::mt19937 random(7);
  std::string garbage(5000, '\0');
  for (char& c : garbage) c = char(random());
  const std::string okTail = " " + dots(64) + " 1 2 - /c\n";

  const std::vector<Damage> table = {
      {"garbage after the header", header + garbage, StateFile::Damaged, {}, "cut short"},
      {"header only", header, StateFile::Damaged, {}, "the file is cut short; 0 kept"},
      {"no end line", header + a + b, StateFile::Damaged, {"/a", "/b"}, "cut short; 2 kept"},
      {"cut in a file line",
       header + a.substr(0, a.size() - 10),
       StateFile::Damaged,
       {"/a"},
       "cut short; 1 kept"},
      {"cut in the end line",
       good.substr(0, good.size() - 2),
       StateFile::Damaged,
       {"/a", "/b"},
       "cut short"},
      {"end line without newline",
       good.substr(0, good.size() - 1),
       StateFile::Damaged,
       {"/a", "/b"},
       "cut short"},
      {"a line missing",
       header + a + "end 3\n",
       StateFile::Damaged,
       {"/a"},
       "its end line counts 3, but 2 entry lines are there"},
      {"a garbage line",
       header + a + "garbage\n" + b + "end 4\n",
       StateFile::Damaged,
       {"/a", "/b"},
       "1 unreadable line (the first is line 4); 2 kept"},
      {"a line after the end",
       good + b,
       StateFile::Damaged,
       {"/a", "/b"},
       "1 unreadable line (the first is line 6)"},
      {"a huge line",
       header + a + huge + "\n" + b + "end 4\n",
       StateFile::Damaged,
       {"/a", "/b"},
       "1 unreadable line (the first is line 4)"},
      {"a huge unfinished line", header + a + huge, StateFile::Damaged, {"/a"}, "cut short"},
      {"a module twice, its file lines with it",
       header + a + "module - /a\n" + fileA + b + "end 5\n",
       StateFile::Damaged,
       {"/a", "/b"},
       "2 unreadable lines (the first is line 4)"},
      {"a file line before any module",
       header + fileA + b + "end 2\n",
       StateFile::Damaged,
       {"/b"},
       "1 unreadable line (the first is line 2)"},
      {"bad module lines",
       header + a +
           "module /c\n"                       // no night
           "module - /c x\n"                   // three fields
           "module  - /c\n"                    // an empty field
           "module -1 /c\n"                    // a sign
           "module 0x1 /c\n"                   // not decimal
           "module 99999999999999999999 /c\n"  // past 64 bits
           "module - /c\\q\n"                  // unknown escape
           "modules - /c\n"                    // not the word
           "end 10\n",
       StateFile::Damaged,
       {"/a"},
       "8 unreadable lines (the first is line 4)"},
      {"bad file lines",
       header + a + "file 3" + okTail +                                // offset not 20 wide
           "file 0000000000000000003 " + dots(64) + " 1 2 - /c\n" +    // 19 wide
           "file 99999999999999999999" + okTail +                      // past what a file holds
           "file 0000000000000000000x" + okTail +                      // not decimal
           "file 00000000000000000003 " + dots(63) + " 1 2 - /c\n" +   // tail too short
           "file 00000000000000000003 " + dots(65) + " 1 2 - /c\n" +   // tail too long
           "file 00000000000000000003 0" + dots(63) + " 1 2 - /c\n" +  // half a byte
           "file 00000000000000000003 " + dots(2) + "61" + dots(60) + " 1 2 - /c\n" +  // a gap
           "file 00000000000000000003 x" + dots(63) + " 1 2 - /c\n" +                  // not hex
           "file 00000000000000000001 6161" + dots(60) + " 1 2 - /c\n" +  // a tail past the start
           "file 00000000000000000003 " + dots(64) + " 1 2 " + std::string(65, 'h') +
           " /c\n" +                                                      // a long head
           "file 00000000000000000003 " + dots(64) + " 1 2 - /c x\n" +    // seven fields
           "file 00000000000000000003 " + dots(64) + " 1 2 -\n" +         // five
           "file 00000000000000000003 " + dots(64) + " -1 2 - /c\n" +     // a sign
           "file 00000000000000000003 " + dots(64) + " 1 2 - /c\xff\n" +  // a raw byte
           "end 17\n",
       StateFile::Damaged,
       {"/a"},
       "15 unreadable lines (the first is line 4)"},
      {"a bad end line",
       header + a + "end two\n" + "end 2\n",
       StateFile::Damaged,
       {"/a"},
       "1 unreadable line (the first is line 4), its end line counts 2, but 3 entry lines are "
       "there"},
  };
  for (const Damage& d : table) {
    SCOPED_TRACE(d.what);
    StateFile state(path, report);
    const Positions entries = loadCase(d, state);
    const std::string said = reported();
    EXPECT_EQ(1, lineCount(said)) << said;
    EXPECT_NE(std::string::npos, said.find("tmsTest: ")) << said;
    EXPECT_NE(std::string::npos, said.find(path)) << said;
    EXPECT_NE(std::string::npos, said.find(d.said)) << said;

    // A damaged state file is still the program's own: the next save mends it.
    EXPECT_TRUE(state.writable());
    ASSERT_EQ(0, state.save(entries));
    EXPECT_EQ(entries, inFile(path));
    EXPECT_EQ("", reported());
  }
}

TEST_F(StateTextTest, KeptStandingsHoldTheirValues) {
  writeFile(path,
            "tmsTest-state 2\nmodule 12986 /logs/my\\x20motor\n"
            "file 00000000000000004096 610a" +
                dots(60) +
                " 2049 131 head\\x0a /logs/my\\x20motor.2005-07-22\n"
                "junk\n");
  ModuleStanding expected =
      position("/logs/my motor", "/logs/my motor.2005-07-22", 2049, 131, 4096);
  expected.files[0].check = kept("", 0, 0, 0, "head\n", "a\n").check;
  expected.waitingNight = 12986;
  EXPECT_EQ(Positions{expected}, load(path, StateFile::Damaged));
}

// The version before, with one position per module and no check, is read as a standing with
// one file and an empty check, and the next save writes the current version.
TEST_F(StateTextTest, TheVersionBeforeIsRead) {
  const std::string header = "tmsTest-state 1\n";
  const std::string a = "2049 131 4096 /logs/my\\x20motor /logs/my\\x20motor.2005-07-22\n";
  const std::string b = "0 18446744073709551615 0 - \\x2d\n";
  const std::vector<Damage> table = {
      {"whole", header + a + b + "end 2\n", StateFile::Loaded, {"/logs/my motor", ""}, ""},
      {"no end line", header + a + b, StateFile::Damaged, {"/logs/my motor", ""}, "cut short"},
      {"a module twice",
       header + a + "1 2 3 /logs/my\\x20motor /x\n" + "end 2\n",
       StateFile::Damaged,
       {"/logs/my motor"},
       "1 unreadable line (the first is line 3)"},
      {"an offset past what a file holds",
       header + "1 2 9223372036854775808 /a /a.1\n" + b + "end 2\n",
       StateFile::Damaged,
       {""},
       "1 unreadable line (the first is line 2)"},
      {"bad fields",
       header + a +
           "1 2 3 /c\n"                        // four fields
           "1 2 3 /c /c x\n"                   // six
           "1 2 3  /c /c\n"                    // an empty field
           "-1 2 3 /c /c\n"                    // a sign
           "1 2 18446744073709551616 /c /c\n"  // past 64 bits
           "1 2 3 /c\\q /c\n"                  // unknown escape
           "1 2 3 /c\xff /c\n"                 // a raw byte that is escaped
           "end 8\n",
       StateFile::Damaged,
       {"/logs/my motor"},
       "7 unreadable lines (the first is line 3)"},
      {"a version 2 line", header + "module - /a\nend 1\n", StateFile::Damaged, {}, "1 unreadable"},
  };
  for (const Damage& d : table) {
    SCOPED_TRACE(d.what);
    StateFile state(path, report);
    const Positions entries = loadCase(d, state);
    const std::string said = reported();
    EXPECT_NE(std::string::npos, said.find(d.said)) << said;
    if (d.result == StateFile::Loaded) {
      EXPECT_EQ("", said);
      EXPECT_EQ((Positions{position("/logs/my motor", "/logs/my motor.2005-07-22", 2049, 131, 4096),
                           position("", "-", 0, UINT64_MAX, 0)}),
                entries);
    }
    ASSERT_EQ(0, state.save(entries));
    EXPECT_EQ(0, contentOf(path).compare(0, 16, "tmsTest-state 2\n"));
    EXPECT_EQ(entries, inFile(path));
  }
}

// A path that holds something that is not a state file (and is not empty) is never written:
// not by save, not by saveIfDue, not in place.  One line names it; no lock is kept on it.
TEST_F(StateTextTest, WhatIsNotAStateFileIsNeverWritten) {
  struct Case {
    const char* what;
    std::string content;  // for a plain file
    const char* said;
  };
  const std::string huge(1 << 20, 'x');
  std::mt19937 random(7);
  std::string garbage(5000, '\0');
  for (char& c : garbage) c = char(random());
  const std::vector<Case> table = {
      {"a module's log", "12:00:00.000 [Info] started\n12:00:01.000 [Info] next\n",
       "it is not a state file (its first line is not 'tmsTest-state 2')"},
      {"garbage", garbage, "it is not a state file"},
      {"a later version", "tmsTest-state 3\nmodule - /a\nend 1\n",
       "it is the state file of a later version of the program"},
      {"cut in the header", "tmsTest-sta", "the file is cut short in its first line"},
      {"header without newline", "tmsTest-state 2", "the file is cut short in its first line"},
      {"blank first line", "\ntmsTest-state 2\nend 0\n", "it is not a state file"},
      {"a huge first line", huge + "\n", "it is not a state file"},
      {"a huge file without newline", huge + huge, "it is not a state file"},
      {"one byte", "t", "the file is cut short in its first line"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    writeFile(path, c.content);
    StateFile state(path, report);
    Positions entries{position("stale", "stale", 1, 1, 1)};
    EXPECT_EQ(StateFile::Unusable, state.load(entries));
    EXPECT_EQ(Positions{}, entries);
    EXPECT_FALSE(state.writable());
    const std::string said = reported();
    EXPECT_EQ(1, lineCount(said)) << said;
    EXPECT_EQ(0u, said.find("tmsTest: cannot use the saved positions in " + path + ": " + c.said))
        << said;
    EXPECT_NE(std::string::npos, said.find("; it is left as it is, positions are not kept, and "
                                           "every module starts at the end of its file\n"))
        << said;
    const Positions some{position("/a", "/a.1", 1, 2, 3)};
    EXPECT_EQ(-1, state.save(some));
    EXPECT_EQ(0, state.saveIfDue(some, 0));
    EXPECT_EQ(0, state.updateInPlace(some));
    EXPECT_EQ(c.content, contentOf(path));
    EXPECT_EQ(std::vector<std::string>{}, besides());
    EXPECT_EQ("", reported());
    // Not locked: another program told the same path finds the same.
    StateFile other(path, report);
    EXPECT_EQ(StateFile::Unusable, other.load(entries));
    reported();
  }
}

}  // namespace

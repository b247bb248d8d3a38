// Reading a records file from where the last run stopped: what comes in runs is what one run
// over everything gives; a rotation between runs (the renamed file still written into, as
// rsyslogd does until it has reopened its files) loses nothing and counts nothing twice; a
// file that shrank, or one not known, is read whole; an unfinished last line waits for its
// end; a line longer than a piece is passed over, as the reader of the rotated files passes it
// over.  The state file keeps it all between runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "records/recordInput.h"
#include "silence/fileCursor.h"
#include "silence/silenceState.h"
#include "tests/silence/silenceTestLines.h"
#include "tests/support/files.h"
#include "tests/support/tempDir.h"

namespace {

const int64_t Noon = 1797508800;  // 2026-12-17T12:00:00Z

using silenceTest::recordLine;

// What was heard, as text: 'wt1 ccd last=... beat=... records=... errors=...' a line.
std::string summary(const Hearing& hearing) {
  std::map<std::string, std::string> lines;
  for (const Hearing::Entry* e : hearing.all()) {
    lines[e->workstation + " " + e->label] = "last=" + std::to_string(e->lastHeard) +
                                             " beat=" + std::to_string(e->lastHeartbeat) +
                                             " records=" + std::to_string(Hearing::records(*e)) +
                                             " errors=" + std::to_string(Hearing::errors(*e));
  }
  std::string text;
  for (const auto& line : lines) text += line.first + " " + line.second + "\n";
  return text;
}

// The records n .. n + count - 1, each of its own second, of three workstations.
std::string records(int n, int count) {
  static const char* const Priorities[] = {"Info", "Error", "Heartbeat", "Warning", "Critical"};
  std::string text;
  for (int i = n; i < n + count; ++i) {
    text += recordLine(Noon + i, Priorities[i % 5], "wt" + std::to_string(i % 3), "ccd",
                       "record " + std::to_string(i));
  }
  return text;
}

// One run as tmsRecords --silent --state makes it: the state read, the file caught up with,
// the state written.
struct StatefulRun {
  explicit StatefulRun(const std::string& state) : state(state) {}
  FileCursor::Start catchUp(const std::string& path, Hearing& hearing) {
    std::vector<FileCursor> cursors;
    bool valid = false;
    silenceState::load(state, hearing, cursors, &valid);
    if (cursors.empty()) cursors.emplace_back(path);
    EXPECT_EQ(0, cursors[0].catchUp(hearing));
    EXPECT_EQ(0, silenceState::save(state, hearing, cursors));
    return cursors[0].start();
  }
  std::string state;
};

Hearing windowed() {
  Hearing hearing;
  hearing.setWindow(Hearing::nightOf(Noon) - 2);
  return hearing;
}

std::string oneRun(const std::string& text) {
  TempDir dir("tms-silence-one");
  EXPECT_TRUE(testSupport::writeFile(dir / "all.log", text));
  Hearing hearing = windowed();
  FileCursor cursor(dir / "all.log");
  EXPECT_EQ(0, cursor.catchUp(hearing));
  return summary(hearing);
}

TEST(FileCursor, RunsAfterNewRecordsGiveWhatOneRunGives) {
  TempDir dir("tms-silence-runs");
  const std::string log = dir / "central.log";
  std::string all;
  const std::string last = summary([&] {
    Hearing hearing;
    for (int part = 0; part < 4; ++part) {
      const std::string text = records(part * 50, 50);
      all += text;
      EXPECT_TRUE(testSupport::appendTo(log, text));
      hearing = windowed();
      const FileCursor::Start start = StatefulRun(dir / "state").catchUp(log, hearing);
      EXPECT_EQ(part == 0 ? FileCursor::Whole : FileCursor::Continued, start) << part;
    }
    return hearing;
  }());
  EXPECT_EQ(oneRun(all), last);
  EXPECT_NE(std::string::npos, last.find("wt0 ccd last=" + std::to_string(Noon + 198)));
  // A run without anything new reads nothing and changes nothing.
  Hearing again = windowed();
  StatefulRun(dir / "state").catchUp(log, again);
  EXPECT_EQ(last, summary(again));
}

TEST(FileCursor, ARotationBetweenRunsLosesNothingAndCountsNothingTwice) {
  struct Case {
    const char* name;
    const char* renamedTo;  // logrotate's names, with and without dateext
    bool writtenAfterRename;
    FileCursor::Start start;
  };
  const Case cases[] = {
      {"NAME.1", "central.log.1", false, FileCursor::AfterRotation},
      {"NAME.1, still written into after the rename", "central.log.1", true,
       FileCursor::AfterRotation},
      {"NAME-YYYYMMDD, still written into", "central.log-20261218", true,
       FileCursor::AfterRotation},
      // Not a name logrotate gives: not looked for, the new file is read whole.
      {"NAME.bak", "central.log.bak", false, FileCursor::Whole},
  };
  for (const Case& c : cases) {
    TempDir dir("tms-silence-rotation");
    const std::string log = dir / "central.log";
    std::string all = records(0, 40);
    testSupport::ModuleWriter writer(log);  // the daemon's descriptor, kept across the rename
    ASSERT_TRUE(writer.append(all));
    Hearing first = windowed();
    StatefulRun(dir / "state").catchUp(log, first);
    ASSERT_EQ(0, rename(log.c_str(), (dir / c.renamedTo).c_str())) << c.name;
    if (c.writtenAfterRename) {
      ASSERT_TRUE(writer.append(records(40, 7)));
      all += records(40, 7);
    }
    ASSERT_TRUE(testSupport::writeFile(log, records(47, 20)));
    all += records(47, 20);
    Hearing second = windowed();
    EXPECT_EQ(c.start, StatefulRun(dir / "state").catchUp(log, second)) << c.name;
    EXPECT_EQ(oneRun(all), summary(second)) << c.name;
  }
}

TEST(FileCursor, AFileThatShrankOrIsGoneIsReadWhole) {
  TempDir dir("tms-silence-shrank");
  const std::string log = dir / "central.log";
  ASSERT_TRUE(testSupport::writeFile(log, records(0, 30)));
  Hearing first = windowed();
  StatefulRun(dir / "state").catchUp(log, first);
  // Cut (copytruncate), then written anew: shorter than where the last run stopped.
  ASSERT_EQ(0, truncate(log.c_str(), 0));
  ASSERT_TRUE(testSupport::appendTo(log, records(100, 5)));
  Hearing second = windowed();
  EXPECT_EQ(FileCursor::Whole, StatefulRun(dir / "state").catchUp(log, second));
  EXPECT_EQ(3u, second.size());
  // The records of the first file were counted then; those of the new one now, once.
  Hearing expected = windowed();
  for (const std::string& text : {records(0, 30), records(100, 5)}) {
    FileCursor cursor(dir / "part.log");
    ASSERT_TRUE(testSupport::writeFile(dir / "part.log", text));
    ASSERT_EQ(0, cursor.catchUp(expected));
  }
  EXPECT_EQ(summary(expected), summary(second));

  // Renamed away and its old file gone (compressed, say): the new file is read whole.
  ASSERT_EQ(0, rename(log.c_str(), (dir / "central.log.1").c_str()));
  ASSERT_EQ(0, unlink((dir / "central.log.1").c_str()));
  ASSERT_TRUE(testSupport::writeFile(log, records(200, 3)));
  Hearing third = windowed();
  EXPECT_EQ(FileCursor::Whole, StatefulRun(dir / "state").catchUp(log, third));
}

TEST(FileCursor, AnUnfinishedLineWaitsForItsEnd) {
  TempDir dir("tms-silence-unfinished");
  const std::string log = dir / "central.log";
  const std::string line = recordLine(Noon + 5, "Error", "wt1", "ccd");
  ASSERT_TRUE(testSupport::writeFile(log, records(0, 1) + line.substr(0, line.size() - 10)));
  Hearing first = windowed();
  StatefulRun(dir / "state").catchUp(log, first);
  EXPECT_EQ(oneRun(records(0, 1)), summary(first));
  ASSERT_TRUE(testSupport::appendTo(log, line.substr(line.size() - 10)));
  Hearing second = windowed();
  StatefulRun(dir / "state").catchUp(log, second);
  EXPECT_EQ(oneRun(records(0, 1) + line), summary(second));
}

TEST(FileCursor, ALineLongerThanAPieceIsPassedOver) {
  const std::string longLine =
      recordLine(Noon + 7, "Error", "wt9", "ccd", std::string(FileCursor::PieceSize + 10, 'x'));
  const std::string text = records(0, 3) + longLine + records(3, 3);
  TempDir dir("tms-silence-long");
  ASSERT_TRUE(testSupport::writeFile(dir / "central.log", text));
  Hearing hearing = windowed();
  FileCursor cursor(dir / "central.log");
  ASSERT_EQ(0, cursor.catchUp(hearing));
  EXPECT_EQ(1u, cursor.tooLong());
  EXPECT_EQ(6u, cursor.records());
  EXPECT_EQ(static_cast<off_t>(text.size()), cursor.offset());
  EXPECT_EQ(oneRun(records(0, 6)), summary(hearing));
}

// The live file is read by the cursor, its rotated files by a record input: a line is too long
// for both or for neither.
TEST(FileCursor, ALineIsTooLongInTheLiveFileAsInARotatedOne) {
  for (size_t length : {RecordInput::BufferSize - 1000, RecordInput::BufferSize + 10,
                        4 * RecordInput::BufferSize + 10}) {
    const std::string text = records(0, 3) +
                             recordLine(Noon + 7, "Error", "wt9", "ccd", std::string(length, 'x')) +
                             records(3, 3);
    TempDir dir("tms-silence-long");
    ASSERT_TRUE(testSupport::writeFile(dir / "central.log", text));
    Hearing hearing = windowed();
    FileCursor cursor(dir / "central.log");
    ASSERT_EQ(0, cursor.catchUp(hearing));
    RecordInput rotated(dir / "central.log", false);
    ASSERT_EQ(0, rotated.open());
    const char* line;
    size_t lineLength;
    do {
      while (rotated.nextLine(line, lineLength)) {
      }
    } while (rotated.fill() == RecordInput::Data);
    EXPECT_EQ(length > RecordInput::BufferSize ? 1u : 0u, cursor.tooLong()) << length;
    EXPECT_EQ(rotated.tooLong(), cursor.tooLong()) << length;
  }
}

TEST(FileCursor, WhatCannotBeReadIsSaid) {
  TempDir dir("tms-silence-unreadable");
  Hearing hearing = windowed();
  FileCursor missing(dir / "missing.log");
  EXPECT_EQ(ENOENT, missing.catchUp(hearing));
  FileCursor folder(dir.path());
  EXPECT_EQ(EISDIR, folder.catchUp(hearing));
}

// The state keeps every name whole, whatever its bytes, and the nights' counts; a state of
// another kind, or broken, is none.
TEST(SilenceState, KeepsWhatWasHeardAndWhereEachInputStopped) {
  Hearing hearing = windowed();
  const std::vector<std::pair<std::string, std::string>> names = {
      {"wt1", "ccd"},
      {"detector-station-12", "k\xC3\xA4mera"},
      {"100%", "tab\there"},
      {"\xE6\x9C\x9B\xE9\x81\xA0", "%41"},
      {"", "empty-workstation"},
  };
  int n = 0;
  for (const auto& name : names) {
    Hearing::Entry entry;
    entry.workstation = name.first;
    entry.label = name.second;
    entry.lastHeard = Noon + n;
    entry.lastHeartbeat = n % 2 == 0 ? Hearing::Never : Noon - n;
    entry.nights = {{Hearing::nightOf(Noon) - 1, 5u + n, 1}, {Hearing::nightOf(Noon), 7, 0}};
    hearing.restore(entry);
    ++n;
  }
  std::vector<FileCursor> cursors;
  cursors.emplace_back("/var/log/tmstest/central log");
  cursors.back().restore(2049, 1234567, 987654321);
  const std::string text = silenceState::format(hearing, cursors);
  Hearing back = windowed();
  std::vector<FileCursor> backCursors;
  ASSERT_TRUE(silenceState::parse(text, back, backCursors)) << text;
  EXPECT_EQ(summary(hearing), summary(back));
  ASSERT_EQ(1u, backCursors.size());
  EXPECT_EQ("/var/log/tmstest/central log", backCursors[0].path());
  EXPECT_EQ(2049u, backCursors[0].device());
  EXPECT_EQ(1234567u, backCursors[0].inode());
  EXPECT_EQ(987654321, backCursors[0].offset());
  EXPECT_EQ(text, silenceState::format(back, backCursors));

  const std::string broken[] = {
      "",
      "tmsRecords silence 2\n",
      "tmsRecords silence 1\ninput 1 2 x path\n",
      "tmsRecords silence 1\ninput 1 2 -5 path\n",
      "tmsRecords silence 1\nheard 5 - wt1\n",
      "tmsRecords silence 1\nheard 5 - wt1 ccd 3:4\n",
      "tmsRecords silence 1\nheard 5 - wt%4 ccd\n",
      "tmsRecords silence 1\nsomething else\n",
  };
  for (const std::string& state : broken) {
    Hearing none = windowed();
    std::vector<FileCursor> noCursors;
    EXPECT_FALSE(silenceState::parse(state, none, noCursors)) << state;
    EXPECT_EQ(0u, none.size()) << state;
    EXPECT_TRUE(noCursors.empty()) << state;
  }
}

}  // namespace

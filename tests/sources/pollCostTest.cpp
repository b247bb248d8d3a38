// Polling runs for every source every second and parsing for every line: a poll that finds
// nothing allocates nothing, a message poll allocates only the messages, and a line is parsed
// without looking past its newline.  This binary counts every operator new.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "messages/messageRecycler.h"
#include "messages/qelMessage.h"
#include "tests/sources/sourceFixture.h"
#include "tests/support/allocationCounter.h"

namespace {

class PollCost : public SourceFixture {
 protected:
  void SetUp() override {
    SourceFixture::SetUp();
    path = nightFile("2005-07-22");
    append(path, "held\n");
    source = std::make_unique<TeskMessageSource>(base.c_str(), &now);
    ASSERT_TRUE(source->isValid());
  }

  // Lines 'HH:MM:SS.FFF [Info] <text>' of the given count, each text textLength long.
  static std::string logLines(int count, size_t textLength) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
      lines += "12:00:01.000 [Info] " + std::string(textLength, static_cast<char>('a' + i % 26));
      lines += "\n";
    }
    return lines;
  }

  // Allocations of one message poll that finds the given lines, the messages included.
  long messagePollCost(const std::string& lines, int expectedCount) {
    append(path, lines);
    QelTValOrderedVector<QELMessage*> messages;
    const long before = allocationCounter::count();
    const int count = source->readNewMessages(messages);
    const long cost = allocationCounter::count() - before;
    EXPECT_EQ(count, expectedCount);
    for (unsigned i = 0; i < messages.size(); ++i) delete messages[i];
    return cost;
  }

  // Allocations of building count messages with the given text, as the poll builds them, and
  // keeping them in a list.
  static long ownCost(int count, const std::string& text) {
    const TimeStamp stamp(TimeStamp(22, 7, 2005), 12, 0, 1);
    QelTValOrderedVector<QELMessage*> messages;
    const long before = allocationCounter::count();
    for (int i = 0; i < count; ++i) {
      messages.append(
          new QELMessage(text.c_str(), &stamp, QELMessage::Info, nullptr, nullptr, nullptr));
    }
    const long cost = allocationCounter::count() - before;
    for (unsigned i = 0; i < messages.size(); ++i) delete messages[i];
    return cost;
  }

  std::string path;
  std::unique_ptr<TeskMessageSource> source;
};

TEST_F(PollCost, EmptyPollsAllocateNothing) {
  QelCString out("untouched");
  QelTValOrderedVector<QELMessage*> messages;
  const long before = allocationCounter::count();
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(source->readNewMessages(out), 0);
    EXPECT_EQ(source->readNewMessages(messages), 0);
  }
  EXPECT_EQ(allocationCounter::count(), before);
  EXPECT_STREQ(out, "untouched");
}

// Where the source stands is taken after every round that sent: once the standing has held
// the source's files, refilling it takes nothing from the heap, with lines read in between.
TEST_F(PollCost, RefillingAStandingAllocatesNothing) {
  QelCString out;
  ModuleStanding standing;
  source->standing(standing);
  ASSERT_EQ(1u, standing.files.size());
  long taken = 0;
  for (int i = 0; i < 20; ++i) {
    append(path, "12:00:00.000 [Info] another line\n");
    EXPECT_GT(source->readNewMessages(out), 0);
    source->pollForwarded();
    const long before = allocationCounter::count();
    source->standing(standing);
    taken += allocationCounter::count() - before;
  }
  EXPECT_EQ(0, taken);
  EXPECT_EQ(static_cast<int64_t>(5 + 20 * 33), standing.files[0].position.offset);
}

TEST_F(PollCost, MessagePollAllocatesOnlyTheMessages) {
  const struct {
    int count;
    size_t textLength;
  } cases[] = {{1, 1}, {50, 1}, {3, 20}, {3, 160}, {3, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " lines of " + std::to_string(c.textLength));
    EXPECT_EQ(messagePollCost(logLines(c.count, c.textLength), c.count),
              ownCost(c.count, std::string(c.textLength, 'a')));
  }
}

// The forwarding loop gives every message back once sent: the polls after the first fill in the
// messages of the one before, and texts as long as those take nothing from the heap (a text of
// another length is refitted by the string's storage policy).
TEST_F(PollCost, PollsIntoRecycledMessagesAllocateNothing) {
  MessageRecycler& recycler = MessageRecycler::forThisThread();
  QelTValOrderedVector<QELMessage*> messages;
  long cost = -1;
  for (int poll = 0; poll < 3; ++poll) {
    append(path, logLines(40, 120));
    const long before = allocationCounter::count();
    EXPECT_EQ(source->readNewMessages(messages), 40);
    cost = allocationCounter::count() - before;
    for (unsigned i = 0; i < messages.size(); ++i) recycler.giveBack(messages[i]);
    messages.clear();
  }
  EXPECT_EQ(cost, 0);
}

TEST_F(PollCost, RawPollCostDoesNotGrowWithTheLines) {
  QelCString few, many;
  append(path, logLines(1, 30));
  long before = allocationCounter::count();
  EXPECT_GT(source->readNewMessages(few), 0);
  const long fewCost = allocationCounter::count() - before;

  append(path, logLines(150, 30));
  before = allocationCounter::count();
  EXPECT_GT(source->readNewMessages(many), 0);
  const long manyCost = allocationCounter::count() - before;
  EXPECT_EQ(fewCost, manyCost);
}

// The line ends right before a page that may not be read: a parser that looked for the end of
// the text rather than of the line would fault there.
TEST_F(PollCost, ParsingStopsAtTheNewline) {
  const long page = sysconf(_SC_PAGESIZE);
  void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  char* guard = static_cast<char*>(area) + page;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);

  const std::string cases[] = {"12:34:56.789 [Info] cleaning up\n", "12:34:56.789 [Info]\n",
                               "12:34:56.789 [\n", "12:34:56.789\n"};
  const bool parses[] = {true, false, false, false};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i]);
    char* line = guard - cases[i].size();
    memcpy(line, cases[i].data(), cases[i].size());  // no NUL: the guard page follows
    std::unique_ptr<QELMessage> message(source->stringToMessage(line));
    EXPECT_EQ(message != nullptr, parses[i]);
  }
  munmap(area, 2 * page);
}

}  // namespace

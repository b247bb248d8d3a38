// One round of each loop, without the whole program: stand-in sources that hand out what the
// test queued (one that floods, one whose file is missing), a sender that keeps what it is
// given, and a real daemon probe at a temporary socket path that the test binds and unbinds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "driver/forwardingLoop.h"
#include "driver/moduleSet.h"
#include "driver/printLoop.h"
#include "driver/sourceVisit.h"
#include "messages/messageRecycler.h"
#include "support/reporter.h"
#include "tests/messages/messageDefaultsFixture.h"
#include "tests/support/capturingReporter.h"
#include "tests/support/tempDir.h"

namespace {

// Hands out the queued lines, all of them in one poll, or, when flooding, one line and
// floodBytes claimed bytes in every poll for ever.  A missing source (valid false) opens on
// a retry once opensOnRetry is set.
class StandInSource final : public MessageSource {
 public:
  explicit StandInSource(const char* name) { setName(name); }

  std::deque<std::string> lines;
  long floodBytes = 0;
  bool valid = true;
  bool opensOnRetry = false;
  int polls = 0;
  int retries = 0;

  int openSource(const char*) override { return 0; }
  int retryOpenSource() override {
    ++retries;
    if (opensOnRetry) valid = true;
    return valid ? 0 : -1;
  }
  int closeSource() override { return 0; }
  int readNewMessages(QelCString& out) override {
    std::string text;
    const int bytes = take([&](const std::string& line) { text += line + "\n"; });
    if (bytes > 0) out = text.c_str();
    return bytes;
  }
  int readNewMessages(QelTValOrderedVector<QELMessage*>& out) override {
    const TimeStamp stamp(22, 7, 2005);
    int count = 0;
    take([&](const std::string& line) {
      out.append(MessageRecycler::forThisThread().make(line.c_str(), stamp, QELMessage::Info));
      ++count;
    });
    return count;
  }
  bool isValid() override { return valid; }
  int bytesReadByLastPoll() override { return lastBytes; }

 private:
  template <typename Each>
  int take(Each each) {
    ++polls;
    lastBytes = 0;
    if (!valid) return -1;
    if (floodBytes > 0) {
      each("flood " + std::to_string(polls));
      lastBytes = static_cast<int>(floodBytes);
      return lastBytes;
    }
    while (!lines.empty()) {
      lastBytes += static_cast<int>(lines.front().size()) + 1;
      each(lines.front());
      lines.pop_front();
    }
    return lastBytes;
  }

  int lastBytes = 0;
};

// The number of lines in text.
size_t lineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Keeps each record as '<priority> <component> <text>'.
class KeepingSender final : public MessageSender {
 public:
  std::vector<std::string> records;
  void send(QelTValOrderedVector<QELMessage*>& messages) override {
    for (unsigned i = 0; i < messages.size(); ++i) {
      const QELMessage* m = messages[i];
      records.push_back(std::string(QELMessage::priorityToString(m->priority)) + " " +
                        m->component.data() + " " + m->message.data());
    }
  }
};

// A datagram socket bound at a path while the object lives: a daemon, as far as the probe sees.
class DatagramDaemon {
 public:
  explicit DatagramDaemon(const std::string& path) : path(path) {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  }
  ~DatagramDaemon() {
    close(fd);
    unlink(path.c_str());
  }

 private:
  std::string path;
  int fd;
};

class ForwardingRoundTest : public MessageDefaultsFixture {
 protected:
  void SetUp() override { setenv("HOST", "ws-round", 1); }

  ModuleSet& with(std::initializer_list<StandInSource*> sources) {
    for (StandInSource* s : sources) modules.add(s, s->getName());
    return modules;
  }

  TempDir dir;
  const std::string socketPath = dir / "log";
  SystemLogProbe probe{socketPath.c_str()};
  KeepingSender sender;
  ModuleSet modules;
};

TEST_F(ForwardingRoundTest, SendsEachSourcesNewMessagesInOrder) {
  DatagramDaemon daemon(socketPath);
  StandInSource a("a"), b("b"), quiet("quiet");
  a.lines = {"first", "cleaning up tmp"};
  b.lines = {"third"};
  ForwardingLoop loop(probe, sender, [] { return false; });
  const Round round = loop.runRound(with({&a, &quiet, &b}));
  EXPECT_TRUE(round.drained);
  EXPECT_TRUE(round.sent);
  EXPECT_FALSE(round.holding);
  EXPECT_EQ((std::vector<std::string>{"Info a first", "Warning a cleaning up tmp", "Info b third"}),
            sender.records);
  // Each source was polled until a poll brought nothing.
  EXPECT_EQ(2, a.polls);
  EXPECT_EQ(1, quiet.polls);

  const Round idle = loop.runRound(modules);
  EXPECT_TRUE(idle.drained);
  EXPECT_FALSE(idle.sent);
  EXPECT_EQ(3u, sender.records.size());
}

TEST_F(ForwardingRoundTest, AFloodingSourceStopsAtItsLimitAndStarvesNoOther) {
  DatagramDaemon daemon(socketPath);
  StandInSource flood("flood"), after("after");
  flood.floodBytes = 64 * 1024;
  after.lines = {"not starved"};
  ForwardingLoop loop(probe, sender, [] { return false; });
  const Round round = loop.runRound(with({&flood, &after}));
  EXPECT_FALSE(round.drained) << "the flooding source may hold more: no wait before the next";
  EXPECT_EQ(SourceVisit::MaxBytesPerVisit / flood.floodBytes, flood.polls);
  ASSERT_FALSE(sender.records.empty());
  EXPECT_EQ("Info after not starved", sender.records.back());
  EXPECT_EQ(static_cast<size_t>(flood.polls) + 1, sender.records.size());
}

TEST_F(ForwardingRoundTest, AMissingSourceIsTriedOncePerRoundAndReadOnceItOpens) {
  DatagramDaemon daemon(socketPath);
  StandInSource missing("missing");
  missing.valid = false;
  ForwardingLoop loop(probe, sender, [] { return false; });
  loop.runRound(with({&missing}));
  loop.runRound(modules);
  EXPECT_EQ(2, missing.retries);
  EXPECT_EQ(0, missing.polls);
  missing.opensOnRetry = true;
  missing.lines = {"there at last"};
  const Round round = loop.runRound(modules);
  EXPECT_EQ(3, missing.retries);
  EXPECT_TRUE(round.sent);
  EXPECT_EQ(std::vector<std::string>{"Info missing there at last"}, sender.records);
}

TEST_F(ForwardingRoundTest, MessagesWaitWhileTheDaemonIsAwayAndGoFirstWhenItIsBack) {
  StandInSource a("a"), b("b");
  a.lines = {"one", "two"};
  b.lines = {"b one"};
  ForwardingLoop loop(probe, sender, [] { return false; });
  CapturingReporter lines;
  loop.warnWithoutDaemon();
  EXPECT_EQ(
      "tmsTest: warning: no syslog daemon listens on /dev/log; new lines wait in their files "
      "until one does\n",
      lines.err);

  // The first poll that brings messages finds nobody: they are held, nothing more is read.
  Round round = loop.runRound(with({&a, &b}));
  EXPECT_TRUE(round.holding);
  EXPECT_FALSE(round.sent);
  EXPECT_TRUE(round.drained) << "a round that holds back waits before the next";
  EXPECT_EQ(1, a.polls);
  EXPECT_EQ(0, b.polls);
  a.lines = {"three"};
  round = loop.runRound(modules);
  EXPECT_TRUE(round.holding);
  EXPECT_EQ(1, a.polls) << "nothing new is read while the daemon is away";
  EXPECT_TRUE(sender.records.empty());

  DatagramDaemon daemon(socketPath);
  round = loop.runRound(modules);
  EXPECT_FALSE(round.holding);
  EXPECT_TRUE(round.sent);
  EXPECT_EQ((std::vector<std::string>{"Info a one", "Info a two", "Info a three", "Info b b one"}),
            sender.records);
}

TEST(PrintRoundTest, PrintsEachPollsTextAndAnEmptyLine) {
  int ends[2];
  ASSERT_EQ(0, pipe2(ends, O_CLOEXEC | O_NONBLOCK));
  StandInSource a("a"), missing("missing");
  a.lines = {"raw one", "raw two"};
  missing.valid = false;
  ModuleSet modules;
  modules.add(&a, "a");
  modules.add(&missing, "missing");
  PrintLoop loop(ends[1]);
  const Round round = loop.runRound(modules);
  EXPECT_TRUE(round.sent);
  EXPECT_TRUE(round.drained);
  EXPECT_FALSE(round.outputGone);
  EXPECT_EQ(0, missing.retries) << "print-only does not reopen a missing file";
  char text[256];
  const ssize_t n = read(ends[0], text, sizeof text);
  EXPECT_EQ("raw one\nraw two\n\n", std::string(text, n > 0 ? static_cast<size_t>(n) : 0));
  close(ends[0]);
  close(ends[1]);
}

TEST(PrintRoundTest, EndsWhenItsOutputIsGone) {
  struct sigaction ignore = {}, saved;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(0, sigaction(SIGPIPE, &ignore, &saved));  // as the program does
  int ends[2];
  ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
  close(ends[0]);
  StandInSource a("a"), b("b");
  a.lines = {"lost"};
  b.lines = {"never read"};
  ModuleSet modules;
  modules.add(&a, "a");
  modules.add(&b, "b");
  CapturingReporter lines;
  PrintLoop loop(ends[1]);
  const Round round = loop.runRound(modules);
  EXPECT_TRUE(round.outputGone);
  EXPECT_EQ(0, b.polls);
  EXPECT_EQ("tmsTest: cannot write standard output: Broken pipe; stopping\n", lines.err);
  close(ends[1]);
  sigaction(SIGPIPE, &saved, nullptr);
}

// Sends what it is given, keeping the texts, and asks for a stop at its first send, as a stop
// signal arriving then would.
class StoppingSender final : public MessageSender {
 public:
  std::vector<std::string> texts;
  bool stopAsked = false;
  void send(QelTValOrderedVector<QELMessage*>& messages) override {
    for (unsigned i = 0; i < messages.size(); ++i) texts.push_back(messages[i]->message.data());
    stopAsked = true;
  }
};

// A stop asked for while a poll is being sent: that poll's messages go out, then neither the
// same source nor any later one is polled.
TEST_F(ForwardingRoundTest, AStopMidRoundSendsThePollInFlightAndVisitsNoMore) {
  DatagramDaemon daemon(socketPath);
  StoppingSender stopping;
  StandInSource flood("flood"), after("after");
  flood.floodBytes = 1024;
  after.lines = {"waits in its file"};
  modules.add(&flood, "flood");
  modules.add(&after, "after");
  ForwardingLoop loop(probe, stopping, [&stopping] { return stopping.stopAsked; });
  loop.runRound(modules);
  EXPECT_TRUE(stopping.stopAsked);
  EXPECT_EQ(std::vector<std::string>{"flood 1"}, stopping.texts);
  EXPECT_EQ(1, flood.polls);
  EXPECT_EQ(0, after.polls);
}

// Keeps the texts it is given and takes the daemon away during its first send, as a daemon
// stopped while records are sent.
class DaemonLosingSender final : public MessageSender {
 public:
  explicit DaemonLosingSender(std::unique_ptr<DatagramDaemon>& daemon) : daemon(daemon) {}
  std::vector<std::string> texts;
  void send(QelTValOrderedVector<QELMessage*>& messages) override {
    for (unsigned i = 0; i < messages.size(); ++i) texts.push_back(messages[i]->message.data());
    if (++sends == 1) daemon.reset();
  }

 private:
  std::unique_ptr<DatagramDaemon>& daemon;
  int sends = 0;
};

// syslog(3) says nothing of the records it could not pass on.  Those of a poll after which the
// daemon is found gone are counted as unconfirmed, never as sent, and said; nothing more is
// sent until a daemon listens again, and nothing is sent twice.  The daemon goes away while a
// new poll's records are sent, or while the messages held since it was away are.
TEST_F(ForwardingRoundTest, RecordsSentAsTheDaemonGoesAwayAreUnconfirmedNotSent) {
  struct Case {
    const char* name;
    bool heldFirst;  // no daemon at the first round: a's poll is held
  } const cases[] = {{"during a poll's send", false}, {"during the send of held messages", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInSource a("a"), b("b");
    ModuleSet set;
    set.add(&a, "a");
    set.add(&b, "b");
    std::unique_ptr<DatagramDaemon> daemon;
    DaemonLosingSender sender(daemon);
    ForwardingLoop loop(probe, sender, [] { return false; });
    CapturingReporter said;
    a.lines = {"a one", "a two"};
    b.lines = {"b one"};
    if (c.heldFirst) {
      // Then a daemon comes, and goes while the held messages are sent.
      EXPECT_TRUE(loop.runRound(set).holding);
      EXPECT_TRUE(sender.texts.empty());
    }
    daemon = std::make_unique<DatagramDaemon>(socketPath);
    Round round = loop.runRound(set);
    EXPECT_TRUE(round.holding);
    EXPECT_TRUE(round.sent) << "a's lines are handed on: their positions are kept";
    EXPECT_EQ((std::vector<std::string>{"a one", "a two"}), sender.texts);
    EXPECT_EQ(0u, a.counters().recordsSent);
    EXPECT_EQ(2u, a.counters().recordsUnconfirmed);
    EXPECT_EQ(0, b.polls) << "nothing more goes out once the daemon is found gone";
    EXPECT_EQ(
        "tmsTest: warning: the syslog daemon went away while 2 records of a were sent; "
        "they may be lost; new lines wait in their files until a daemon listens\n",
        said.err);

    EXPECT_TRUE(loop.runRound(set).holding);
    daemon = std::make_unique<DatagramDaemon>(socketPath);
    round = loop.runRound(set);
    EXPECT_FALSE(round.holding);
    EXPECT_EQ((std::vector<std::string>{"a one", "a two", "b one"}), sender.texts)
        << "none sent twice";
    EXPECT_EQ(1u, b.counters().recordsSent);
    EXPECT_EQ(0u, b.counters().recordsUnconfirmed);
    EXPECT_EQ(0u, a.counters().recordsSent);
    EXPECT_EQ(2u, a.counters().recordsUnconfirmed);
    EXPECT_EQ(1u, lineCount(said.err)) << "said once";
  }
}

}  // namespace

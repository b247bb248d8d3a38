// Records of more than one machine, collected with the syslog daemons that are already there:
// tmsTest sends to the local rsyslogd (the private one this test runs next to), which relays
// facility local3 over RELP with the packaged forwarding rule; a second, central rsyslogd,
// started here with the packaged central configuration, writes them into a file and a named
// pipe, and the receiver reads them back from that pipe with every field as the module wrote
// it.  Everything stays inside this test's private network namespace, on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "messages/qelMessage.h"
#include "syslog/syslogfwd.h"
#include "tests/ops/opsHelpers.h"
#include "tests/support/e2e.h"

namespace {

const char* const Workstation = "wt-relay1";
const char* const Module = "ccdcontrol";

// One line a module writes, and what the central side must read back from it.
struct Case {
  std::string line;      // as appended to the daily file, without its newline
  const char* time;      // 'HH:MM:SS' of the record
  const char* priority;  // display name after the "cleaning up" rule
  const char* severity;  // local3.<severity> in the central daemon's file
  std::string text;      // the record's text
};

std::vector<Case> firstBatch() {
  const std::string longText(200, 'x');
  return {
      {"10:00:00.000 [Info] cleaning up tmp", "10:00:00", "Warning", "warning", "cleaning up tmp"},
      {"10:00:01.250 [Error] disk  full   on /data", "10:00:01", "Error", "err",
       "disk  full   on /data"},
      {"23:59:59.999 [Heartbeat] 100% done, %s %d kept", "23:59:59", "Heartbeat", "debug",
       "100% done, %s %d kept"},
      {"00:00:07.000 [notice] temp\xC3\xA9rature 25 \xC2\xB0"
       "C",
       "00:00:07", "Notice", "notice",
       "temp\xC3\xA9rature 25 \xC2\xB0"
       "C"},
      {"01:02:03.004 [Bogus] unknown word", "01:02:03", "Unknown", "debug", "unknown word"},
      {"01:00:00.000 [Critical] ", "01:00:00", "Critical", "crit", ""},
      {"02:00:00.000 [Alert] trailing blanks kept  ", "02:00:00", "Alert", "alert",
       "trailing blanks kept  "},
      {"03:00:00.000 [Debug] " + longText, "03:00:00", "Debug", "debug",
       longText.substr(0, QELMessage::MaxMessageLength)},
  };
}

// Fields of a received message, in the order of the record line, for one readable comparison.
std::string describe(const QELMessage& m) {
  return std::string(m.timeStamp->asString("%d/%m/%Y %H:%M:%S")) + " | " +
         QELMessage::priorityToString(m.priority) + " | " + std::string(m.workstation) + " | " +
         std::string(m.label) + " | " + std::string(m.component) + " | [" + std::string(m.message) +
         "]";
}

std::string expected(const Case& c, const std::string& night) {
  return e2e::lineDate(night, c.time) + " " + c.time + " | " + c.priority + " | " + Workstation +
         " | " + Module + " | " + Module + " | [" + c.text + "]";
}

class CentralRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* syslogDir = getenv("TMS_SYSLOG_DIR");
    ASSERT_NE(nullptr, syslogDir) << "run me under scripts/withPrivateSyslog.sh";
    ASSERT_NE(nullptr, getenv("TMS_RSYSLOG_EXTRA_CONF")) << "the local relay rule is missing";
    localLog_ = std::string(syslogDir) + "/local3.log";
    // Each test has a central host of its own; the local daemon is shared.
    central_.create(TMS_SOURCE_DIR,
                    std::string(syslogDir) + "/central-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    if (HasFatalFailure()) return;

    // The receiver holds the pipe open before the central daemon first writes to it: the
    // daemon writes only while somebody reads.
    receiver_.reset(new SyslogMessageForwarder(0, 0, central_.pipe().c_str()));
    ASSERT_EQ(0, receiver_->openForReceiving());
    central_.start();
  }

  void TearDown() override {
    program_.reset();
    central_.stop();
    for (unsigned i = 0; i < received_.size(); ++i) delete received_[i];
  }

  // Starts tmsTest on one module and returns the daily file it opened.  The files of the
  // nights around now both exist, so that a start right at 12:00 UTC still finds one.
  std::string startProgram() {
    const std::string base = central_.dir() + "/modules/" + Module;
    const time_t now = time(nullptr);
    for (time_t when : {now, now + 600}) e2e::appendTo(base + "." + e2e::nightDate(when), "");
    program_.reset(new e2e::Program({base}, {std::string("HOST=") + Workstation}));
    EXPECT_TRUE(program_->waitForOut(" valid: "));
    const std::string started = program_->out();
    EXPECT_NE(std::string::npos, started.find(base + " valid: 1")) << started;
    const size_t at = started.rfind("opening: ");
    if (at == std::string::npos) return "";
    return started.substr(at + 9, started.find('\n', at) - at - 9);
  }

  // Appends the cases' lines, as the module would, in one write.
  static void appendLines(const std::string& file, const std::vector<Case>& cases) {
    std::string text;
    for (const Case& c : cases) text += c.line + "\n";
    e2e::appendTo(file, text);
  }

  // Reads from the central pipe until count messages in all have arrived (bounded).
  void receive(unsigned count) {
    e2e::waitFor([&] {
      receiver_->receiveMessages(received_);
      return received_.size() >= count;
    });
  }

  // The central file's lines that carry a record, in arrival order.
  std::vector<std::string> centralRecords() const {
    std::vector<std::string> lines;
    std::istringstream in(e2e::readFile(central_.log()));
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("QELLog:") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  void expectReceived(unsigned first, const std::vector<Case>& cases, const std::string& night) {
    ASSERT_EQ(first + cases.size(), received_.size());
    // The daemon flushes its file at the end of a batch, which may come after the pipe's write.
    e2e::waitFor([&] { return centralRecords().size() >= first + cases.size(); });
    const std::vector<std::string> lines = centralRecords();
    ASSERT_EQ(first + cases.size(), lines.size());
    for (unsigned i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(expected(cases[i], night), describe(*received_[first + i])) << cases[i].line;
      // The syslog priority survived the relay too, not only the text that names it.
      EXPECT_NE(std::string::npos,
                lines[first + i].find(std::string(" local3.") + cases[i].severity + " "))
          << lines[first + i];
    }
  }

  std::string localLog_;
  ops::CentralHost central_;
  std::unique_ptr<SyslogMessageForwarder> receiver_;
  QelTValOrderedVector<QELMessage*> received_;  // owns the messages read back
  std::unique_ptr<e2e::Program> program_;
};

TEST_F(CentralRelayTest, RecordsArriveAtTheCentralHostWithEveryField) {
  const std::string file = startProgram();
  ASSERT_FALSE(file.empty());
  const std::string night = file.substr(file.size() - 10);
  const std::vector<Case> cases = firstBatch();
  appendLines(file, cases);
  receive(cases.size());
  expectReceived(0, cases, night);
}

// Records sent while the central daemon is down wait in the local daemon's queue and arrive,
// in order, once it is back.
TEST_F(CentralRelayTest, RecordsWaitForTheCentralHostToComeBack) {
  const std::string file = startProgram();
  ASSERT_FALSE(file.empty());
  const std::string night = file.substr(file.size() - 10);
  const std::vector<Case> before = {
      {"08:00:00.000 [Info] before the outage", "08:00:00", "Info", "info", "before the outage"}};
  appendLines(file, before);
  receive(1);
  expectReceived(0, before, night);

  central_.stop();
  const std::vector<Case> during = {{"08:00:01.000 [Warning] sent during the outage", "08:00:01",
                                     "Warning", "warning", "sent during the outage"},
                                    {"08:00:02.000 [Error] also during the outage", "08:00:02",
                                     "Error", "err", "also during the outage"}};
  appendLines(file, during);
  // The local daemon has them once its own file shows them; its relay then finds the
  // central host gone and keeps them queued.
  ASSERT_TRUE(e2e::waitFor([&] {
    return e2e::readFile(localLog_).find("also during the outage") != std::string::npos;
  })) << e2e::readFile(localLog_);
  // Give the relay time for its first, failing, attempt, so that the records really wait in
  // the queue rather than find the central host back at once.
  sleep(2);

  central_.start();
  receive(1 + during.size());
  expectReceived(1, during, night);
}

}  // namespace

// The forwarder against the private daemon: the records that sendMessages writes, as the
// daemon files them, and the same records read back from the daemon's named pipe by the
// receiving side.  The receiver opens the pipe before anything is sent, because the daemon
// drops what it cannot write to a pipe that nobody reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syslog/syslogfwd.h"
#include "tests/support/e2e.h"
#include "time/TimeStamp.h"

namespace {

using e2e::Record;

// Owns the messages of one test; the lists only refer to them.
class Messages {
 public:
  ~Messages() {
    for (QELMessage* m : owned) delete m;
  }
  QELMessage* add(const char* text, QELMessage::PriorityStates priority, const char* label,
                  const char* component, const char* workstation, unsigned seconds = 56) {
    const TimeStamp date(22, 7, 2005);
    const TimeStamp stamp(date, 12, 34, seconds);
    owned.push_back(new QELMessage(text, &stamp, priority, label, component, workstation));
    return owned.back();
  }

 private:
  std::vector<QELMessage*> owned;
};

class SyslogRecordsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    receiver = new SyslogMessageForwarder(
        0, 0, (e2e::requiredEnv("TMS_SYSLOG_DIR") + "/local3.pipe").c_str());
    ASSERT_EQ(0, receiver->openForReceiving());
  }
  static void TearDownTestSuite() { delete receiver; }

  // Reads the pipe until count messages came back; each as formatMessage('|') gives it.
  static std::vector<std::string> receiveFromPipe(size_t count) {
    std::vector<std::string> received;
    e2e::waitFor([&] {
      QelTValOrderedVector<QELMessage*> list;
      receiver->receiveMessages(list);
      for (unsigned i = 0; i < list.size(); ++i) {
        received.push_back(list[i]->formatMessage('|').data());
        delete list[i];
      }
      return received.size() >= count;
    });
    return received;
  }

  static SyslogMessageForwarder* receiver;
};

SyslogMessageForwarder* SyslogRecordsTest::receiver = nullptr;

TEST_F(SyslogRecordsTest, WritesOneRecordPerMessageAtItsLevelOnTheFacility) {
  Messages messages;
  QelTValOrderedVector<QELMessage*> list;
  list.append(messages.add("cleaning up 100%d %s%n", QELMessage::Warning, "lab", "comp", "wt1"));
  list.append(nullptr);
  list.append(messages.add("disk full", QELMessage::Error, "lab", "comp", "wt1"));
  list.append(messages.add("alive", QELMessage::Heartbeat, "lab", "comp", "wt1"));

  e2e::SyslogOutput syslog;
  const size_t mark = syslog.mark();
  SyslogMessageForwarder forwarder(152, 0, nullptr);  // local3
  EXPECT_EQ(4, forwarder.sendMessages(list));
  const std::vector<Record> records = syslog.waitFor(mark, 3);
  ASSERT_EQ(3u, records.size());
  // Priority values 156, 155 and 159: local3 (152) with the levels 4, 3 and 7.
  const int severities[] = {4, 3, 7};
  const char* const texts[] = {
      "QELLog:22/07/2005 12:34:56 Warning wt1 lab comp cleaning up 100%d %s%n",
      "QELLog:22/07/2005 12:34:56 Error wt1 lab comp disk full",
      "QELLog:22/07/2005 12:34:56 Heartbeat wt1 lab comp alive",
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ("local3", records[i].facility);
    EXPECT_EQ(severities[i], records[i].severity);
    EXPECT_EQ(texts[i], records[i].text);
  }

  const std::vector<std::string> back = receiveFromPipe(3);
  ASSERT_EQ(3u, back.size());
  EXPECT_EQ("22/07/2005 12:34:56|Warning|wt1|lab|comp|cleaning up 100%d %s%n", back[0]);
  EXPECT_EQ("22/07/2005 12:34:56|Error|wt1|lab|comp|disk full", back[1]);
  EXPECT_EQ("22/07/2005 12:34:56|Heartbeat|wt1|lab|comp|alive", back[2]);
}

TEST_F(SyslogRecordsTest, RecordsComeBackFromThePipeWithEveryField) {
  Messages messages;
  QelTValOrderedVector<QELMessage*> list;
  list.append(messages.add("no workstation", QELMessage::Info, "lab", "comp", "", 1));
  list.append(messages.add("no label, no component", QELMessage::Notice, "", "", "wt2", 2));
  list.append(messages.add("  blanks  inside", QELMessage::Critical, "lab", "comp", "wt3", 3));
  list.append(messages.add("", QELMessage::Debug, "lab", "comp", "wt4", 4));
  list.append(messages.add("cut by the setters", QELMessage::Unknown, std::string(40, 'l').c_str(),
                           std::string(40, 'c').c_str(), "workstation-too-long", 5));
  list.append(messages.add("x", QELMessage::Emergency, "", "", "", 6));
  SyslogMessageForwarder forwarder(152, 0, nullptr);
  forwarder.sendMessages(list);

  const std::vector<std::string> back = receiveFromPipe(list.size());
  ASSERT_EQ(list.size(), back.size());
  for (unsigned i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]->formatMessage('|').data(), back[i]);
  }
  EXPECT_EQ("22/07/2005 12:34:01|Info||lab|comp|no workstation", back[0]);
}

}  // namespace

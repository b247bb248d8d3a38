// The forwarder's receiving side, fed through a real named pipe by a second descriptor, and
// the parts of its sending side that need no system log.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/reporter.h"
#include "syslog/syslogfwd.h"
#include "tests/support/capturingReporter.h"
#include "tests/support/tempDir.h"

namespace {

// The two belong together: GoodRecord is what goes into the pipe after the identifier, GoodFields
// what fields() gives for it. Change one and the other must follow.
const char* const GoodRecord = "22/07/2005 12:34:56 Warning wt1 lab comp cleaning up";
const char* const GoodFields = "22/07/2005 12:34:56|Warning|wt1|lab|comp|cleaning up";

// A received message as one line: time stamp, priority, workstation, label, component, text.
std::string fields(const QELMessage* message) {
  return std::string(message->formatMessage('|').data());
}

// What one receiveMessages call gave: its result, the messages, and its standard output.
struct Received {
  int result = 0;
  std::vector<std::string> messages;
  std::string output;
};

// A temporary directory holding a named pipe, a forwarder reading it and a writer feeding it.
class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipePath = dir / "local3.pipe";
    ASSERT_EQ(0, mkfifo(pipePath.c_str(), 0600));
    forwarder = new SyslogMessageForwarder(152, 0, pipePath.c_str());
    // The forwarder opens the pipe before a writer exists, so its open must return without waiting
    // for one. The order matters for the next step too, since a write-only open would wait for a
    // reader.
    ASSERT_EQ(0, forwarder->openForReceiving());
    writer = open(pipePath.c_str(), O_WRONLY);  // a reader holds the pipe: this does not block
    ASSERT_GE(writer, 0);
  }

  void TearDown() override {
    // SetUp may have ended early at a failed assertion: writer is then still -1, and deleting a
    // null forwarder does nothing.
    if (writer >= 0) close(writer);
    delete forwarder;
  }

  // Writes in one call while nobody reads, so the bytes must fit into the pipe's free space or the
  // test would hang. The largest load here, a little over 10000 bytes, stays below the usual 64
  // KiB of a Linux pipe.
  void send(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(writer, bytes.data(), bytes.size()));
  }

  Received receive() {
    Received received;
    QelTValOrderedVector<QELMessage*> list;
    {
      // The reporter lives only for this block: its text is copied out before it goes, and the
      // messages are formatted after that.
      CapturingReporter output;
      received.result = forwarder->receiveMessages(list);
      received.output = output.out;
    }
    // The list holds bare pointers and the messages belong to the caller, so each is deleted once
    // its fields have been copied.
    for (unsigned i = 0; i < list.size(); ++i) {
      received.messages.push_back(fields(list[i]));
      delete list[i];
    }
    return received;
  }

  int bytesInPipe() {
    int waiting = 0;
    EXPECT_EQ(0, ioctl(writer, FIONREAD, &waiting));
    return waiting;
  }

  // Receives until the pipe is empty, gathering everything.
  Received receiveAll() {
    Received all;
    // The limit of 1000 reads makes a forwarder that stops draining the pipe fail the test instead
    // of hanging it. An empty pipe ends the loop even if the forwarder still keeps an unfinished
    // record.
    for (int reads = 0; reads < 1000 && bytesInPipe() > 0; ++reads) {
      Received one = receive();
      all.result += one.result;
      all.messages.insert(all.messages.end(), one.messages.begin(), one.messages.end());
      all.output += one.output;
    }
    return all;
  }

  TempDir dir;
  std::string pipePath;
  SyslogMessageForwarder* forwarder = nullptr;
  int writer = -1;
};

struct ParseCase {
  const char* line;      // as the system log writes it, without the newline
  const char* expected;  // the message's fields, or null when the line must be refused
};

TEST_F(ReceiverTest, ParsesEachRecordIntoTheFieldsTheSenderWrote) {
  const std::string w100(100, 'w'), l100(100, 'l'), c100(100, 'c'), t300(300, 't');
  const std::string longFields =
      "QELLog:22/07/2005 12:34:56 Info " + w100 + " " + l100 + " " + c100 + " " + t300;
  // Fields that are too long are cut, not refused: 100 characters of workstation become 15, label
  // and component 25 each, and 300 characters of text become 160.
  const std::string longFieldsCut = "22/07/2005 12:34:56|Info|" + std::string(15, 'w') + "|" +
                                    std::string(25, 'l') + "|" + std::string(25, 'c') + "|" +
                                    std::string(160, 't');
  const std::string longPriority =
      "QELLog:22/07/2005 12:34:56 " + std::string(200, 'P') + " wt lab comp x";
  // Exactly one blank separates two fields, so further blanks carry meaning: "Info  lab" has an
  // empty workstation, "Info    x" has three empty fields, and of the two blanks after "comp" the
  // second belongs to the text. A missing text is accepted, with or without the blank before it,
  // but a missing component, time, or blank after the time is refused. An unknown priority, even
  // one of 200 characters, becomes "Unknown" and costs the record nothing else.
  const ParseCase cases[] = {
      {"Jul 22 12:34:57 host prog: QELLog:22/07/2005 12:34:56 Warning wt1 lab comp cleaning up",
       GoodFields},
      {"prog:QELLog:22/07/2005 12:34:56 Warning wt1 lab comp cleaning up", GoodFields},
      {"QELLog:22/07/2005 12:34:56 Info  lab comp x", "22/07/2005 12:34:56|Info||lab|comp|x"},
      {"QELLog:22/07/2005 12:34:56 Info    x", "22/07/2005 12:34:56|Info||||x"},
      {"QELLog:22/07/2005 12:34:56 Error wt lab comp  two  blanks ",
       "22/07/2005 12:34:56|Error|wt|lab|comp| two  blanks "},
      {"QELLog:22/07/2005 12:34:56 Info wt lab comp ", "22/07/2005 12:34:56|Info|wt|lab|comp|"},
      {"QELLog:22/07/2005 12:34:56 Info wt lab comp", "22/07/2005 12:34:56|Info|wt|lab|comp|"},
      {"QELLog:22/07/2005 12:34:56 Bogus wt lab comp x",
       "22/07/2005 12:34:56|Unknown|wt|lab|comp|x"},
      {"QELLog:01/01/2006 23:59:59 Heartbeat wt lab comp 100% %d %s",
       "01/01/2006 23:59:59|Heartbeat|wt|lab|comp|100% %d %s"},
      {longFields.c_str(), longFieldsCut.c_str()},
      {longPriority.c_str(), "22/07/2005 12:34:56|Unknown|wt|lab|comp|x"},
      {"QELLog:garbage", nullptr},
      {"QELLog:22/07/2005 12:34:56 Info wt lab", nullptr},
      {"QELLog:22/07/2005 12:34:56Info wt lab comp x", nullptr},
      {"QELLog:22/07/2005 Info wt lab comp x", nullptr},
  };
  // The cases share one forwarder, so bytes left over from one line would show up in the next
  // case.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.line);
    send(std::string(c.line) + "\n");
    Received received = receive();
    if (c.expected != nullptr) {
      EXPECT_EQ(1, received.result);
      ASSERT_EQ(1u, received.messages.size());
      EXPECT_EQ(c.expected, received.messages[0]);
      EXPECT_EQ("", received.output);
    } else {
      // A refused line is reported from its identifier on, without what the system log put before
      // it. Each refused case must therefore contain "QELLog:", or strstr gives null here.
      const char* record = strstr(c.line, "QELLog:");
      EXPECT_EQ(0, received.result);
      EXPECT_TRUE(received.messages.empty());
      EXPECT_EQ(std::string("Error reading message: did not read 10 tokens\n") +
                    "invalid QEL Message:" + record + "\n",
                received.output);
    }
  }
}

TEST_F(ReceiverTest, TakesSeveralRecordsFromOneReadAndSkipsOtherLines) {
  // Four lines, two records: the first line has no identifier and the last only the beginning of
  // one. Although complete, both are passed over without a word on the output.
  send(std::string("no record on this line\nhost prog: QELLog:") + GoodRecord +
       "\nQELLog:22/07/2005 12:35:00 Error wt2 lab2 comp2 disk full\nQELLo\n");
  Received received = receive();
  EXPECT_EQ(2, received.result);
  ASSERT_EQ(2u, received.messages.size());
  EXPECT_EQ(GoodFields, received.messages[0]);
  EXPECT_EQ("22/07/2005 12:35:00|Error|wt2|lab2|comp2|disk full", received.messages[1]);
  EXPECT_EQ("", received.output);
}

TEST_F(ReceiverTest, ReceivesARecordSplitAcrossTwoReadsAtEveryByteOnce) {
  const std::string line = std::string("Jul 22 12:34:57 host prog: QELLog:") + GoodRecord + "\n";
  // Cuts run from 1 to size - 1, so neither part is empty. They fall in the log's prefix, inside
  // the identifier and inside the fields; the last one holds back only the newline, which shows
  // that a record is not delivered before its line has ended.
  for (size_t cut = 1; cut < line.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    send(line.substr(0, cut));
    Received first = receive();
    EXPECT_EQ(0, first.result);
    EXPECT_TRUE(first.messages.empty());
    send(line.substr(cut));
    Received second = receive();
    EXPECT_EQ(1, second.result);
    ASSERT_EQ(1u, second.messages.size());
    EXPECT_EQ(GoodFields, second.messages[0]);
    EXPECT_EQ("", first.output + second.output);
    EXPECT_EQ(0, receive().result);  // nothing is left over to be received twice
  }
}

TEST_F(ReceiverTest, KeepsAnUnfinishedRecordWhileNothingMoreArrives) {
  send("QELLog:22/07/2005 12:34:56 Warn");
  EXPECT_EQ(0, receive().result);
  EXPECT_EQ(0, receive().result);  // an empty read keeps the tail
  send("ing wt1 lab comp cleaning up\n");
  Received received = receive();
  ASSERT_EQ(1u, received.messages.size());
  EXPECT_EQ(GoodFields, received.messages[0]);
}

TEST_F(ReceiverTest, NulBytesDoNotHideTheRecordsBehindThem) {
  // The lengths are given because a string built from a bare literal would end at the first NUL:
  // "junk\0more " is 10 bytes, and the two NULs later stand right before a record's prefix.
  send(std::string("junk\0more ", 10) + "QELLog:" + GoodRecord + "\n" + std::string("\0\0", 2) +
       "prog: QELLog:22/07/2005 12:35:00 Error wt2 lab2 comp2 x\n");
  Received received = receive();
  EXPECT_EQ(2, received.result);
  ASSERT_EQ(2u, received.messages.size());
  EXPECT_EQ(GoodFields, received.messages[0]);
  EXPECT_EQ("22/07/2005 12:35:00|Error|wt2|lab2|comp2|x", received.messages[1]);
}

TEST_F(ReceiverTest, ARecordThatFillsTheBufferExactlyIsStillReceived) {
  const std::string head = std::string("QELLog:") + "22/07/2005 12:34:56 Info wt lab comp ";
  // Head, text and newline together are exactly ReceiveBufferLength bytes. The head takes 44 of
  // them, and the text arrives cut to its 160 characters.
  const size_t textLength = SyslogMessageForwarder::ReceiveBufferLength - head.size() - 1;
  send(head + std::string(textLength, 'x') + "\n");
  Received received = receiveAll();
  ASSERT_EQ(1u, received.messages.size());
  EXPECT_EQ("22/07/2005 12:34:56|Info|wt|lab|comp|" + std::string(160, 'x'), received.messages[0]);
  EXPECT_EQ("", received.output);
}

TEST_F(ReceiverTest, DropsARecordTooLongForTheBufferWithOneLineAndGoesOn) {
  const std::string head = std::string("QELLog:") + "22/07/2005 12:34:56 Info wt lab comp ";
  // The first length is the smallest that no longer fits: from the identifier to the newline the
  // record has ReceiveBufferLength + 1 bytes, one more than in the test above. In both cases the
  // good record behind it must survive the dropping.
  for (size_t textLength :
       {SyslogMessageForwarder::ReceiveBufferLength - head.size(), size_t{10000}}) {
    SCOPED_TRACE("text length " + std::to_string(textLength));
    send("host prog: " + head + std::string(textLength, 'x') + "\n" + "QELLog:" + GoodRecord +
         "\n");
    Received received = receiveAll();
    ASSERT_EQ(1u, received.messages.size());
    EXPECT_EQ(GoodFields, received.messages[0]);
    // The report quotes the first 60 characters from the identifier on, here the 44 of the head
    // and 16 of the text. It must come once, however many reads the record took.
    EXPECT_EQ("QEL Message too long, dropped:" + (head + std::string(60, 'x')).substr(0, 60) + "\n",
              received.output);
  }
}

TEST(ForwarderTest, OpensTheReceivePathOnlyWhenThereIsOne) {
  SyslogMessageForwarder none(152, 0, nullptr);
  // Without a path the open gives -1, while a path that cannot be opened gives the errno value,
  // ENOENT below. After either failure receiving gives -1, and shutdown has nothing to close but
  // still succeeds.
  EXPECT_EQ(-1, none.openForReceiving());
  QelTValOrderedVector<QELMessage*> list;
  EXPECT_EQ(-1, none.receiveMessages(list));
  EXPECT_EQ(0, none.shutdown());

  SyslogMessageForwarder missing(152, 0, "/nonexistent/tms-forwarder/pipe");
  EXPECT_EQ(ENOENT, missing.openForReceiving());
  EXPECT_EQ(-1, missing.receiveMessages(list));
  EXPECT_EQ(0u, list.size());
}

TEST(ForwarderTest, ShutdownClosesTheReceivePathOnce) {
  // An array and not a pointer to the literal, since mkstemp writes the chosen name into it. Only
  // the file is wanted, so its descriptor is closed at once.
  char path[] = "/tmp/tms-forwarder-file.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  SyslogMessageForwarder forwarder(152, 0, path);
  ASSERT_EQ(0, forwarder.openForReceiving());
  QelTValOrderedVector<QELMessage*> list;
  EXPECT_EQ(0, forwarder.receiveMessages(list));  // an empty file: end of file, nothing read
  EXPECT_EQ(0, forwarder.shutdown());
  // The -1 tells a closed path from the 0 of an open one with nothing to read.
  EXPECT_EQ(-1, forwarder.receiveMessages(list));
  EXPECT_EQ(0, forwarder.shutdown());
  unlink(path);
}

TEST(ForwarderTest, OpensForSendingOnlyWithAFacility) {
  // Built without arguments, the forwarder has no facility to send under, so opening is refused.
  // With one, an empty list counts as sent and gives 0.
  SyslogMessageForwarder plain;
  EXPECT_EQ(-1, plain.openForSending());
  SyslogMessageForwarder local3(152, 0, nullptr);
  EXPECT_EQ(0, local3.openForSending());
  QelTValOrderedVector<QELMessage*> empty;
  EXPECT_EQ(0, local3.sendMessages(empty));
  EXPECT_STREQ("QELLog:", SyslogMessageForwarder::qelLogIdentifier.data());
}

}  // namespace

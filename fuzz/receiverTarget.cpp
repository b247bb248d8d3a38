// Bytes that any local process could write into the receiver's named pipe.  They are written
// twice, into fresh pipes: once in pieces with reads in between, once all at once; then a good
// record follows.  Whatever the read boundaries, the messages must be the same, the good record
// must come out last with its fields as sent, each call's result must be the count it appended,
// and every message must keep the field limits.  The first line of the input also goes through
// addMessage alone: a record that parses, written out again as the sender writes it, must parse
// back to the same fields.
//
// Input: one byte giving the number of pieces, a 16-bit cut position per piece, then the bytes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzzSupport.h"
#include "fuzz/fuzzTargets.h"
#include "syslog/syslogfwd.h"

namespace fuzz {
namespace {

// A pipe holds 64 KiB; the writes must never block.
const size_t MaxBytes = 48 * 1024;
const char LastRecord[] =
    "\nJul 22 12:34:57 host prog: QELLog:22/07/2005 12:34:56 Notice wsEnd labEnd compEnd the "
    "last record\n";

// A named pipe in a directory of its own, removed at exit.
class ScratchPipe {
 public:
  ScratchPipe() {
    char pattern[] = "/tmp/tms-fuzz-pipe.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    directory = pattern;
    path = directory + "/records.pipe";
    if (mkfifo(path.c_str(), 0600) != 0) std::abort();
  }
  ~ScratchPipe() {
    ::unlink(path.c_str());
    ::rmdir(directory.c_str());
  }
  std::string directory, path;
};

const std::string& fifoPath() {
  static ScratchPipe pipe;
  return pipe.path;
}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    FUZZ_REQUIRE(n > 0, "write into the pipe failed");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

std::string describe(const QELMessage& m) { return m.formatMessage('|').asSTLString(); }

// One receiver on a fresh pipe: writes the pieces, reading everything that is waiting after
// each, and returns the messages as formatted lines.
std::vector<std::string> receiveInPieces(const std::string& bytes,
                                         const std::vector<size_t>& cuts) {
  SyslogMessageForwarder receiver(0, 0, fifoPath().c_str());
  FUZZ_REQUIRE(receiver.openForReceiving() == 0, "the pipe did not open for reading");
  int writer = ::open(fifoPath().c_str(), O_WRONLY | O_NONBLOCK);
  FUZZ_REQUIRE(writer >= 0, "the pipe did not open for writing");

  QelTValOrderedVector<QELMessage*> list;
  auto drain = [&]() {
    // Each read takes at least one byte that is waiting, so this ends.
    for (int waiting = 1; ioctl(writer, FIONREAD, &waiting) == 0 && waiting > 0;) {
      unsigned before = list.size();
      int n = receiver.receiveMessages(list);
      FUZZ_REQUIRE(n >= 0 && unsigned(n) == list.size() - before,
                   "receiveMessages gave " + std::to_string(n) + " for " +
                       std::to_string(list.size() - before) + " messages");
    }
  };
  size_t written = 0;
  for (size_t cut : cuts) {
    writeAll(writer, bytes.data() + written, cut - written);
    written = cut;
    drain();
  }
  writeAll(writer, LastRecord, sizeof LastRecord - 1);
  drain();
  ::close(writer);

  std::vector<std::string> lines;
  for (unsigned i = 0; i < list.size(); ++i) {
    requireMessageWithinLimits(*list[i], false);
    requireFormattable(*list[i]);
    lines.push_back(describe(*list[i]));
    delete list[i];
  }
  return lines;
}

bool holdsCalendarDate(const TimeStamp& stamp) {
  static const double first = TimeStamp(1, 1, 1).mjd, last = TimeStamp(31, 12, 9999).mjd;
  return stamp.mjd >= first && stamp.mjd < last + 1;
}

// One record alone; when it parses, the sender's line for its message parses back the same.
void recordRoundTrip(const std::string& bytes) {
  std::string record = bytes.substr(0, bytes.find('\n')).c_str();
  std::vector<char> buffer(record.begin(), record.end());
  buffer.push_back('\0');
  SyslogMessageForwarder receiver;
  QelTValOrderedVector<QELMessage*> list;
  int result = receiver.addMessage(list, buffer.data());
  FUZZ_REQUIRE((result == 1 && list.size() == 1) || (result == 0 && list.size() == 0),
               "addMessage gave " + std::to_string(result) + " with " +
                   std::to_string(list.size()) + " messages");
  if (result == 0) return;
  const QELMessage& first = *list[0];
  requireMessageWithinLimits(first, false);
  std::string again = first.formatMessage(' ').asSTLString();
  buffer.assign(again.begin(), again.end());
  buffer.push_back('\0');
  FUZZ_REQUIRE(receiver.addMessage(list, buffer.data()) == 1,
               "the sender's line '" + again + "' does not parse back");
  const QELMessage& second = *list[1];
  FUZZ_REQUIRE(second.priority == first.priority && second.workstation == first.workstation &&
                   second.label == first.label && second.component == first.component &&
                   second.message == first.message,
               "'" + again + "' came back as '" + second.formatMessage(' ').asSTLString() + "'");
  if (holdsCalendarDate(*first.timeStamp)) {
    FUZZ_REQUIRE(std::fabs(first.timeStamp->mjd - second.timeStamp->mjd) * 86400.0 < 0.5,
                 "'" + again + "' came back at another instant");
  }
  delete list[0];
  delete list[1];
}

}  // namespace

int receiver(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  std::vector<size_t> cuts(in.byte() % 12);
  for (size_t& cut : cuts) cut = (size_t(in.byte()) << 8) | in.byte();
  std::string bytes = in.rest();
  if (bytes.size() > MaxBytes) bytes.resize(MaxBytes);
  for (size_t& cut : cuts) cut %= bytes.size() + 1;
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(bytes.size());

  recordRoundTrip(bytes);

  std::vector<std::string> pieces = receiveInPieces(bytes, cuts);
  std::vector<std::string> whole = receiveInPieces(bytes, {bytes.size()});
  const std::string last = "22/07/2005 12:34:56|Notice|wsEnd|labEnd|compEnd|the last record";
  FUZZ_REQUIRE(!whole.empty() && whole.back() == last,
               "the good record did not come out last: " + (whole.empty() ? "" : whole.back()));
  FUZZ_REQUIRE(pieces.size() == whole.size(), std::to_string(pieces.size()) +
                                                  " messages read in pieces, " +
                                                  std::to_string(whole.size()) + " read whole");
  for (size_t i = 0; i < whole.size(); ++i) {
    FUZZ_REQUIRE(pieces[i] == whole[i], "message " + std::to_string(i) + " read in pieces '" +
                                            pieces[i] + "', read whole '" + whole[i] + "'");
  }
  return 0;
}

}  // namespace fuzz

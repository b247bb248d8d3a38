// Arbitrary bytes appended to a module's daily file in pieces, polled between the pieces, and
// then a good line: the polls must hand out every line completed after the source opened, in
// order, each cut to the poll buffer when longer, and the good line last.  Raw polls must
// hand out exactly those lines' bytes, NULs included; message polls exactly the messages those
// lines define.  Nothing the file held before the source opened may come out.
//
// Input: one byte of choices (bit 0: raw polls), one byte giving the number of pieces, a
// 16-bit cut position per piece, then the bytes to append.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzzSupport.h"
#include "fuzz/fuzzTargets.h"
#include "fuzz/logLineReference.h"
#include "messages/messageRecycler.h"
#include "sources/teskMsgSrc.h"

namespace fuzz {
namespace {

const char LastLine[] = "23:59:59.999 [Notice] the last line\n";

// The lines that the appended bytes complete, each as the source must hand it out: a line
// longer than the poll buffer keeps its first PollBufferSize - 1 bytes.
std::vector<std::string> completedLines(const std::string& appended) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t newline; (newline = appended.find('\n', start)) != std::string::npos;
       start = newline + 1) {
    std::string line = appended.substr(start, newline - start);
    if (line.size() >= size_t(TeskMessageSource::PollBufferSize)) {
      line.resize(TeskMessageSource::PollBufferSize - 1);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

int sourcePoll(const uint8_t* data, size_t size) {
  static ScratchModule& module = ScratchModule::instance();
  ByteReader in(data, size);
  const bool rawPolls = in.byte() & 1;
  std::vector<size_t> cuts(in.byte() % 8);
  for (size_t& cut : cuts) cut = (size_t(in.byte()) << 8) | in.byte();
  const std::string bytes = in.rest();
  for (size_t& cut : cuts) cut %= bytes.size() + 1;
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(bytes.size());

  const std::string heldLine = "00:00:00.000 [Info] written before the source opened";
  module.rewrite(heldLine + "\nand a half line");
  TeskMessageSource source(module.basePath(), module.now());
  FUZZ_REQUIRE(source.isValid(), "the module's file did not open");

  std::string raw;
  QelTValOrderedVector<QELMessage*> messages;
  auto pollOnce = [&]() {
    if (rawPolls) {
      QelCString out;
      int n = source.readNewMessages(out);
      if (n > 0) {
        FUZZ_REQUIRE(unsigned(n) == out.length(), "raw poll result differs from its text");
        raw += out.asSTLString();
      }
      return n;
    }
    unsigned before = messages.size();
    int n = source.readNewMessages(messages);
    FUZZ_REQUIRE(n >= 0 && unsigned(n) == messages.size() - before,
                 "message poll result " + std::to_string(n) + " for " +
                     std::to_string(messages.size() - before) + " messages");
    return n;
  };

  size_t written = 0;
  for (size_t cut : cuts) {
    module.append(bytes.data() + written, cut - written);
    written = cut;
    pollOnce();
  }
  // The half line the file ended with belongs to the first appended line.
  const std::string appended = "and a half line" + bytes + "\n" + LastLine;
  module.append("\n", 1);
  module.append(LastLine, sizeof LastLine - 1);
  const std::vector<std::string> lines = completedLines(appended);

  // Every poll takes up to a buffer's worth (or skips as much of a cut line): this many polls
  // reach the end with room to spare.
  const size_t pollBound = 2 * (appended.size() / TeskMessageSource::PollBufferSize) + 16;
  std::string expectedRaw;
  for (const std::string& line : lines) expectedRaw += line + "\n";
  for (size_t round = 0; round < pollBound; ++round) {
    pollOnce();
    if (rawPolls
            ? raw.size() >= expectedRaw.size()
            : messages.size() > 0 && messages[messages.size() - 1]->message == "the last line") {
      break;
    }
  }

  if (rawPolls) {
    FUZZ_REQUIRE(raw == expectedRaw, "raw polls gave " + std::to_string(raw.size()) +
                                         " bytes, expected " + std::to_string(expectedRaw.size()));
  } else {
    unsigned next = 0;
    // The last complete line before the source's starting point dates the lines after it.
    double previous = lineInstant(heldLine, module.midnight());
    for (const std::string& line : lines) {
      if (!expectLine(line).parsed) continue;
      FUZZ_REQUIRE(next < messages.size(),
                   "only " + std::to_string(messages.size()) + " messages came out");
      requireLineResult(line, messages[next++], module.midnight(), previous, module.now()->mjd);
    }
    FUZZ_REQUIRE(next == messages.size(), "more messages than lines");
  }
  // Given back as the forwarding loop does: the next input's polls fill these messages in again.
  MessageRecycler& recycler = MessageRecycler::forThisThread();
  for (unsigned i = 0; i < messages.size(); ++i) recycler.giveBack(messages[i]);
  QelCString nothing;
  FUZZ_REQUIRE(source.readNewMessages(nothing) <= 0, "a poll after the end gave more");
  return 0;
}

}  // namespace fuzz

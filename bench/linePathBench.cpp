// The in-process path of one log line, piece by piece and whole: the poll's parse, the two
// filters of the forwarding loop, the formatted line, and poll + parse + filters + format +
// recycling without the syslog call.  One iteration is one line, so the Time column is the time
// per line; "allocs/line" counts heap allocations per line (this program replaces the global
// operator new to count them).
//
//   build/bench/tms_bench                      # all of them
//   build/bench/tms_bench --benchmark_filter=Whole
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/burstLines.h"
#include "messages/filter.h"
#include "messages/messageRecycler.h"
#include "messages/qelMessage.h"
#include "qelStd/qelStdLib/QelTValOrderedVector.h"
#include "sources/teskMsgSrc.h"
#include "tests/support/allocationCounter.h"
#include "time/TimeStamp.h"

namespace {

// One poll delivers at most this much: the realistic buffer a parse works through.
const long PollBytes = TeskMessageSource::PollBufferSize;
// Lines in the module file that the whole path reads, before it starts over.
const long FileLines = 100000;

// allocs/line over the iterations of the timed loop, which took `allocations` calls of new.
void reportPerLine(benchmark::State& state, long allocations) {
  state.counters["allocs/line"] = benchmark::Counter(static_cast<double>(allocations) /
                                                     static_cast<double>(state.iterations()));
}

// Counts the allocations of the timed loop only.
class AllocationWindow {
 public:
  AllocationWindow() : start(allocationCounter::count()) { allocationCounter::setCounting(true); }
  ~AllocationWindow() { allocationCounter::setCounting(false); }
  long taken() const { return allocationCounter::count() - start; }

 private:
  long start;
};

// The forwarding loop's two filters: "cleaning up" becomes a warning, everything else passes.
struct LoopFilters {
  LoopFilters() {
    cleaningUp.setOutPriority(QELMessage::Warning);
    cleaningUp.setInMessageExpression("cleaning up");
  }
  bool accept(QELMessage& message) {
    return cleaningUp.filterMessage(message) != 0 || acceptAll.filterMessage(message) != 0;
  }
  MessageFilter cleaningUp;
  MessageFilter acceptAll;
};

// A module directory with the night file of 2005-07-22 and a source following it on a clock
// that stands at 2005-07-23 03:00 UTC.  The message defaults are set as the loop sets them.
class ModuleFile {
 public:
  explicit ModuleFile(const std::string& content) {
    char pattern[] = "/tmp/tms-bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    base = dir + "/ccdcontrol";
    path = base + ".2005-07-22";
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) std::abort();
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
    now = TimeStamp(TimeStamp(23, 7, 2005), 3, 0, 0);
    night = TimeStamp(22, 7, 2005);
    quietly([&] { source = new TeskMessageSource(base.c_str(), &now); });
    source->setName("ccdcontrol");
    QELMessage::defaultWorkstation = "wt1";
    QELMessage::defaultComponent = source->getName();
    QELMessage::defaultLabel = source->getName();
  }
  ~ModuleFile() {
    delete source;
    std::filesystem::remove_all(dir);
  }
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  // Back to the first line of the file.
  void rewind() {
    quietly([&] { source->openLogFile(path.c_str(), night, 0); });
  }

  TeskMessageSource* source = nullptr;

 private:
  // Opening writes an "opening: " line; it has no place among the benchmark's results.
  template <typename Step>
  static void quietly(Step step) {
    std::streambuf* kept = std::cout.rdbuf(nullptr);
    step();
    std::cout.rdbuf(kept);
    std::cout.clear();
  }

  std::string dir, base, path;
  TimeStamp now, night;
};

// The start of every line of a polled buffer: as many whole lines as one poll delivers.
struct PolledBuffer {
  PolledBuffer() {
    for (long i = 1;; ++i) {
      const std::string line = burst::burstLine(i);
      if (static_cast<long>(text.size() + line.size()) > PollBytes) break;
      text += line;
    }
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) starts.push_back(at);
  }
  std::string text;
  std::vector<size_t> starts;
};

QELMessage* parsedLine(ModuleFile& module, const char* text) {
  QELMessage* message = module.source->stringToMessage(text);
  if (message == nullptr) std::abort();
  return message;
}

// stringToMessage at each line of a polled buffer (the rest of the buffer follows the line, as
// it does in a poll), and the message given back to the recycler, as the loop does.
void BM_ParsePolledLine(benchmark::State& state) {
  ModuleFile module("");
  const PolledBuffer buffer;
  size_t next = 0;
  AllocationWindow window;
  for (auto _ : state) {
    QELMessage* message = module.source->stringToMessage(buffer.text.data() + buffer.starts[next]);
    benchmark::DoNotOptimize(message);
    MessageRecycler::forThisThread().giveBack(message);
    if (++next == buffer.starts.size()) next = 0;
  }
  reportPerLine(state, window.taken());
}
BENCHMARK(BM_ParsePolledLine);

// Both filters of the loop on one message; range(0) 1 for a text that says "cleaning up".
void BM_LoopFilters(benchmark::State& state) {
  ModuleFile module("");
  const bool cleaning = state.range(0) == 1;
  QELMessage* message = parsedLine(
      module, cleaning ? "08:00:00.007 [Info] cleaning up message number 000007 some text here\n"
                       : burst::burstLine(7).c_str());
  LoopFilters filters;
  AllocationWindow window;
  for (auto _ : state) {
    benchmark::DoNotOptimize(filters.accept(*message));
  }
  reportPerLine(state, window.taken());
  state.SetLabel(cleaning ? "text says cleaning up" : "ordinary text");
  delete message;
}
BENCHMARK(BM_LoopFilters)->Arg(0)->Arg(1);

// The formatted line of a parsed message, as the sender makes it (into a buffer on the stack)
// or as a string.  range(0): 1 into the buffer, 0 as a QelCString.  range(1): 1 when every line
// is of a second of its own, 0 when the lines share their second as a burst's do (the stamp
// text is then made once per second).
void BM_FormatMessage(benchmark::State& state) {
  ModuleFile module("");
  const bool intoBuffer = state.range(0) == 1;
  const bool secondEach = state.range(1) == 1;
  std::vector<QELMessage*> messages;
  for (long i = 0; i < 1000; ++i) {
    messages.push_back(parsedLine(module, burst::burstLine(secondEach ? i * 1000 : i).c_str()));
  }
  size_t next = 0;
  AllocationWindow window;
  for (auto _ : state) {
    const QELMessage& message = *messages[next];
    if (++next == messages.size()) next = 0;
    if (intoBuffer) {
      char line[512];
      benchmark::DoNotOptimize(message.formatMessage(' ', line, sizeof line));
      benchmark::ClobberMemory();
    } else {
      QelCString line = message.formatMessage(' ');
      benchmark::DoNotOptimize(line.data());
    }
  }
  reportPerLine(state, window.taken());
  state.SetLabel(std::string(intoBuffer ? "into the sender's buffer" : "as a string") +
                 (secondEach ? ", a second per line" : ", a burst's lines"));
  for (QELMessage* message : messages) delete message;
}
BENCHMARK(BM_FormatMessage)->Args({1, 0})->Args({1, 1})->Args({0, 0});

// What the forwarding loop does with every line, except the syslog call: a message poll of the
// module file (read(2) included), both filters into the send list, the formatted line of every
// message sent, and the messages given back for the next poll.  The poll and the sending happen
// once per poll's worth of lines, so single iterations vary; their mean is the cost of a line.  The
// file starts over when it has been read to its end.
class PolledBatch {
 public:
  explicit PolledBatch(ModuleFile& module) : module(module) {}
  ~PolledBatch() { finish(); }

  // The next line of the current poll, after a new poll when the current one is used up.
  QELMessage* next(benchmark::State& state) {
    if (taken == readList.size()) {
      finish();
      if (module.source->readNewMessages(readList) <= 0) {
        state.PauseTiming();
        allocationCounter::setCounting(false);
        module.rewind();
        allocationCounter::setCounting(true);
        state.ResumeTiming();
        module.source->readNewMessages(readList);
      }
      taken = 0;
    }
    return readList[taken++];
  }
  void send(QELMessage* message) { sendList.append(message); }

 private:
  // As the loop does after a poll: the send list goes out, each line formatted where the sender
  // formats it, then every polled message is given back and both lists are emptied.
  void finish() {
    for (unsigned i = 0; i < sendList.size(); ++i) {
      char line[512];
      benchmark::DoNotOptimize(sendList[i]->formatMessage(' ', line, sizeof line));
      benchmark::ClobberMemory();
    }
    MessageRecycler& recycler = MessageRecycler::forThisThread();
    for (unsigned i = 0; i < readList.size(); ++i) recycler.giveBack(readList[i]);
    readList.clear();
    sendList.clear();
  }

  ModuleFile& module;
  QelTValOrderedVector<QELMessage*> readList;  // owns the polled messages
  QelTValOrderedVector<QELMessage*> sendList;
  unsigned taken = 0;
};

// Burst lines, whose texts are all as long, and lines whose texts change their length from one
// line to the next, as most modules write them (36 to 125 characters).
std::string variedLines(long count) {
  std::string text;
  for (long i = 1; i <= count; ++i) {
    std::string line = burst::burstLine(i);
    line.insert(line.size() - 1, static_cast<size_t>(i * 37 % 90), '.');
    text += line;
  }
  return text;
}

// range(0): 0 for burst lines, 1 for lines of changing length.
void BM_WholeLinePath(benchmark::State& state) {
  const bool varied = state.range(0) == 1;
  ModuleFile module(varied ? variedLines(FileLines) : burst::burstLines(1, FileLines));
  module.rewind();
  LoopFilters filters;
  PolledBatch batch(module);
  AllocationWindow window;
  for (auto _ : state) {
    QELMessage* message = batch.next(state);
    if (filters.accept(*message)) batch.send(message);
  }
  reportPerLine(state, window.taken());
  state.SetLabel(varied ? "texts of changing length" : "a burst's lines");
}
BENCHMARK(BM_WholeLinePath)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();

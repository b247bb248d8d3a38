// One measurement of the whole-process harness (bench/compare.sh), run next to a fresh private
// rsyslogd (scripts/withPrivateSyslog.sh).  It starts one contender, feeds it a burst of
// log lines, follows the daemon's local3 file until every record has arrived (or nothing more
// comes), and prints one line of figures:
//
//   result contender=tmsTest lines=200000 received=200000 lost=0 dup=0 ooo=0 ...
//
// Contenders:
//   loop      tms_syslog_loop FILE: syslog(3) once per line of a written file (the ceiling)
//   records   the same loop over the record texts tmsTest makes of those lines: the ceiling for
//             records of that length
//   logger    logger -f FILE
//   tail      tail -n0 -F FILE | logger, the burst appended after both started
//   tmsTest   tmsTest following one module, the burst appended after it started
//   modules   tmsTest following M modules, each appended a burst of its own in the same second
//   quiet     tmsTest following M modules whose files do not change: CPU share and system calls
//             (strace -C -f: the calls and their -c summary) over a number of seconds
//   latency   tmsTest and tail -n0 -F | logger side by side on the same daemon, one line every
//             20 ms appended to the file of each (N lines): the delay from each append to the
//             arrival of its record (median, 99th percentile); then M module files created after
//             tmsTest's start, one after the other: the delay to each first record
//   steady    the same pair, 1000 lines a second to each, one write(2) per line, for S seconds:
//             the CPU of tmsTest against that of tail and logger together
//   noisy     the same pair, both on one module file written 10 lines a second, while a
//             neighbour writes an unrelated file in its directory 30,000 times a second, for S
//             seconds: the CPU of tmsTest against that of tail and logger together
//
//   tms_bench_run CONTENDER [--lines N] [--modules M] [--seconds S] [--program tmsTest]
//                 [--loop tms_syslog_loop]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/arrivalWatch.h"
#include "bench/burstLines.h"
#include "tests/support/childProcess.h"
#include "tests/support/files.h"
#include "tests/support/nightDate.h"
#include "tests/support/privateSyslog.h"
#include "tests/support/processProbe.h"
#include "tests/support/tempDir.h"
#include "tests/support/waiting.h"

namespace {

using testSupport::ChildProcess;
using testSupport::nowSeconds;
using testSupport::processCpuSeconds;
using testSupport::sleepSeconds;

struct Options {
  std::string contender;
  long lines = 200000;
  int modules = 200;
  double seconds = 10;
  std::string program = "tmsTest";
  std::string loop = "tms_syslog_loop";
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "tms_bench_run: %s\n", why.c_str());
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  if (argc < 2) fail("usage: tms_bench_run CONTENDER [--lines N] [--modules M] [--seconds S] ...");
  options.contender = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--lines") {
      options.lines = std::atol(value);
    } else if (name == "--modules") {
      options.modules = std::atoi(value);
    } else if (name == "--seconds") {
      options.seconds = std::atof(value);
    } else if (name == "--program") {
      options.program = value;
    } else if (name == "--loop") {
      options.loop = value;

    } else {
      fail("unknown option " + name);
    }
  }
  if (options.lines < 1 || options.modules < 1 || options.seconds <= 0) fail("bad numbers");
  return options;
}

std::string requiredEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    fail(std::string(name) + " not set: run under scripts/withPrivateSyslog.sh");
  return value;
}

pid_t daemonPid() {
  const pid_t pid = testSupport::PrivateSyslog().pid();
  if (pid < 0) fail("no rsyslogd pid file");
  return pid;
}

// Appends as a module does: through a descriptor of its own, in blocks of 64 KiB.
void appendTo(const std::string& path, const std::string& text) {
  if (!testSupport::appendTo(path, text)) fail("cannot append to " + path);
}

// A child whose standard input and output are the given descriptors (a pipe's ends); -1 keeps
// /dev/null and this program's standard output.
ChildProcess::Setup streams(int in, int out) {
  ChildProcess::Setup setup;
  setup.in = in;
  setup.out = out;
  return setup;
}

// True when a descriptor of process pid links to a target containing `what`.
bool holdsDescriptor(pid_t pid, const std::string& what) {
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char target[4096];
    const std::string link = fdDir + "/" + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::strstr(target, what.c_str()) != nullptr) found = true;
  }
  closedir(dir);
  return found;
}

// A scratch directory for the module files, removed at the end.
class WorkDir : public TempDir {
 public:
  WorkDir() : TempDir("tms-compare") {}
};

// The burst's figures, printed as one line of name=value pairs.
class Report {
 public:
  explicit Report(const std::string& contender) { line << "result contender=" << contender; }
  template <typename T>
  void add(const char* name, T value) {
    line << ' ' << name << '=' << value;
  }
  void addFixed(const char* name, double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    add(name, text);
  }
  void print() const { std::printf("%s\n", line.str().c_str()); }

 private:
  std::ostringstream line;
};

// The arrival figures of a burst, and CPU per 100000 records of the forwarder and the daemon.
void reportBurst(Report& report, const ArrivalWatch& watch, double started,
                 const ChildProcess::Usage& forwarder, double daemonCpu) {
  const double forwarderCpu = forwarder.cpuSeconds;
  const long records = watch.expectedRecords();
  const double span = watch.lastArrival - watch.firstArrival;
  report.add("lines", records);
  report.add("received", watch.received);
  report.add("lost", records - watch.unique);
  report.add("dup", watch.duplicates);
  report.add("ooo", watch.outOfOrder);
  report.addFixed("first_s", watch.firstArrival > 0 ? watch.firstArrival - started : -1, 3);
  report.addFixed("last_s", watch.lastArrival > 0 ? watch.lastArrival - started : -1, 3);
  report.addFixed("span_s", span, 3);
  report.addFixed("rate", span > 0 ? (watch.unique - 1) / span : 0, 0);
  report.addFixed("cpu_s", forwarderCpu, 3);
  report.addFixed("cpu_100k", forwarderCpu * 100000.0 / records, 3);
  report.addFixed("sys_100k", forwarder.systemSeconds * 100000.0 / records, 3);
  report.addFixed("rsyslog_cpu_100k", daemonCpu * 100000.0 / records, 3);
  report.add("rss_kib", forwarder.peakRssKib);
  report.add("waits", forwarder.waits);
}

// The lines as tmsTest makes them into record texts, for a loop that sends what tmsTest sends:
//   '08:00:00.007 [Info] message number ...' -> 'QELLog:22/07/2005 08:00:00 Info bench m000 m000
//   message number ...' (the date of the night's file; morning times on the day after).
std::string recordsOf(const std::string& lines) {
  const std::string night = testSupport::nightDate();
  std::string out;
  out.reserve(lines.size() * 3 / 2);
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    const std::string time = line.substr(0, 8);
    const size_t text = line.find("] ") + 2;
    out += "QELLog:" + testSupport::lineDate(night, time) + " " + time + " Info bench m000 m000 " +
           line.substr(text) + "\n";
  }
  return out;
}

// Nothing more arriving for this long ends the wait: what has not come by then is lost.
const double IdleSeconds = 15;

// The ceiling loop (over the lines, or over tmsTest's record texts) and logger -f read a file
// written before they start.
void runFileReader(const Options& options) {
  const std::string& contender = options.contender;
  const bool viaLogger = contender == "logger";
  WorkDir work;
  const std::string file = work / "burst.log";
  appendTo(file, contender == "records" ? recordsOf(burst::burstLines(1, options.lines))
                                        : burst::burstLines(1, options.lines));
  ArrivalWatch watch(requiredEnv("TMS_SYSLOG_DIR") + "/local3.log", 1, 1, options.lines);
  const pid_t daemon = daemonPid();
  const double daemonCpu0 = processCpuSeconds(daemon);
  const double started = nowSeconds();
  ChildProcess child(viaLogger ? std::vector<std::string>{"logger", "-p", "local3.info", "-f", file}
                               : std::vector<std::string>{options.loop, file});
  watch.waitForAll(IdleSeconds);
  const double daemonCpu = processCpuSeconds(daemon) - daemonCpu0;
  const ChildProcess::Usage& usage = child.wait();
  Report report(contender);
  reportBurst(report, watch, started, usage, daemonCpu);
  report.print();
}

// tail -n0 -F FILE | logger: both running before the burst is appended.
void runTailLogger(const Options& options) {
  WorkDir work;
  const std::string file = work / "module.log";
  appendTo(file, "");
  int pipeFds[2];
  if (pipe(pipeFds) != 0) fail("pipe");
  ChildProcess tail({"tail", "-n0", "-F", file}, streams(-1, pipeFds[1]));
  ChildProcess logger({"logger", "-p", "local3.info"}, streams(pipeFds[0], -1));
  close(pipeFds[0]);
  close(pipeFds[1]);
  if (!tail.started() || !logger.started()) fail("cannot start tail and logger");
  // tail watches the file through inotify once it has read it to its end.
  if (!testSupport::waitFor([&] { return holdsDescriptor(tail.pid(), "inotify"); }, 30, 10)) {
    fail("tail did not start following " + file);
  }
  ArrivalWatch watch(requiredEnv("TMS_SYSLOG_DIR") + "/local3.log", 1, 1, options.lines);
  const std::string text = burst::burstLines(1, options.lines);
  const pid_t daemon = daemonPid();
  const double daemonCpu0 = processCpuSeconds(daemon);
  const double started = nowSeconds();
  appendTo(file, text);
  watch.waitForAll(IdleSeconds);
  const double daemonCpu = processCpuSeconds(daemon) - daemonCpu0;
  tail.signal(SIGTERM);  // logger ends at the end of its input
  const ChildProcess::Usage tailUsage = tail.wait();
  const ChildProcess::Usage loggerUsage = logger.wait();
  Report report("tail");
  // Both processes do the forwarding: their CPU and their peak RSS are added up.
  ChildProcess::Usage both;
  both.cpuSeconds = tailUsage.cpuSeconds + loggerUsage.cpuSeconds;
  both.systemSeconds = tailUsage.systemSeconds + loggerUsage.systemSeconds;
  both.peakRssKib = tailUsage.peakRssKib + loggerUsage.peakRssKib;
  both.waits = tailUsage.waits + loggerUsage.waits;
  reportBurst(report, watch, started, both, daemonCpu);
  report.print();
}

// tmsTest following `modules` modules in work, once every one reports " valid: 1".
class RunningProgram {
 public:
  // extra: arguments after the modules, e.g. modules whose files do not exist yet.
  RunningProgram(const Options& options, const WorkDir& work, int modules,
                 const std::vector<std::string>& extra = {})
      : out(work / "tmsTest.out") {
    const std::string night = testSupport::nightDate();
    std::vector<std::string> argv{options.program};
    for (int m = 0; m < modules; ++m) {
      char name[32];
      std::snprintf(name, sizeof name, "m%03d", m);
      const std::string base = work / name;
      appendTo(base + "." + night, "07:59:59.000 [Info] written before the start\n");
      bases.push_back(base);
      files.push_back(base + "." + night);
      argv.push_back(base);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess::Setup setup;
    setup.outFile = out;
    setup.env = {"HOST=bench"};
    child = new ChildProcess(argv, setup);
    if (!child->started()) fail("cannot start " + options.program);
    const bool started = testSupport::waitFor(
        [&] {
          const std::string text = testSupport::readFile(out);
          size_t valid = 0;
          for (size_t at = 0; (at = text.find(" valid: 1", at)) != std::string::npos; ++at) {
            ++valid;
          }
          return static_cast<int>(valid) == modules;
        },
        60);
    if (!started)
      fail("tmsTest did not open its modules; its output: " + testSupport::readFile(out));
  }
  ~RunningProgram() { delete child; }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  ChildProcess* child;
  std::vector<std::string> bases;
  std::vector<std::string> files;

 private:
  std::string out;
};

void runProgramBurst(const Options& options) {
  WorkDir work;
  RunningProgram program(options, work, 1);
  ArrivalWatch watch(requiredEnv("TMS_SYSLOG_DIR") + "/local3.log", 1, 1, options.lines);
  const std::string text = burst::burstLines(1, options.lines);
  const pid_t daemon = daemonPid();
  const double daemonCpu0 = processCpuSeconds(daemon);
  const double started = nowSeconds();
  appendTo(program.files[0], text);
  watch.waitForAll(IdleSeconds);
  const double daemonCpu = processCpuSeconds(daemon) - daemonCpu0;
  program.child->signal(SIGTERM);
  const ChildProcess::Usage& usage = program.child->wait();
  Report report("tmsTest");
  reportBurst(report, watch, started, usage, daemonCpu);
  report.print();
}

// Every module gets a burst of `lines` lines of its own, appended one module after the other
// as fast as they can be written.
void runManyModules(const Options& options) {
  WorkDir work;
  RunningProgram program(options, work, options.modules);
  ArrivalWatch watch(requiredEnv("TMS_SYSLOG_DIR") + "/local3.log", options.modules, 1,
                     options.lines);
  std::vector<std::string> texts;
  for (int m = 0; m < options.modules; ++m) texts.push_back(burst::burstLines(1, options.lines, m));
  const pid_t daemon = daemonPid();
  const double daemonCpu0 = processCpuSeconds(daemon);
  const double started = nowSeconds();
  for (int m = 0; m < options.modules; ++m) appendTo(program.files[m], texts[m]);
  const double appended = nowSeconds();
  watch.waitForAll(IdleSeconds);
  const double daemonCpu = processCpuSeconds(daemon) - daemonCpu0;
  program.child->signal(SIGTERM);
  const ChildProcess::Usage& usage = program.child->wait();
  Report report("modules");
  report.add("modules", options.modules);
  report.addFixed("append_s", appended - started, 3);
  reportBurst(report, watch, started, usage, daemonCpu);
  report.print();
}

// strace -c's summary: the calls of one system call, or of all ("total").
long straceCalls(const std::string& summary, const std::string& name) {
  std::istringstream lines(summary);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() < 4 || words.back() != name) continue;
    // % time, seconds, usecs/call, calls[, errors], name
    return std::atol(words[3].c_str());
  }
  return 0;
}

// The wait that ends a cycle: a poll of the change descriptor (or a sleep, before it).
bool isSleep(const std::string& call) {
  return call == "clock_nanosleep" || call == "nanosleep" || call == "restart_syscall" ||
         call == "poll" || call == "ppoll";
}

// From strace -f's trace ("PID  name(args) = result" per call): the calls made between the
// first and the last sleep, i.e. in whole cycles only, and how many cycles those are.
void callsInWholeCycles(const std::string& trace, long& calls, long& cycles) {
  std::istringstream lines(trace);
  std::string line;
  long sleeps = 0, sinceSleep = 0;
  calls = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("% time", 0) == 0) break;  // the summary follows the trace
    std::istringstream fields(line);
    std::string pid, call;
    fields >> pid >> call;
    if (call.empty() || call[0] == '-' || call[0] == '+' || call[0] == '<') continue;
    call = call.substr(0, call.find('('));
    if (isSleep(call)) {
      if (sleeps++ > 0) calls += sinceSleep;
      sinceSleep = 0;
    } else {
      ++sinceSleep;
    }
  }
  cycles = sleeps > 0 ? sleeps - 1 : 0;
}

void runQuiet(const Options& options) {
  WorkDir work;
  RunningProgram program(options, work, options.modules);
  const pid_t pid = program.child->pid();
  sleepSeconds(2);  // past start-up: only quiet cycles from here on
  const double cpu0 = processCpuSeconds(pid);
  sleepSeconds(options.seconds);
  const double cpu = processCpuSeconds(pid) - cpu0;

  // -C: the summary of -c after the trace itself.
  // Outside the modules' directory: the trace's own writes would wake the program it traces.
  TempDir traceDir("tms-trace");
  const std::string straceOut = traceDir / "strace.txt";
  ChildProcess strace({"strace", "-C", "-f", "-o", straceOut, "-p", std::to_string(pid)});
  sleepSeconds(options.seconds);
  strace.signal(SIGINT);  // strace detaches and writes its summary
  strace.wait();
  const std::string text = testSupport::readFile(straceOut);
  const long total = straceCalls(text, "total");
  const long reads = straceCalls(text, "read");
  long cycleCalls = 0, cycles = 0;
  callsInWholeCycles(text, cycleCalls, cycles);

  program.child->signal(SIGTERM);
  const ChildProcess::Usage& usage = program.child->wait();
  Report report("quiet");
  report.add("modules", options.modules);
  report.addFixed("seconds", options.seconds, 1);
  report.addFixed("cpu_pct", 100.0 * cpu / options.seconds, 4);
  report.add("syscalls", total);
  report.add("reads", reads);
  report.add("cycles", cycles);
  report.add("cycle_calls", cycleCalls);
  // The sleep that ends a cycle belongs to the cycle, not to a module.
  report.addFixed("calls_per_module_cycle",
                  cycles > 0 ? static_cast<double>(cycleCalls) / cycles / options.modules : -1, 3);
  report.addFixed("calls_per_module_s",
                  static_cast<double>(total) / options.seconds / options.modules, 3);
  report.add("rss_kib", usage.peakRssKib);
  report.print();
  if (total == 0) std::fprintf(stderr, "strace summary:\n%s\n", text.c_str());
}

// tail -n0 -F FILE | logger, started and following FILE.
class TailLogger {
 public:
  explicit TailLogger(const std::string& file) {
    appendTo(file, "");
    int pipeFds[2];
    if (pipe(pipeFds) != 0) fail("pipe");
    tail = new ChildProcess({"tail", "-n0", "-F", file}, streams(-1, pipeFds[1]));
    logger = new ChildProcess({"logger", "-p", "local3.info"}, streams(pipeFds[0], -1));
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (!tail->started() || !logger->started()) fail("cannot start tail and logger");
    if (!testSupport::waitFor([&] { return holdsDescriptor(tail->pid(), "inotify"); }, 30, 10)) {
      fail("tail did not start following " + file);
    }
  }
  ~TailLogger() {
    tail->signal(SIGTERM);
    tail->wait();
    logger->wait();
    delete tail;
    delete logger;
  }
  double cpuSeconds() const {
    return processCpuSeconds(tail->pid()) + processCpuSeconds(logger->pid());
  }

 private:
  ChildProcess* tail;
  ChildProcess* logger;
};

// Reads the daemon's local3 file as it grows, woken by inotify, and notes when each record
// 'lat <who> <n>' arrived (monotonic seconds).
class LatencyWatch {
 public:
  explicit LatencyWatch(const std::string& path) {
    fd = open(path.c_str(), O_RDONLY | O_CREAT, 0644);
    if (fd < 0) fail("cannot open " + path);
    lseek(fd, 0, SEEK_END);
    notify = inotify_init1(IN_NONBLOCK);
    if (notify < 0 || inotify_add_watch(notify, path.c_str(), IN_MODIFY) < 0) fail("inotify");
  }
  ~LatencyWatch() {
    close(fd);
    close(notify);
  }
  // Takes what arrives until the monotonic time `until`.
  void takeUntil(double until) {
    for (;;) {
      readNew();
      const double left = until - nowSeconds();
      if (left <= 0) return;
      pollfd ready = {notify, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left * 1000) + 1) > 0) {
        char events[4096];
        while (read(notify, events, sizeof events) > 0) {
        }
      }
    }
  }
  std::map<std::string, double> arrived;  // "t 17" -> when

 private:
  void readNew() {
    char block[65536];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) {
      const double when = nowSeconds();
      pending.append(block, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        const size_t at = line.rfind("lat ");
        if (at != std::string::npos) arrived.emplace(line.substr(at + 4), when);
      }
    }
  }
  int fd;
  int notify;
  std::string pending;
};

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Appends one line through a descriptor held open (one write(2)), as a steady module writes.
void writeLine(int fd, const std::string& text) {
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("write");
}

int openForAppend(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) fail("cannot open " + path);
  return fd;
}

void runLatency(const Options& options) {
  WorkDir work;
  std::vector<std::string> late;
  for (int m = 0; m < options.modules; ++m) late.push_back(work / ("late" + std::to_string(m)));
  RunningProgram program(options, work, 1, late);
  TailLogger tail(work / "tail.log");
  LatencyWatch watch(requiredEnv("TMS_SYSLOG_DIR") + "/local3.log");
  const int moduleFd = openForAppend(program.files[0]);
  const int tailFd = openForAppend(work / "tail.log");
  std::map<std::string, double> appended;
  double tick = nowSeconds();
  for (long i = 0; i < options.lines; ++i) {
    const std::string n = std::to_string(i);
    // Which one is written first alternates, so that neither is always second.
    const bool moduleFirst = i % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      const bool module = (k == 0) == moduleFirst;
      appended[(module ? "t " : "l ") + n] = nowSeconds();
      writeLine(module ? moduleFd : tailFd,
                module ? "08:00:00.000 [Info] lat t " + n + "\n" : "lat l " + n + "\n");
    }
    tick += 0.020;
    watch.takeUntil(tick);
  }
  watch.takeUntil(nowSeconds() + 2);
  // Files created after the start: the delay from the first write to the first record.
  std::vector<double> created;
  for (int m = 0; m < options.modules; ++m) {
    const std::string key = "c " + std::to_string(m);
    const std::string file = late[m] + "." + testSupport::nightDate();
    const double start = nowSeconds();
    appendTo(file, "08:00:00.000 [Info] lat " + key + "\n");
    watch.takeUntil(nowSeconds() + 1.5);
    auto found = watch.arrived.find(key);
    created.push_back(found != watch.arrived.end() ? found->second - start : -1);
  }
  close(moduleFd);
  close(tailFd);
  std::vector<double> delays[2];
  long lost[2] = {0, 0};
  for (const auto& entry : appended) {
    const int who = entry.first[0] == 't' ? 0 : 1;
    auto found = watch.arrived.find(entry.first);
    if (found == watch.arrived.end()) {
      ++lost[who];
    } else {
      delays[who].push_back((found->second - entry.second) * 1000);
    }
  }
  Report report("latency");
  report.add("lines", options.lines);
  report.add("lost", lost[0]);
  report.add("tail_lost", lost[1]);
  report.addFixed("median_ms", percentile(delays[0], 0.5), 2);
  report.addFixed("p99_ms", percentile(delays[0], 0.99), 2);
  report.addFixed("tail_median_ms", percentile(delays[1], 0.5), 2);
  report.addFixed("tail_p99_ms", percentile(delays[1], 0.99), 2);
  std::vector<double> createdMs;
  for (double d : created) createdMs.push_back(d < 0 ? 1e9 : d * 1000);
  report.addFixed("created_median_ms", percentile(createdMs, 0.5), 2);
  report.addFixed("created_max_ms", percentile(createdMs, 1.0), 2);
  report.print();
}

void runSteady(const Options& options) {
  WorkDir work;
  RunningProgram program(options, work, 1);
  TailLogger tail(work / "tail.log");
  const pid_t pid = program.child->pid();
  const int moduleFd = openForAppend(program.files[0]);
  const int tailFd = openForAppend(work / "tail.log");
  const double cpu0 = processCpuSeconds(pid);
  const double tailCpu0 = tail.cpuSeconds();
  const long lines = static_cast<long>(options.seconds * 1000);
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    writeLine(moduleFd, "08:00:00.000 [Info] steady line " + n + "\n");
    writeLine(tailFd, "steady line " + n + "\n");
    next.tv_nsec += 1000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  sleepSeconds(1);
  const double cpu = processCpuSeconds(pid) - cpu0;
  const double tailCpu = tail.cpuSeconds() - tailCpu0;
  close(moduleFd);
  close(tailFd);
  Report report("steady");
  report.add("lines", lines);
  report.addFixed("cpu_s", cpu, 3);
  report.addFixed("tail_logger_cpu_s", tailCpu, 3);
  report.addFixed("cpu_x_tail", tailCpu > 0 ? cpu / tailCpu : -1, 2);
  report.print();
}

// A noisy neighbour: another program writes an unrelated file in the module's directory 30,000
// times a second (one write(2) of a short line each) while the module writes 10 lines a second;
// tmsTest and tail -n0 -F | logger both follow the module's file.  The CPU of each over the
// same seconds, and the records of the module's lines each delivered.
void runNoisy(const Options& options) {
  WorkDir work;
  RunningProgram program(options, work, 1);
  TailLogger tail(program.files[0]);
  const pid_t pid = program.child->pid();
  const int moduleFd = openForAppend(program.files[0]);
  const int noiseFd = openForAppend(work / "neighbour.csv");
  const double cpu0 = processCpuSeconds(pid);
  const double tailCpu0 = tail.cpuSeconds();
  const long milliseconds = static_cast<long>(options.seconds * 1000);
  const int writesPerMillisecond = 30;
  long noiseWrites = 0, lines = 0;
  const double start = nowSeconds();
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long ms = 0; ms < milliseconds; ++ms) {
    for (int k = 0; k < writesPerMillisecond; ++k, ++noiseWrites)
      writeLine(noiseFd, "4711;0.25;ok\n");
    if (ms % 100 == 0)
      writeLine(moduleFd, "08:00:00.000 [Info] noisy line " + std::to_string(lines++) + "\n");
    next.tv_nsec += 1000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  const double elapsed = nowSeconds() - start;
  sleepSeconds(1);
  const double cpu = processCpuSeconds(pid) - cpu0;
  const double tailCpu = tail.cpuSeconds() - tailCpu0;
  close(moduleFd);
  close(noiseFd);
  // Records of the module's lines: tmsTest's carry the formatted line, logger's the raw one.
  const std::string received = testSupport::readFile(requiredEnv("TMS_SYSLOG_DIR") + "/local3.log");
  long tmsRecords = 0, tailRecords = 0;
  for (size_t at = 0; (at = received.find("noisy line ", at)) != std::string::npos; ++at) {
    const size_t lineStart = received.rfind('\n', at);
    const std::string head =
        received.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                        at - (lineStart == std::string::npos ? 0 : lineStart + 1));
    if (head.find("QELLog:") != std::string::npos) {
      ++tmsRecords;
    } else {
      ++tailRecords;
    }
  }
  Report report("noisy");
  report.add("lines", lines);
  report.add("records", tmsRecords);
  report.add("tail_records", tailRecords);
  report.add("noise_writes", noiseWrites);
  report.addFixed("noise_per_s", noiseWrites / elapsed, 0);
  report.addFixed("cpu_s", cpu, 3);
  report.addFixed("tail_logger_cpu_s", tailCpu, 3);
  report.addFixed("cpu_x_tail", tailCpu > 0 ? cpu / tailCpu : -1, 2);
  report.print();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  if (options.contender == "loop" || options.contender == "records" ||
      options.contender == "logger") {
    runFileReader(options);
  } else if (options.contender == "tail") {
    runTailLogger(options);
  } else if (options.contender == "tmsTest") {
    runProgramBurst(options);
  } else if (options.contender == "modules") {
    runManyModules(options);
  } else if (options.contender == "quiet") {
    runQuiet(options);
  } else if (options.contender == "latency") {
    runLatency(options);
  } else if (options.contender == "steady") {
    runSteady(options);
  } else if (options.contender == "noisy") {
    runNoisy(options);
  } else {
    fail("unknown contender " + options.contender);
  }
  return 0;
}

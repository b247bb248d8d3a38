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
//
//   tms_bench_run CONTENDER [--lines N] [--modules M] [--seconds S] [--program tmsTest]
//                 [--loop tms_syslog_loop]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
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
const double kIdleSeconds = 15;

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
  watch.waitForAll(kIdleSeconds);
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
  watch.waitForAll(kIdleSeconds);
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
  RunningProgram(const Options& options, const WorkDir& work, int modules)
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
  watch.waitForAll(kIdleSeconds);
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
  watch.waitForAll(kIdleSeconds);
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

bool isSleep(const std::string& call) {
  return call == "clock_nanosleep" || call == "nanosleep" || call == "restart_syscall";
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
  const std::string straceOut = work / "strace.txt";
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
  report.add("rss_kib", usage.peakRssKib);
  report.print();
  if (total == 0) std::fprintf(stderr, "strace summary:\n%s\n", text.c_str());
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
  } else {
    fail("unknown contender " + options.contender);
  }
  return 0;
}

// What an operator gets from `cmake --install`: the program, its manual page, the service
// unit and the example configuration, each checked with the tool that will read it (man and
// groff, systemd-analyze, rsyslogd's config check, systemd-tmpfiles, logrotate).  A check
// whose tool is missing on this machine is skipped, never passed.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "messages/qelMessage.h"
#include "syslog/syslogfwd.h"
#include "tests/ops/opsHelpers.h"
#include "time/TimeStamp.h"

namespace {

class PackagingTest : public ::testing::Test {
 protected:
  // One install for the whole suite, with the README's install command (its build folder and
  // prefix replaced by this build's and a scratch one): every test reads what it put in place.
  static void SetUpTestSuite() {
    work_ = new TempDir();
    prefix_ = work_->path() + "/prefix";
    std::vector<std::string> install = readmeCommand("cmake --install build ");
    if (install.empty()) install = {"cmake", "--install", "build"};  // SetUp reports it
    install[0] = TMS_CMAKE_COMMAND;
    install[2] = TMS_BINARY_DIR;
    for (std::string& word : install) {
      if (word == "/usr/local") word = prefix_;
    }
    installResult_ = new ops::RunResult(ops::runCommand(install, work_->path() + "/install.out"));
  }

  // The words of the README's first command line that starts with start, up to a comment.
  static std::vector<std::string> readmeCommand(const std::string& start) {
    const std::string readme = e2e::readFile(TMS_SOURCE_DIR "/README.md");
    const size_t at = readme.find("\n" + start);
    if (at == std::string::npos) return {};
    std::string line = readme.substr(at + 1, readme.find('\n', at + 1) - at - 1);
    line = line.substr(0, line.find(" #"));
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string word; split >> word;) words.push_back(word);
    return words;
  }
  static void TearDownTestSuite() {
    delete installResult_;
    delete work_;
  }

  void SetUp() override {
    ASSERT_FALSE(readmeCommand("cmake --install build ").empty()) << "no install command in README";
    ASSERT_EQ(0, installResult_->exitStatus) << installResult_->output;
  }

  static std::string installed(const std::string& relative) { return prefix_ + "/" + relative; }
  static std::string scratch(const std::string& name) { return work_->path() + "/" + name; }

  // The page as a reader sees it, one paragraph per line, with blanks collapsed and the
  // typographic dashes and quotes of the terminal output turned back into ASCII.
  static std::string renderedPage() {
    const ops::RunResult page = ops::runCommand(
        {"groff", "-man", "-Tutf8", "-rLL=1000n", "-P-cbou", installed("share/man/man8/tmsTest.8")},
        scratch("page.txt"));
    std::string text = page.output;
    for (const char* dash : {"\u2010", "\u2011", "\u2212"}) text = ops::replaceAll(text, dash, "-");
    for (const char* quote : {"\u2018", "\u2019"}) text = ops::replaceAll(text, quote, "'");
    for (const char* quote : {"\u201c", "\u201d"}) text = ops::replaceAll(text, quote, "\"");
    std::string collapsed;
    for (char c : text) {
      if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
      collapsed += c;
    }
    return collapsed;
  }

  static TempDir* work_;
  static std::string prefix_;
  static ops::RunResult* installResult_;
};

TempDir* PackagingTest::work_ = nullptr;
std::string PackagingTest::prefix_;
ops::RunResult* PackagingTest::installResult_ = nullptr;

TEST_F(PackagingTest, InstalledProgramRunsAndPrintsItsUsage) {
  const std::string program = installed("sbin/tmsTest");
  ASSERT_TRUE(ops::isExecutableFile(program)) << program;
  // Installed stripped: the built program keeps its debugging information, the copy does not.
  struct stat built, copy;
  ASSERT_EQ(0, stat(TMS_BINARY_DIR "/tmsTest", &built));
  ASSERT_EQ(0, stat(program.c_str(), &copy));
  EXPECT_LT(copy.st_size, built.st_size);
  const ops::RunResult usage = ops::runCommand({program, "-v"}, scratch("usage.out"));
  EXPECT_EQ(1, usage.exitStatus);
  EXPECT_EQ("TeskMessageSource Test Program 1.1\nUsage: tmsTest [-printOnly] <moduleNames>\n",
            usage.output);
}

TEST_F(PackagingTest, ManualPageRendersWithoutWarnings) {
  const std::string page = installed("share/man/man8/tmsTest.8");
  ASSERT_TRUE(access(page.c_str(), R_OK) == 0) << page;
  if (!ops::haveTool("man") || !ops::haveTool("groff")) GTEST_SKIP() << "man or groff missing";
  // Only the warnings reach the output file: the page itself goes to /dev/null.
  const ops::RunResult man = ops::runCommand(
      {"sh", "-c", "MANWIDTH=80 man -l -Tutf8 \"$0\" 2>&1 >/dev/null", page}, scratch("man.out"));
  EXPECT_EQ(0, man.exitStatus);
  EXPECT_EQ("", man.output);
  const ops::RunResult groff =
      ops::runCommand({"groff", "-ww", "-z", "-man", page}, scratch("groff.out"));
  EXPECT_EQ(0, groff.exitStatus);
  EXPECT_EQ("", groff.output);
}

// The record reader comes with the daemon: installed, runnable, with its bash completion where
// bash-completion looks for it and a page that renders.
TEST_F(PackagingTest, RecordReaderAndItsPageAreInstalled) {
  const std::string program = installed("bin/tmsRecords");
  ASSERT_TRUE(ops::isExecutableFile(program)) << program;
  const ops::RunResult usage = ops::runCommand({program, "--help"}, scratch("records.out"));
  EXPECT_EQ(0, usage.exitStatus);
  EXPECT_EQ(0u, usage.output.find("Usage: tmsRecords ")) << usage.output;
  const std::string completion = installed("share/bash-completion/completions/tmsRecords");
  const ops::RunResult loaded = ops::runCommand(
      {"bash", "--norc", "-c", "source \"$0\" && complete -p tmsRecords", completion},
      scratch("completion.out"));
  EXPECT_EQ(0, loaded.exitStatus) << loaded.output;
  EXPECT_EQ("complete -o default -F _tmsRecords tmsRecords\n", loaded.output);
  const std::string page = installed("share/man/man1/tmsRecords.1");
  ASSERT_TRUE(access(page.c_str(), R_OK) == 0) << page;
  if (!ops::haveTool("groff")) GTEST_SKIP() << "groff missing";
  const ops::RunResult groff =
      ops::runCommand({"groff", "-ww", "-z", "-man", page}, scratch("records-groff.out"));
  EXPECT_EQ(0, groff.exitStatus);
  EXPECT_EQ("", groff.output);
}

// The page quotes the program's own texts; each quote must still be what the program prints.
TEST_F(PackagingTest, ManualPageQuotesWhatTheProgramPrints) {
  if (!ops::haveTool("groff")) GTEST_SKIP() << "groff missing";
  const std::string page = renderedPage();
  const std::string program = installed("sbin/tmsTest");

  const ops::RunResult usage = ops::runCommand({program, "-v"}, scratch("usage.out"));
  std::istringstream usageLines(usage.output);
  std::string line;
  while (std::getline(usageLines, line)) {
    EXPECT_NE(std::string::npos, page.find(line)) << "not in the page: " << line;
  }

  // The version line, which the page's footer names too, and the options it answers to.
  const ops::RunResult version = ops::runCommand({program, "--version"}, scratch("version.out"));
  EXPECT_EQ(0, version.exitStatus);
  ASSERT_FALSE(version.output.empty());
  EXPECT_NE(std::string::npos, page.find(version.output.substr(0, version.output.size() - 1)))
      << "not in the page: " << version.output;
  for (const char* option : {"--help", "-h", "--version"}) {
    const bool named = page.find(std::string("\n ") + option) != std::string::npos ||
                       page.find(std::string(", ") + option) != std::string::npos;
    EXPECT_TRUE(named) << "no paragraph on " << option;
  }

  // An argument that looks like an option, and the line that explains it on standard error.
  const std::string moduleOutput = scratch("verbose.out");
  testSupport::ChildProcess help({program, "--verbose"}, testSupport::ChildProcess::Setup::toFiles(
                                                             moduleOutput, moduleOutput));
  ASSERT_TRUE(help.started());
  const bool explained = e2e::waitFor(
      [&] { return e2e::readFile(moduleOutput).find("module path") != std::string::npos; });
  help.stop();
  ASSERT_TRUE(explained) << e2e::readFile(moduleOutput);
  std::istringstream helpLines(e2e::readFile(moduleOutput));
  while (std::getline(helpLines, line)) {
    if (line.find("module path") == std::string::npos) continue;
    EXPECT_NE(std::string::npos, page.find(line)) << "not in the page: " << line;
  }

  // The record example: line '12:34:56.789 [Info] cleaning up' of /logs/ccd.2005-07-22 on
  // workstation wt1, after the "cleaning up" rule made it a warning.
  const TimeStamp night(22, 7, 2005);
  const TimeStamp at(night, 12, 34, 56);
  QELMessage message("cleaning up", &at, QELMessage::Warning, "ccd", "ccd", "wt1");
  const std::string record =
      std::string(SyslogMessageForwarder::qelLogIdentifier) + std::string(message.asString());
  EXPECT_NE(std::string::npos, page.find(record)) << "not in the page: " << record;
}

TEST_F(PackagingTest, ServiceUnitStartsTheInstalledProgramAndPassesVerify) {
  const std::string unit = installed("lib/systemd/system/tmstest.service");
  const std::string text = e2e::readFile(unit);
  ASSERT_FALSE(text.empty()) << unit;
  EXPECT_NE(std::string::npos, text.find("\nExecStart=" + installed("sbin/tmsTest") + " ")) << text;
  if (!ops::haveTool("systemd-analyze")) GTEST_SKIP() << "systemd-analyze missing";
  // MANPATH lets verify find the page that Documentation= names, in this install.
  const std::string manPath = "MANPATH=" + installed("share/man");
  const ops::RunResult verify =
      ops::runCommand({"systemd-analyze", "verify", unit}, scratch("verify.out"), {manPath});
  EXPECT_EQ(0, verify.exitStatus) << verify.output;
  EXPECT_EQ("", verify.output);

  // Not root, no privileges, read-only system: an exposure of at most 2.0 on the 0..10 scale.
  const ops::RunResult security =
      ops::runCommand({"systemd-analyze", "security", "--offline=yes", "--threshold=20", unit},
                      scratch("security.out"), {manPath});
  if (security.output.find("--offline") != std::string::npos) {
    GTEST_SKIP() << "this systemd-analyze cannot rate a unit file offline";
  }
  EXPECT_EQ(0, security.exitStatus) << security.output;
}

// The central host's timer of who went silent and its service: the service runs the installed
// tmsRecords with a state and a text file in its own folders, as a throw-away user that may
// read the records, and is rated as closed as the daemon's.
TEST_F(PackagingTest, SilenceTimerAndServicePassVerify) {
  const std::string service = installed("lib/systemd/system/tmstest-silence.service");
  const std::string timer = installed("lib/systemd/system/tmstest-silence.timer");
  const std::string text = e2e::readFile(service);
  ASSERT_FALSE(text.empty()) << service;
  EXPECT_NE(std::string::npos, text.find("\nExecStart=" + installed("bin/tmsRecords") +
                                         " --silent --state %S/tmstest-silence/state "))
      << text;
  for (const char* line : {"\nDynamicUser=yes\n", "\nSupplementaryGroups=adm\n",
                           "\nSuccessExitStatus=3\n", "\nReadWritePaths=-/run/tmstest-silence\n"}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line;
  }
  EXPECT_NE(std::string::npos, e2e::readFile(timer).find("\nOnCalendar=minutely\n"));
  if (!ops::haveTool("systemd-analyze")) GTEST_SKIP() << "systemd-analyze missing";
  const std::string manPath = "MANPATH=" + installed("share/man");
  const ops::RunResult verify = ops::runCommand({"systemd-analyze", "verify", service, timer},
                                                scratch("verify-silence.out"), {manPath});
  EXPECT_EQ(0, verify.exitStatus) << verify.output;
  EXPECT_EQ("", verify.output);
  const ops::RunResult security =
      ops::runCommand({"systemd-analyze", "security", "--offline=yes", "--threshold=20", service},
                      scratch("security-silence.out"), {manPath});
  if (security.output.find("--offline") != std::string::npos) {
    GTEST_SKIP() << "this systemd-analyze cannot rate a unit file offline";
  }
  EXPECT_EQ(0, security.exitStatus) << security.output;
}

// Enabled at install, the unit starts only once the settings list a module: its ExecCondition,
// run as the service manager runs it (after "$$" -> "$"), says no for the shipped settings.
TEST_F(PackagingTest, ServiceStartsOnlyWithAModuleListed) {
  const std::string unit = e2e::readFile(installed("lib/systemd/system/tmstest.service"));
  std::smatch line;
  ASSERT_TRUE(std::regex_search(unit, line, std::regex("\nExecCondition=/bin/sh -c '([^'\n]*)'\n")))
      << unit;
  const std::string condition = ops::replaceAll(line[1].str(), "$$", "$");
  const std::string shipped = installed("share/doc/tmstest/examples/tmsTest.default");
  struct Case {
    const char* settings;  // the settings file's text; null: the shipped one
    bool starts;
  } const cases[] = {
      {nullptr, false},
      {"TMS_MODULES=\"\"\n", false},
      {"TMS_MODULES=\"  \"\n", false},
      {"#TMS_MODULES=\"/data/logs/ccd\"\n", false},
      {"TMS_MODULES=\"/data/logs/ccd\"\n", true},
      {"TMS_MODULES=\"/data/logs/ccd /data/logs/motor\"\n", true},
  };
  for (const Case& c : cases) {
    const std::string settings = c.settings != nullptr ? scratch("settings") : shipped;
    if (c.settings != nullptr) {
      ASSERT_TRUE(e2e::writeFile(settings, c.settings));
    }
    SCOPED_TRACE(e2e::readFile(settings));
    const ops::RunResult run = ops::runCommand(
        {"env", "-i", "sh", "-c", "set -a; . \"$0\"; exec /bin/sh -c \"$1\"", settings, condition},
        scratch("condition.out"));
    EXPECT_EQ(c.starts ? 0 : 1, run.exitStatus) << run.output;
  }
}

TEST_F(PackagingTest, RsyslogSnippetsPassTheConfigCheck) {
  if (!ops::haveTool("rsyslogd")) GTEST_SKIP() << "rsyslogd missing";
  const std::string dir = installed("share/doc/tmstest/examples/rsyslog/");
  // Each as it is installed, in /etc/rsyslog.d with the files it goes with: the plain-TCP
  // input of the central host uses the ruleset of tmsTest-central.conf.
  const std::vector<std::vector<std::string>> sets = {
      {"20-tmsTest-forward.conf"},      {"20-tmsTest-forward-tcp.conf"},
      {"20-tmsTest-forward-pair.conf"}, {"30-tmsTest.conf"},
      {"tmsTest-central.conf"},         {"tmsTest-central-tcp.conf", "tmsTest-central.conf"}};
  for (const std::vector<std::string>& names : sets) {
    std::string config;
    for (const std::string& name : names) {
      ASSERT_EQ(0, access((dir + name).c_str(), R_OK)) << dir + name;
      config += "include(file=\"" + dir + name + "\")\n";
    }
    const std::string main = scratch("rsyslog-check.conf");
    ASSERT_TRUE(e2e::writeFile(main, config));
    const ops::RunResult check =
        ops::runCommand({"rsyslogd", "-N1", "-f", main}, scratch("rsyslog-check.out"));
    EXPECT_EQ(0, check.exitStatus) << names[0] << ":\n" << check.output;
    EXPECT_EQ(std::string::npos, check.output.find("error")) << names[0] << ":\n" << check.output;
  }
}

// The records are for the administrators: rsyslog makes the folder of the snippets' files 0750
// and the files 0640, both of group adm, under Debian's rsyslog.conf, whose legacy lines
// ($FileGroup adm, $FileCreateMode 0640, $DirCreateMode 0755) reach no action() of a snippet;
// the logrotate entry makes the next day's file alike, and rsyslog, told by the entry's
// command, writes on into it.  Each snippet runs in an rsyslogd of the test's own, fed through
// a socket in the scratch folder (the central one through that socket instead of its network
// input), and the entry's command signals that daemon by its PID.
TEST_F(PackagingTest, RecordFilesAreForGroupAdmAndRotatedAlike) {
  for (const char* tool : {"rsyslogd", "logger", "logrotate"}) {
    if (!ops::haveTool(tool)) GTEST_SKIP() << tool << " missing";
  }
  const group* adm = getgrnam("adm");
  if (adm == nullptr) GTEST_SKIP() << "no group adm on this machine";
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a file to the group adm";
  const std::string examples = installed("share/doc/tmstest/examples/");
  const std::string rotation = e2e::readFile(examples + "tmsTest.logrotate");
  ASSERT_NE(std::string::npos, rotation.find("/var/log/tmstest/")) << rotation;
  struct Case {
    const char* snippet;
    const char* file;  // what it writes in /var/log/tmstest
    const char* pipe;  // the pipe it writes in /run/tmstest
  } const cases[] = {{"30-tmsTest.conf", "local3.log", "local3.pipe"},
                     {"tmsTest-central.conf", "central.log", "central.pipe"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snippet);
    const std::string dir = scratch(std::string("records-") + c.file);
    const std::string logs = dir + "/log/tmstest";
    const std::string socket = dir + "/log.sock";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir + "/log").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir + "/work").c_str(), 0755));
    ASSERT_EQ(0, mkfifo((dir + "/" + c.pipe).c_str(), 0600));
    std::string rules = e2e::readFile(examples + "rsyslog/" + c.snippet);
    rules = ops::replaceAll(rules, "/var/log/tmstest", logs);
    rules = ops::replaceAll(rules, "/run/tmstest", dir);
    std::string input = "input(type=\"imuxsock\" socket=\"" + socket + "\")\n";
    const size_t network = rules.find("input(type=\"imrelp\"");
    if (network != std::string::npos) {
      const std::string end = "keepAlive=\"on\")";
      const size_t close = rules.find(end, network);
      ASSERT_NE(std::string::npos, close) << rules;
      rules.erase(network, close + end.size() - network);
      rules = ops::replaceAll(rules, "module(load=\"imrelp\")", "");
      input = "input(type=\"imuxsock\" socket=\"" + socket + "\" ruleset=\"tmsTestCentral\")\n";
    }
    ASSERT_TRUE(e2e::writeFile(dir + "/snippet.conf", rules));
    // Debian's rsyslog.conf, less its own rules.
    const std::string debianSettings =
        "$FileOwner root\n$FileGroup adm\n$FileCreateMode 0640\n$DirCreateMode 0755\n"
        "$Umask 0022\n";
    ASSERT_TRUE(e2e::writeFile(dir + "/rsyslog.conf",
                               "global(workDirectory=\"" + dir + "/work\")\n" +
                                   "module(load=\"imuxsock\" SysSock.Use=\"off\")\n" + input +
                                   debianSettings + "include(file=\"" + dir +
                                   "/snippet.conf\")\n"));
    std::unique_ptr<testSupport::ChildProcess> daemon = ops::startSyslogDaemon(dir);
    ASSERT_TRUE(daemon->started());
    ASSERT_TRUE(e2e::waitFor([&] { return access(socket.c_str(), W_OK) == 0; }))
        << e2e::readFile(dir + "/rsyslogd.out");
    const std::string file = logs + "/" + c.file;
    auto send = [&](const std::string& text) {
      const ops::RunResult sent =
          ops::runCommand({"logger", "-u", socket, "-p", "local3.info", text}, dir + "/logger.out");
      ASSERT_EQ(0, sent.exitStatus) << sent.output;
      ASSERT_TRUE(e2e::waitFor([&] { return e2e::readFile(file).find(text) != std::string::npos; }))
          << text << " not in " << file << "\n"
          << e2e::readFile(dir + "/rsyslogd.out");
    };
    auto expectForAdm = [&](const std::string& path, mode_t mode) {
      struct stat st;
      ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
      EXPECT_EQ(mode, st.st_mode & 07777) << path << ": mode 0" << std::oct << (st.st_mode & 07777);
      EXPECT_EQ(0u, st.st_uid) << path;
      EXPECT_EQ(adm->gr_gid, st.st_gid) << path;
    };
    send("before the rotation");
    expectForAdm(logs, 0750);
    expectForAdm(file, 0640);

    // The entry as installed, on the scratch folder, its command aimed at this daemon.
    std::string entry = ops::replaceAll(rotation, "/var/log/tmstest/", logs + "/");
    const size_t command = entry.find("\tpostrotate\n");
    ASSERT_NE(std::string::npos, command) << entry;
    const size_t commandEnd = entry.find("\tendscript", command);
    ASSERT_NE(std::string::npos, commandEnd) << entry;
    entry.replace(command, commandEnd - command,
                  "\tpostrotate\n\t\tkill -HUP " + std::to_string(daemon->pid()) + "\n");
    ASSERT_TRUE(e2e::writeFile(dir + "/logrotate.conf", entry));
    const ops::RunResult rotate = ops::runCommand(
        {"logrotate", "-f", "--state", dir + "/logrotate.state", dir + "/logrotate.conf"},
        dir + "/logrotate.out");
    ASSERT_EQ(0, rotate.exitStatus) << rotate.output;
    expectForAdm(file, 0640);
    EXPECT_NE(std::string::npos, e2e::readFile(file + ".1").find("before the rotation"));
    send("after the rotation");
    expectForAdm(file, 0640);
    EXPECT_EQ(std::string::npos, e2e::readFile(file).find("before the rotation"));
  }
}

TEST_F(PackagingTest, TmpfilesEntryCreatesTheNamedPipes) {
  const std::string entry = installed("lib/tmpfiles.d/tmstest.conf");
  ASSERT_EQ(0, access(entry.c_str(), R_OK)) << entry;
  if (!ops::haveTool("systemd-tmpfiles")) GTEST_SKIP() << "systemd-tmpfiles missing";
  // A root of its own, with this machine's users and groups so that the owners resolve.
  const std::string root = scratch("root");
  ASSERT_EQ(0, mkdir(root.c_str(), 0755));
  ASSERT_EQ(0, mkdir((root + "/etc").c_str(), 0755));
  ASSERT_TRUE(e2e::writeFile(root + "/etc/passwd", e2e::readFile("/etc/passwd")));
  ASSERT_TRUE(e2e::writeFile(root + "/etc/group", e2e::readFile("/etc/group")));
  const ops::RunResult create = ops::runCommand(
      {"systemd-tmpfiles", "--create", "--root=" + root, entry}, scratch("tmpfiles.out"));
  EXPECT_EQ(0, create.exitStatus) << create.output;
  for (const char* pipe : {"/run/tmstest/local3.pipe", "/run/tmstest/central.pipe"}) {
    struct stat st;
    ASSERT_EQ(0, stat((root + pipe).c_str(), &st)) << pipe;
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << pipe;
  }
}

// The README points operators to the installed unit, settings and rsyslog files, by the names
// they have there, and says in a few words what each does.  What it quotes of a file, in a
// paragraph (or list item) that names the file (a unit setting `Key=value`, an rsyslog parameter
// `name="value"`), must be what the install puts in place.
TEST_F(PackagingTest, ReadmeQuotesThePackagedFilesAsInstalled) {
  const std::string readme = e2e::readFile(installed("share/doc/tmstest/README.md"));
  ASSERT_FALSE(readme.empty());
  const std::string examples = installed("share/doc/tmstest/examples/");
  const std::vector<std::pair<std::string, std::string>> packaged = {
      {"tmstest.service", installed("lib/systemd/system/tmstest.service")},
      {"examples/tmsTest.default", examples + "tmsTest.default"},
      {"20-tmsTest-forward.conf", examples + "rsyslog/20-tmsTest-forward.conf"},
      {"20-tmsTest-forward-tcp.conf", examples + "rsyslog/20-tmsTest-forward-tcp.conf"},
      {"20-tmsTest-forward-pair.conf", examples + "rsyslog/20-tmsTest-forward-pair.conf"},
      {"30-tmsTest.conf", examples + "rsyslog/30-tmsTest.conf"},
      {"tmsTest-central.conf", examples + "rsyslog/tmsTest-central.conf"},
      {"tmsTest-central-tcp.conf", examples + "rsyslog/tmsTest-central-tcp.conf"},
      {"20-tmsTest-forward-tls.conf", examples + "rsyslog/20-tmsTest-forward-tls.conf"},
      {"20-tmsTest-forward-pair-tls.conf", examples + "rsyslog/20-tmsTest-forward-pair-tls.conf"},
      {"tmsTest-central-tls.conf", examples + "rsyslog/tmsTest-central-tls.conf"},
  };
  const std::regex quote("`([^`\n]+)`");
  const std::regex unitSetting("[A-Z][A-Za-z]+=[^ ]+");
  const std::regex parameter("[A-Za-z.]+=\"[^\"]*\"");
  std::map<std::string, int> named;
  int quotes = 0;
  size_t start = 0;
  while (start < readme.size()) {
    size_t end = std::min(readme.find("\n\n", start), readme.find("\n- ", start));
    if (end == std::string::npos) end = readme.size();
    const std::string paragraph = readme.substr(start, end - start);
    start = end + 1;
    // The installed text of the files this paragraph names, one after the other.
    std::string files;
    for (const auto& file : packaged) {
      if (paragraph.find("`" + file.first + "`") == std::string::npos) continue;
      ++named[file.first];
      files += "\n" + e2e::readFile(file.second) + "\n";
    }
    if (files.empty()) continue;
    for (std::sregex_iterator q(paragraph.begin(), paragraph.end(), quote), none; q != none; ++q) {
      const std::string quoted = (*q)[1];
      std::vector<std::string> wanted;  // the text each quote must find in one of the files
      if (std::regex_match(quoted, unitSetting)) wanted.push_back("\n" + quoted + "\n");
      for (std::sregex_iterator p(quoted.begin(), quoted.end(), parameter); p != none; ++p) {
        wanted.push_back(p->str());
      }
      for (const std::string& text : wanted) {
        ++quotes;
        EXPECT_NE(std::string::npos, files.find(text))
            << "quoted but not installed: " << quoted << "\nin: " << paragraph;
      }
    }
  }
  for (const auto& file : packaged) EXPECT_GT(named[file.first], 0) << "not named: " << file.first;
  EXPECT_GE(quotes, 10);
}

// The installed README is for operators: the commands of a source checkout, the test files and
// the code's own API stay in the source's copy.
TEST_F(PackagingTest, InstalledReadmeLeavesOutWhatNeedsTheSource) {
  const std::string source = e2e::readFile(TMS_SOURCE_DIR "/README.md");
  const std::string readme = e2e::readFile(installed("share/doc/tmstest/README.md"));
  ASSERT_NE(std::string::npos, source.find("\nscripts/test.sh"));
  ASSERT_FALSE(readme.empty());
  for (const char* developers : {"scripts/", "tests/", ".cpp", "build/", "checkout", "```cpp"}) {
    EXPECT_EQ(std::string::npos, readme.find(developers)) << developers;
  }
  EXPECT_EQ(0u, readme.find("# tmsTest\n\nFollows ")) << readme.substr(0, 200);
}

// The package's version is the project's: debian/changelog's latest entry, "tmstest (1.1)" or
// "tmstest (1.1+local1)", names the version of CMakeLists.txt's project() before any suffix.
TEST_F(PackagingTest, PackageVersionIsTheProjectVersion) {
  const std::string changelog = e2e::readFile(TMS_SOURCE_DIR "/debian/changelog");
  std::smatch entry;
  ASSERT_TRUE(
      std::regex_search(changelog, entry, std::regex("^tmstest \\(([0-9.]+)([-+~][^)]*)?\\) ")))
      << changelog.substr(0, changelog.find('\n'));
  EXPECT_EQ(TMS_PROJECT_VERSION, entry[1].str());
}

// The README's build from source configures the program alone: no tests or benchmarks, so
// neither GoogleTest nor Google Benchmark is looked for.
TEST_F(PackagingTest, ReadmeBuildFromSourceConfiguresTheProgramAlone) {
  std::vector<std::string> configure = readmeCommand("cmake -S . -B build ");
  ASSERT_GE(configure.size(), 5u) << "no configure command in README";
  const std::string build = scratch("readme-build");
  configure[0] = TMS_CMAKE_COMMAND;
  configure[2] = TMS_SOURCE_DIR;
  configure[4] = build;
  const ops::RunResult run = ops::runCommand(configure, scratch("configure.out"));
  ASSERT_EQ(0, run.exitStatus) << run.output;
  const std::string cache = e2e::readFile(build + "/CMakeCache.txt");
  EXPECT_NE(std::string::npos, cache.find("\nTMS_BUILD_TESTS:BOOL=OFF\n"));
  EXPECT_NE(std::string::npos, cache.find("\nTMS_BUILD_BENCH:BOOL=OFF\n"));
  EXPECT_EQ(std::string::npos, cache.find("GTest_DIR")) << "GoogleTest was looked for";
  EXPECT_EQ(std::string::npos, cache.find("benchmark_DIR")) << "Google Benchmark was looked for";
}

// The README's package commands name this version's package file.
TEST_F(PackagingTest, ReadmeInstallsThisVersionsPackage) {
  const std::vector<std::string> install = readmeCommand("apt-get install ../tmstest_");
  ASSERT_EQ(3u, install.size()) << "no package install command in README";
  EXPECT_EQ("../tmstest_" TMS_PROJECT_VERSION "_*.deb", install[2]);
}

TEST_F(PackagingTest, LogrotateEntryParses) {
  const std::string entry = installed("share/doc/tmstest/examples/tmsTest.logrotate");
  ASSERT_EQ(0, access(entry.c_str(), R_OK)) << entry;
  if (!ops::haveTool("logrotate")) GTEST_SKIP() << "logrotate missing";
  // -d reads and reports without rotating anything.
  const ops::RunResult check = ops::runCommand(
      {"logrotate", "-d", "--state", scratch("logrotate.state"), entry}, scratch("logrotate.out"));
  EXPECT_EQ(0, check.exitStatus) << check.output;
  EXPECT_EQ(std::string::npos, check.output.find("error")) << check.output;
}

}  // namespace

// One module file named twice on the command line, by the same path, by a relative and an
// absolute path, through a linked directory or a linked daily file: it is followed once, and the
// later argument is reported.  Two different files that share a module name are both followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using e2e::Program;
using e2e::Record;
using e2e::SyslogOutput;
using e2e::TempDir;

size_t count(const std::vector<Record>& records, const std::string& piece) {
  size_t n = 0;
  for (const Record& r : records) n += r.text.find(piece) != std::string::npos;
  return n;
}

struct Case {
  const char* what;
  std::vector<std::string> args;  // 'D/' stands for the temporary directory
  const char* written;            // the daily file the line goes to, below D
  const char* reported;           // the argument reported as a duplicate, or null
  size_t records;                 // how often the line must arrive
};

std::string expand(const std::string& text, const std::string& dir) {
  return text.compare(0, 2, "D/") == 0 ? dir + text.substr(1) : text;
}

TEST(DuplicateModuleTest, EachModuleFileIsFollowedOnce) {
  const std::string night = e2e::nightDate();
  const Case cases[] = {
      {"the same path twice", {"D/mod", "D/mod"}, "mod", "D/mod", 1},
      {"relative and absolute", {"mod", "D/mod"}, "mod", "D/mod", 1},
      {"a linked directory", {"D/mod", "D/link/mod"}, "mod", "D/link/mod", 1},
      {"a linked daily file", {"D/mod", "D/alias"}, "mod", "D/alias", 1},
      {"three times", {"D/mod", "./mod", "D/link/mod"}, "mod", "D/link/mod", 1},
      {"two files of one module name", {"D/a/mod", "D/b/mod"}, "a/mod", nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const char* sub : {"a", "b"}) mkdir((dir / sub).c_str(), 0755);
    for (const char* file : {"mod", "a/mod", "b/mod"})
      e2e::appendTo(dir / (file + ("." + night)), "");
    ASSERT_EQ(0, symlink(dir.path().c_str(), (dir / "link").c_str()));
    ASSERT_EQ(0, symlink((dir / ("mod." + night)).c_str(), (dir / ("alias." + night)).c_str()));
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a, dir.path()));

    SyslogOutput syslog;
    const size_t mark = syslog.mark();
    Program program(args, {"HOST=ws-dup"}, dir.path());
    ASSERT_TRUE(program.waitForOut(args.back() + " valid: 1\n")) << program.out();
    // The start-up lines stay as they are, for every argument.
    for (const std::string& a : args) {
      EXPECT_NE(std::string::npos, program.out().find("opening source: " + a + "\n"));
      EXPECT_NE(std::string::npos, program.out().find(a + " valid: 1\n"));
    }
    if (c.reported != nullptr) {
      const std::string reported = expand(c.reported, dir.path());
      EXPECT_NE(std::string::npos,
                program.err().find("tmsTest: " + reported + " names the same module file as " +
                                   args[0] + "; followed once\n"))
          << program.err();
    } else {
      EXPECT_EQ("", program.err());
    }

    const std::string file = dir / (std::string(c.written) + "." + night);
    e2e::appendTo(file, "12:00:00.000 [Info] written once\n");
    ASSERT_EQ(c.records, syslog.waitFor(mark, c.records).size());
    // A later line, in a later round: whatever a duplicate would have sent has arrived by then.
    e2e::appendTo(file, "12:00:01.000 [Info] the end\n");
    ASSERT_TRUE(e2e::waitFor([&] { return count(syslog.since(mark), "the end") > 0; }));
    const std::vector<Record> records = syslog.since(mark);
    EXPECT_EQ(c.records, count(records, "written once"));
    EXPECT_EQ(1u, count(records, "the end"));
  }
}

}  // namespace

// A module file that is cut or replaced while the source follows it, by real file operations:
// once told of a change, the source's next quiet poll finds out what happened, says so, and
// reads what the module writes from then on, whole and in order.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/sources/sourceFixture.h"
#include "tests/support/files.h"

namespace {

class FileReplacement : public SourceFixture {
 protected:
  void SetUp() override {
    SourceFixture::SetUp();
    path = nightFile("2005-07-22");
    append(path, "held before start\n");
    testing::internal::CaptureStdout();
    source = std::make_unique<TeskMessageSource>(base.c_str(), &now);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(source->isValid());
    append(path, "first line, long enough to be behind what comes after\n");
    ASSERT_EQ(drain(*source), "first line, long enough to be behind what comes after\n");
  }

  // What the source delivers after a reported change, and what it said on standard output.
  std::string drainAfterChange(std::string& said) {
    source->changeReported();
    testing::internal::CaptureStdout();
    const std::string text = drain(*source);
    said = testing::internal::GetCapturedStdout();
    return text;
  }

  static void writeNew(const std::string& file, const std::string& text) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }

  std::string path;
  std::unique_ptr<TeskMessageSource> source;
};

TEST_F(FileReplacement, CutOrReplacedFileIsReadAgainFromItsStart) {
  struct Case {
    const char* what;
    std::function<void(const std::string&, const std::string&)> change;  // (path, text)
    const char* said;                                                    // before the path
  };
  const Case cases[] = {
      {"opened anew with O_TRUNC",
       [](const std::string& p, const std::string& t) { writeNew(p, t); }, "truncated: "},
      {"emptied, then appended to",
       [](const std::string& p, const std::string& t) {
         ASSERT_EQ(truncate(p.c_str(), 0), 0);
         append(p, t);
       },
       "truncated: "},
      {"deleted and created again",
       [](const std::string& p, const std::string& t) {
         ASSERT_EQ(unlink(p.c_str()), 0);
         append(p, t);
       },
       "opening: "},
      {"another file renamed over it",
       [this](const std::string& p, const std::string& t) {
         const std::string other = dir / "elsewhere";
         writeNew(other, t);
         ASSERT_EQ(rename(other.c_str(), p.c_str()), 0);
       },
       "opening: "},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = "new start " + std::to_string(++round) + "\n";
    const ModuleCounters before = source->counters();
    c.change(path, text);
    std::string said;
    EXPECT_EQ(drainAfterChange(said), text);
    EXPECT_EQ(said, c.said + path + "\n");
    // Counted as what it was: a cut file, or a replaced one (which is one more open).
    const bool cut = std::string(c.said) == "truncated: ";
    EXPECT_EQ(source->counters().truncations - before.truncations, cut ? 1u : 0u);
    EXPECT_EQ(source->counters().replacements - before.replacements, cut ? 0u : 1u);
    EXPECT_EQ(source->counters().filesOpened - before.filesOpened, cut ? 0u : 1u);
    // From there on the new content is followed as usual, and a quiet poll says nothing.
    append(path, "after\n");
    EXPECT_EQ(drainAfterChange(said), "after\n");
    EXPECT_EQ(said, "");
    // Long enough again for the next case's shorter content to count as cut.
    append(path, std::string(80, 'x') + "\n");
    EXPECT_EQ(drain(*source), std::string(80, 'x') + "\n");
  }
}

TEST_F(FileReplacement, DeletedFileIsReadWhileTheModuleWritesToItThenTheNewOne) {
  testSupport::ModuleWriter module(path);
  ASSERT_TRUE(module.isOpen());
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_TRUE(module.append("through the descriptor\n"));
  std::string said;
  EXPECT_EQ(drainAfterChange(said), "through the descriptor\n");
  EXPECT_EQ(said, "");  // nothing under the path: the open file stays
  EXPECT_TRUE(source->isValid());

  // The new file appears while the module still finishes a line in the old one: the old one
  // first, as long as it grows.
  append(path, "in the new file\n");
  ASSERT_TRUE(module.append("last in the old file\n"));
  module.close();
  EXPECT_EQ(drainAfterChange(said), "last in the old file\n");
  EXPECT_EQ(said, "");
  // The next visit finds the old file quiet from the start: the new file is opened.
  testing::internal::CaptureStdout();
  EXPECT_EQ(drain(*source), "in the new file\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "opening: " + path + "\n");
}

TEST_F(FileReplacement, ALaterNightsFileIsNoReplacement) {
  // Before noon: the next night's file is not this night's replacement, nor read.
  append(nightFile("2005-07-23"), "tomorrow\n");
  ASSERT_EQ(unlink(path.c_str()), 0);
  std::string said;
  EXPECT_EQ(drainAfterChange(said), "");
  EXPECT_EQ(said, "");
  // Once the night has changed, the switch opens it as it always did, and the next poll reads
  // it from its start.
  setNow(23, 7, 2005, 12, 0, 1);
  EXPECT_EQ(drainAfterChange(said), "");
  EXPECT_EQ(said, "opening: " + nightFile("2005-07-23") + "\n");
  EXPECT_EQ(drain(*source), "tomorrow\n");
}

}  // namespace

// Runs every corpus input and every input that once failed (fuzz/regressions/) through its
// fuzz target's checks, so that the ordinary test run, also under the sanitizers, keeps what
// fuzzing found fixed.  A failed check stops the run and names the input.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzzSupport.h"
#include "fuzz/fuzzTargets.h"

namespace {

using Target = int (*)(const uint8_t*, size_t);

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> files;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') files.push_back(directory + "/" + entry->d_name);
    }
    closedir(dir);
  }
  return files;
}

// Returns how many inputs ran.
size_t replay(const char* program, Target target) {
  size_t runs = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    for (const std::string& file :
         filesIn(std::string(TMS_FUZZ_DIR) + "/" + kind + "/" + program)) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      const std::string input = bytes.str();
      fuzz::setInputName(file);
      target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
      ++runs;
    }
  }
  fuzz::setInputName("");
  return runs;
}

struct Program {
  const char* name;
  Target target;
};

class CorpusReplay : public ::testing::TestWithParam<Program> {};

TEST_P(CorpusReplay, EveryInputPassesItsChecks) {
  EXPECT_GT(replay(GetParam().name, GetParam().target), 0u) << "no inputs for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Programs, CorpusReplay,
                         ::testing::Values(Program{"fuzz_log_line", fuzz::logLine},
                                           Program{"fuzz_source_poll", fuzz::sourcePoll},
                                           Program{"fuzz_timestamp_text", fuzz::timeStampText},
                                           Program{"fuzz_receiver", fuzz::receiver},
                                           Program{"fuzz_string", fuzz::stringOps}),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

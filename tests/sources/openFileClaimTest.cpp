// A claim on the register of open module files is given back exactly once: when the claim goes,
// wherever it was moved to, and not by the claim it was moved from.
#include <gtest/gtest.h>

#include <utility>

#include "sources/openModuleFiles.h"

namespace {

TEST(OpenFileClaim, GivenBackOnceWhenItGoes) {
  OpenModuleFiles files;
  const FileIdentity file{1, 42};
  int owner = 0;
  ASSERT_TRUE(files.claim(file, &owner));
  {
    OpenFileClaim held(&files, file, &owner);
    OpenFileClaim movedTo;
    movedTo = std::move(held);
    {
      const OpenFileClaim last(std::move(movedTo));
      EXPECT_TRUE(files.held(file));
    }
    EXPECT_FALSE(files.held(file)) << "the last claim gone";
    EXPECT_TRUE(files.claim(file, &owner));  // claimed again: the moved-from ones must not
  }
  EXPECT_TRUE(files.held(file)) << "a moved-from claim gave back a claim it no longer had";
  int other = 0;
  EXPECT_FALSE(files.claim(file, &other));
}

}  // namespace

// Each source file of the foundation library carries its identification string into the
// program, where tools such as what(1) or strings(1) find it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "qelStd/qelStdLib/QelCString.h"
#include "qelStd/qelStdLib/QelFile.h"

namespace {

std::string programImage() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SourceId, EveryLibrarySourceLeavesItsIdInTheProgram) {
  // Use something of each source so that the linker takes all four objects.
  QelCString s("abc");
  QelCString part(s(1, 1));
  EXPECT_EQ("b", part);
  EXPECT_EQ('a', s[0u]);
  QelFile missing("/nonexistent/dir/file", "r");
  EXPECT_FALSE(missing.isValid());

  const std::string image = programImage();
  ASSERT_FALSE(image.empty());
  // The searched text is put together at run time: a literal of it in this test would be
  // found in the image whatever the library does.
  const std::string dollar(1, '$');
  for (const char* name : {"QelCString", "QelCSubString", "QelFile", "QelUtils"}) {
    const std::string id = dollar + "Id: " + name + ".cpp ";
    const size_t at = image.find(id);
    ASSERT_NE(std::string::npos, at) << name;
    const size_t close = image.find(dollar, at + 1);
    ASSERT_NE(std::string::npos, close) << name;
    EXPECT_LT(close - at, 40u) << "the identification string of " << name << " is not closed";
  }
}

}  // namespace

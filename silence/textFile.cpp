/*
 * Loads a whole file into a string and cuts single lines into words; text is assigned last, so a
 * failed read leaves it untouched.
 */
#include "silence/textFile.h"

#include <errno.h>

#include <fstream>
#include <sstream>

namespace textFile {

int readWhole(const std::string& path, std::string& text) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno != 0 ? errno : EIO;
  std::ostringstream read;
  // An empty file inserts nothing, which sets failbit on read only, so the result is 0 with text
  // empty.
  read << in.rdbuf();
  if (in.bad()) return errno != 0 ? errno : EIO;
  text = read.str();
  return 0;
}

std::vector<std::string> wordsOf(const std::string& line) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isBlank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

}  // namespace textFile

#include "silence/expectedList.h"

#include <errno.h>
#include <fnmatch.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "support/errorText.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words of a line, split at runs of blanks.
std::vector<std::string> wordsOf(const std::string& line) {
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

}  // namespace

bool ExpectedList::read(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + ErrorText(errno).c_str();
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = "cannot read " + path + ": " + ErrorText(errno).c_str();
    return false;
  }
  return parse(text.str(), path, error);
}

bool ExpectedList::parse(const std::string& text, const std::string& name, std::string& error) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::vector<std::string> words = wordsOf(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (words.size() != 2) {
      error = name + ":" + std::to_string(number) +
              ": a line is a workstation and a label (patterns allowed), not '" + line + "'";
      return false;
    }
    pairs_.push_back({words[0], words[1]});
  }
  return true;
}

bool ExpectedList::matches(const Pair& pair, const std::string& workstation,
                           const std::string& label) const {
  return fnmatch(pair.workstation.c_str(), workstation.c_str(), 0) == 0 &&
         fnmatch(pair.label.c_str(), label.c_str(), 0) == 0;
}

/*
 * Reads pairs of patterns from a text file and tests names against them; read() only fetches the
 * text and leaves the rest to parse().
 */
#include "silence/expectedList.h"

#include <fnmatch.h>
#include <string.h>

#include <sstream>

#include "silence/textFile.h"
#include "support/errorText.h"

bool ExpectedList::read(const std::string& path, std::string& error) {
  std::string text;
  const int failed = textFile::readWhole(path, text);
  if (failed != 0) {
    error = "cannot read " + path + ": " + ErrorText(failed).c_str();
    return false;
  }
  return parse(text, path, error);
}

bool ExpectedList::parse(const std::string& text, const std::string& name, std::string& error) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::vector<std::string> words = textFile::wordsOf(line);
    // A '#' counts only at the start of the first word: "ws1 #2" is a pair.
    if (words.empty() || words[0][0] == '#') continue;
    if (words.size() != 2) {
      error = name + ":" + std::to_string(number) +
              ": a line is a workstation and a label (patterns allowed), not '" + line + "'";
      return false;
    }
    // Pairs are added to those already held, and stay when a later line fails.
    pairs_.push_back({words[0], words[1]});
  }
  return true;
}

bool ExpectedList::matches(const Pair& pair, const std::string& workstation,
                           const std::string& label) const {
  // With no flags, '*' also matches a '/' or a leading '.'.
  return fnmatch(pair.workstation.c_str(), workstation.c_str(), 0) == 0 &&
         fnmatch(pair.label.c_str(), label.c_str(), 0) == 0;
}

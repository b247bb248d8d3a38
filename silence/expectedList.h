// The workstations and labels an operator expects to hear from, read from a file of lines
//   WORKSTATION LABEL
// each a pattern as the shell's (fnmatch: '*', '?', '[...]'), separated by blanks or tabs; a
// line that is empty, blank or starts with '#' (after blanks) is a comment.  A line with one
// word, or more than two, is an error said with its line number.  Owns the patterns.
//
//   ExpectedList expected;
//   if (!expected.read("/etc/tmstest/expected", error)) fail(error);
//   for (const ExpectedList::Pair& pair : expected.pairs()) ...
#pragma once

#include <string>
#include <vector>

class ExpectedList {
 public:
  struct Pair {
    std::string workstation;
    std::string label;
  };

  // False, with the reason in error, when the file cannot be read or a line is not a pair.
  bool read(const std::string& path, std::string& error);
  // The same from the file's text; name is said in an error.
  bool parse(const std::string& text, const std::string& name, std::string& error);

  const std::vector<Pair>& pairs() const { return pairs_; }
  bool matches(const Pair& pair, const std::string& workstation, const std::string& label) const;

 private:
  std::vector<Pair> pairs_;
};

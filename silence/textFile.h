// The small text files of the view of who went silent (its state, the list of those expected),
// as both read them: a file whole, and the words of one of its lines.  Pure functions but for the
// reading of the file; nothing is kept.
#pragma once

#include <string>
#include <vector>

namespace textFile {

// Reads the file at path into text: 0, or the errno of the failed open or read.
int readWhole(const std::string& path, std::string& text);

// The words of a line, split at runs of blanks (spaces, tabs, and the carriage return of a line
// ended the DOS way).
std::vector<std::string> wordsOf(const std::string& line);

}  // namespace textFile

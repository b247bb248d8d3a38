/*
 * Turns a hearing and the read positions into text and back, and loads or saves that text as a
 * file. format writes a header line, then an input line per known cursor and a heard line per
 * entry; parse takes these shapes back and refuses the whole text on any other line that is not
 * blank. Both rely on a line being words with spaces between, so names are escaped on the way out
 * and unescaped on the way in.
 */
#include "silence/silenceState.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <tuple>

#include "silence/textFile.h"
#include "state/stateSaver.h"

namespace {

const char Header[] = "tmsRecords silence 1";

// Writes a name as one word: wt 2 becomes wt%202, and a percent sign itself becomes %25. That
// leaves a lone % free to mean the empty text.
void putEscaped(std::string& out, const std::string& text) {
  static const char Hex[] = "0123456789ABCDEF";
  if (text.empty()) {
    out += "%";  // an empty text is one word too
    return;
  }
  // The char must be unsigned: a signed one would make bytes from 0x80 up negative, so they would
  // pass the test for control characters and index Hex below its start.
  for (unsigned char c : text) {
    if (c <= ' ' || c == '%' || c == 0x7f) {
      out += '%';
      out += Hex[c >> 4];
      out += Hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescape(const std::string& word, std::string& text) {
  text.clear();
  if (word == "%") return true;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      text += word[i];
      continue;
    }
    // Both digits must be there: in a%2 the sign is at 1 and the size is 3, so the word is
    // refused.
    if (i + 2 >= word.size()) return false;
    const int high = hexValue(word[i + 1]), low = hexValue(word[i + 2]);
    if (high < 0 || low < 0) return false;
    text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

void putTime(std::string& out, int64_t seconds) {
  if (seconds == Hearing::Never) {
    out += '-';
  } else {
    out += std::to_string(seconds);
  }
}

// Takes the word only as a whole. An empty one is refused up front, since strtoll would stop at
// its end and look successful; errno is cleared because strtoll sets it on overflow but does not
// reset it.
bool readNumber(const std::string& word, long long& value) {
  if (word.empty()) return false;
  char* end;
  errno = 0;
  value = strtoll(word.c_str(), &end, 10);
  return *end == '\0' && errno == 0;
}

bool readTime(const std::string& word, int64_t& seconds) {
  // Only a lone dash is Never; -5 goes on to readNumber and is a time before the epoch.
  if (word == "-") {
    seconds = Hearing::Never;
    return true;
  }
  long long value;
  if (!readNumber(word, value)) return false;
  seconds = value;
  return true;
}

bool readNight(const std::string& word, Hearing::NightCount& count) {
  unsigned long long records, errors;
  long long night;
  int used = 0;
  // %n is not counted in the result, so three values make 3. It stores how far the scan came,
  // which refuses a tail: 100:812:3 is taken, 100:812:3x is not.
  if (sscanf(word.c_str(), "%lld:%llu:%llu%n", &night, &records, &errors, &used) != 3 ||
      static_cast<size_t>(used) != word.size()) {
    return false;
  }
  count = {night, records, errors};
  return true;
}

}  // namespace

namespace silenceState {

bool parse(const std::string& text, Hearing& hearing, std::vector<FileCursor>& cursors) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != Header) return false;
  // Everything is collected here first and handed over only after the last line has parsed, so a
  // refused text leaves hearing and cursors as they were.
  std::vector<FileCursor> readCursors;
  std::vector<Hearing::Entry> entries;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = textFile::wordsOf(line);
    if (words.empty()) continue;
    if (words[0] == "input" && words.size() == 5) {
      long long device, inode, offset;
      std::string path;
      if (!readNumber(words[1], device) || !readNumber(words[2], inode) ||
          !readNumber(words[3], offset) || offset < 0 || !unescape(words[4], path)) {
        return false;
      }
      readCursors.emplace_back(path);
      readCursors.back().restore(static_cast<dev_t>(device), static_cast<ino_t>(inode),
                                 static_cast<off_t>(offset));
    } else if (words[0] == "heard" && words.size() >= 5) {
      Hearing::Entry entry;
      if (!readTime(words[1], entry.lastHeard) || !readTime(words[2], entry.lastHeartbeat) ||
          !unescape(words[3], entry.workstation) || !unescape(words[4], entry.label)) {
        return false;
      }
      // The words from the sixth on are nights; a heard line of just five words is an entry
      // without counts.
      for (size_t i = 5; i < words.size(); ++i) {
        Hearing::NightCount count;
        if (!readNight(words[i], count)) return false;
        entry.nights.push_back(count);
      }
      entries.push_back(std::move(entry));
    } else {
      return false;
    }
  }
  // restore merges into what the hearing already holds and leaves out nights before its window, so
  // parsing the same text twice into one hearing would double the counts.
  for (Hearing::Entry& entry : entries) hearing.restore(std::move(entry));
  for (FileCursor& cursor : readCursors) cursors.push_back(std::move(cursor));
  return true;
}

std::string format(const Hearing& hearing, const std::vector<FileCursor>& cursors) {
  std::string text = Header;
  text += '\n';
  for (const FileCursor& cursor : cursors) {
    // A cursor without a position has nothing to go on from, so it gets no line and parse will not
    // bring it back.
    if (!cursor.known()) continue;
    text += "input ";
    text += std::to_string(static_cast<unsigned long long>(cursor.device()));
    text += ' ';
    text += std::to_string(static_cast<unsigned long long>(cursor.inode()));
    text += ' ';
    text += std::to_string(static_cast<long long>(cursor.offset()));
    text += ' ';
    putEscaped(text, cursor.path());
    text += '\n';
  }
  // In the order of the names, so that two states of the same hearing are the same text.
  std::vector<const Hearing::Entry*> entries = hearing.all();
  std::sort(entries.begin(), entries.end(), [](const Hearing::Entry* a, const Hearing::Entry* b) {
    return std::tie(a->workstation, a->label) < std::tie(b->workstation, b->label);
  });
  for (const Hearing::Entry* entry : entries) {
    text += "heard ";
    putTime(text, entry->lastHeard);
    text += ' ';
    putTime(text, entry->lastHeartbeat);
    text += ' ';
    putEscaped(text, entry->workstation);
    text += ' ';
    putEscaped(text, entry->label);
    for (const Hearing::NightCount& count : entry->nights) {
      text += ' ' + std::to_string(count.night) + ':' + std::to_string(count.records) + ':' +
              std::to_string(count.errors);
    }
    text += '\n';
  }
  return text;
}

// Two results to tell apart: a nonzero return means the file could not be read, while 0 with valid
// false means it was read but its text was refused. In both cases hearing and cursors are
// unchanged.
int load(const std::string& path, Hearing& hearing, std::vector<FileCursor>& cursors, bool* valid) {
  *valid = false;
  std::string text;
  const int failed = textFile::readWhole(path, text);
  if (failed != 0) return failed;
  *valid = parse(text, hearing, cursors);
  return 0;
}

int save(const std::string& path, const Hearing& hearing, const std::vector<FileCursor>& cursors) {
  StateSaver saver(path, 0640);  // names and times of the records: for the records' readers
  const int fd = saver.save(format(hearing, cursors));
  // A negative descriptor means the save failed, and the saver holds the error; otherwise the
  // descriptor is closed here, as nothing more is written through it.
  if (fd < 0) return saver.error();
  close(fd);
  return 0;
}

}  // namespace silenceState

#include "state/stateImage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "state/stateFields.h"
#include "state/stateWriter.h"

namespace {

// A "file" line of entries[i].files[j] written at the same place, with the same length, for
// entries that differ from these only in offsets and tails.
bool sameShape(const std::vector<ModuleStanding>& a, const std::vector<ModuleStanding>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].module != b[i].module || a[i].waitingNight != b[i].waitingNight ||
        a[i].files.size() != b[i].files.size()) {
      return false;
    }
    for (size_t j = 0; j < a[i].files.size(); ++j) {
      const KeptFile& x = a[i].files[j];
      const KeptFile& y = b[i].files[j];
      if (x.path != y.path || x.position.file != y.position.file ||
          (x.position.offset < 0) != (y.position.offset < 0) ||
          x.check.headLength != y.check.headLength ||
          std::memcmp(x.check.head, y.check.head, x.check.headLength) != 0) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void StateImage::forget() {
  entries_.clear();
  flushed_ = false;
  known_ = false;
  readBytes_ = 0;
  text_.clear();
}

void StateImage::read(const char* bytes, size_t length) {
  readBytes_ += length;
  if (readBytes_ <= MaxKeptText) text_.append(bytes, length);
}

void StateImage::wasRead(const std::vector<ModuleStanding>& entries, bool inPlace) {
  entries_ = entries;
  flushed_ = true;
  // The text is compared only where it could take updates: writing it costs a pass over every
  // entry.
  known_ = inPlace && readBytes_ <= MaxKeptText;
  if (known_) {
    StateWriter::write(entries, next_, nextFieldAt_);
    known_ = next_ == text_;
  }
  if (known_) {
    fieldAt_.swap(nextFieldAt_);
  } else {
    text_.clear();
  }
}

const std::string& StateImage::textFor(const std::vector<ModuleStanding>& entries) {
  StateWriter::write(entries, next_, nextFieldAt_);
  return next_;
}

void StateImage::saved(const std::vector<ModuleStanding>& entries) {
  entries_ = entries;
  flushed_ = true;
  known_ = true;
  text_.swap(next_);
  fieldAt_.swap(nextFieldAt_);
}

int StateImage::update(int fd, const std::vector<ModuleStanding>& entries, int& error) {
  if (!known_ || entries == entries_) return 0;
  if (!sameShape(entries, entries_)) return 0;
  // Only the fields that moved are formatted, into the file's text; one write then covers them
  // all, from the first to the last.
  size_t first = text_.size(), last = 0;
  size_t field = 0;  // the index of the file line in fieldAt_
  for (size_t i = 0; i < entries.size(); ++i) {
    for (size_t j = 0; j < entries[i].files.size(); ++j) {
      const KeptFile& now = entries[i].files[j];
      const KeptFile& was = entries_[i].files[j];
      if (!now.position.known()) continue;  // not written (nor was it: the same shape)
      const size_t at = fieldAt_[field++];
      if (now.position.offset == was.position.offset &&
          now.check.tailLength == was.check.tailLength &&
          std::memcmp(now.check.tail, was.check.tail, now.check.tailLength) == 0) {
        continue;
      }
      field_.clear();
      StateFields::appendOffset(field_, uint64_t(now.position.offset));
      field_ += ' ';
      StateFields::appendTail(field_, now.check);
      std::memcpy(&text_[at], field_.data(), field_.size());
      first = std::min(first, at);
      last = std::max(last, at + field_.size());
    }
  }
  entries_ = entries;
  flushed_ = false;
  if (first >= last) return 0;
  const ssize_t n = pwrite(fd, text_.data() + first, last - first, off_t(first));
  if (n != ssize_t(last - first)) {
    // What the file holds is not known now: the next save writes it whole.
    error = n < 0 ? errno : ENOSPC;
    known_ = false;
    return -1;
  }
  return 1;
}

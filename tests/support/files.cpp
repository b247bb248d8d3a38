/*
 * Reads and measures files through streams, but appends through plain descriptors opened with
 * O_APPEND, so that each write lands at the current end even when others write to the same file.
 */
#include "tests/support/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace testSupport {

std::string readFile(const std::string& path, size_t from) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(static_cast<std::streamoff>(from));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t fileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<size_t>(in.tellg()) : 0;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

bool appendTo(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = true;
  // A short write only advances done, and the rest follows in the next round: 200000 bytes go out
  // as three blocks of 65536 and one of 3392 if none is cut short.
  for (size_t done = 0; written && done < text.size();) {
    const size_t block = std::min<size_t>(text.size() - done, 1 << 16);
    const ssize_t n = write(fd, text.data() + done, block);
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  // close comes first in the condition so that the descriptor is released even after a failed
  // write.
  return close(fd) == 0 && written;
}

ModuleWriter::ModuleWriter(const std::string& path)
    : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}

bool ModuleWriter::append(const std::string& text) {
  return fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ModuleWriter::close() {
  if (fd >= 0) ::close(fd);
  // Makes a second close, such as the destructor's, do nothing.
  fd = -1;
}

}  // namespace testSupport

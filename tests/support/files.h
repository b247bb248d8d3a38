// Whole files for tests and benchmarks: read back, measured, written at once, or appended to as
// a module appends to its daily log, through a descriptor of its own that is closed afterwards
// (appendTo) or held open (ModuleWriter).
#pragma once

#include <stddef.h>

#include <string>

namespace testSupport {

// The bytes of path from offset `from` on; "" when it cannot be read.
std::string readFile(const std::string& path, size_t from = 0);
// The size of path in bytes; 0 when it is missing.
size_t fileSize(const std::string& path);
// Replaces the contents of path (created when missing).  False on any failure.
bool writeFile(const std::string& path, const std::string& text);
// Appends text to path (created when missing) in blocks of at most 64 KiB, as a module writes:
// a reader may see a large text arrive in parts.  False on any failure.
bool appendTo(const std::string& path, const std::string& text);

// A module's daily file as a module keeps it: opened once for appending (created when missing)
// and written through that one descriptor, which goes on naming the file once it is renamed,
// deleted or replaced under its name.  Closed with the object.
class ModuleWriter {
 public:
  explicit ModuleWriter(const std::string& path);
  ~ModuleWriter() { close(); }
  ModuleWriter(const ModuleWriter&) = delete;
  ModuleWriter& operator=(const ModuleWriter&) = delete;

  bool isOpen() const { return fd >= 0; }
  // Writes text in one write(2); false unless all of it was written.
  bool append(const std::string& text);
  void close();

 private:
  int fd;
};

}  // namespace testSupport

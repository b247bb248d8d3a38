// Whole files for tests and benchmarks: read back, measured, written at once, or appended to as
// a module appends to its daily log, through a descriptor of its own that is closed afterwards.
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

}  // namespace testSupport

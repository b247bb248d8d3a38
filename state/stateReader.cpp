#include "state/stateReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "state/stateFormat.h"
#include "state/stateImage.h"
#include "state/stateParser.h"

void StateReader::read(int fd) {
  std::string line;  // the line being assembled, at most StateFormat::MaxLine bytes of it
  bool tooLong = false;
  bool stopped = false;
  char buffer[16 * 1024];
  while (!stopped) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    if (n <= 0) break;
    bytes_ += n;
    image_.read(buffer, size_t(n));
    const char* p = buffer;
    const char* const end = buffer + n;
    while (p < end) {
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
      const char* pieceEnd = newline != nullptr ? newline : end;
      const size_t room = StateFormat::MaxLine - line.size();
      if (size_t(pieceEnd - p) > room) tooLong = true;
      line.append(p, std::min(size_t(pieceEnd - p), room));
      // A first line that long is no header: a big file of anything else is not read through.
      const bool noHeader = tooLong && parser_.lines() == 0;
      if (newline == nullptr && !noHeader) break;
      stopped = !parser_.take(line.data(), line.data() + line.size(), tooLong);
      if (stopped) break;
      line.clear();
      tooLong = false;
      p = newline + 1;
    }
  }
  unfinished_ = !stopped && (!line.empty() || tooLong);
}

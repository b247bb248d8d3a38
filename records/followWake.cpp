#include "records/followWake.h"

#include <errno.h>
#include <poll.h>

#include "watch/fileChangeWatch.h"

FollowWake::FollowWake(std::ostream& report)
    : watch(new FileChangeWatch(FileChangeWatch::NoLimit, report)) {}

FollowWake::~FollowWake() = default;

void FollowWake::watchFile(unsigned input, const std::string& path) {
  // The watch covers the names '<base>.*' in base's directory: 'local3.log' is watched as base
  // 'local3', which also takes in its rotated names ('local3.log.1').  A name without a dot
  // is left to the rounds, but for the renames to '<name>.*' that rotation makes.
  std::string base = path;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (dot != std::string::npos && dot > nameStart) base = path.substr(0, dot);
  watch->watchModule(input, base.c_str());
  if (input + 1 > inputs) inputs = input + 1;
}

void FollowWake::fileOpened(unsigned input, int fd) {
  watch->watchOpenFile(input, fd);
}

void FollowWake::wait(const std::vector<int>& streams, int milliseconds) {
  watch->rewatchMissing();
  std::vector<pollfd> waitFor;
  waitFor.reserve(streams.size() + 2);
  if (watch->isValid()) waitFor.push_back(pollfd{watch->descriptor(), POLLIN, 0});
  // No event asked: a pipe whose reader ended reports POLLERR, a socket shut down POLLHUP.
  if (output >= 0) waitFor.push_back(pollfd{output, 0, 0});
  for (int fd : streams) {
    if (fd >= 0) waitFor.push_back(pollfd{fd, POLLIN, 0});
  }
  const int ready = poll(waitFor.data(), waitFor.size(), milliseconds);
  if (ready > 0 && watch->isValid() && waitFor[0].revents != 0) watch->readChanges();
  if (ready > 0 && output >= 0) {
    const pollfd& out = waitFor[watch->isValid() ? 1 : 0];
    gone = (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  // Every input is read after the wait anyway: the marks only had to end it.
  for (unsigned i = 0; i < inputs; ++i) watch->takeMark(i);
}

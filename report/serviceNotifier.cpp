/*
 * Keeps one datagram socket to the service manager and sends short text messages through it. The
 * constructor settles everything that depends on the environment; when it leaves early, fd stays
 * -1 and watchdogMs 0, and the other methods test one of these before they do anything. Every
 * message then passes through send(), which alone touches the socket, counts the drops and puts an
 * owed READY=1 in front. The two rate-limited methods ask their gate first, so the loop may call
 * them each round.
 */
#include "report/serviceNotifier.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "support/errorText.h"
#include "support/reporter.h"

namespace {

// The socket NOTIFY_SOCKET names, as an address; false (said on standard error) when it names
// none this program can reach.
bool notifyAddress(const char* name, sockaddr_un& address, socklen_t& length) {
  const size_t size = strlen(name);
  address = sockaddr_un();
  address.sun_family = AF_UNIX;
  // At least one character must follow the '/' or '@'. A name that fills sun_path exactly is
  // accepted without a terminating zero, since length tells where it ends.
  if ((name[0] != '/' && name[0] != '@') || size < 2 || size > sizeof address.sun_path) {
    reporter().line(Reporter::Warn,
                    "tmsTest: warning: NOTIFY_SOCKET names no socket this program can reach "
                    "(an absolute path or an '@' name); the service manager is not told how "
                    "the program does");
    return false;
  }
  memcpy(address.sun_path, name, size);
  // An abstract name: a leading zero byte instead of the '@', and no terminating zero.
  if (name[0] == '@') address.sun_path[0] = '\0';
  // The length must be exact: in an abstract name every byte counts, so a trailing zero would name
  // another socket. "@abc" gives the offset plus 4: the zero byte and "abc".
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
  return true;
}

// The manager's watchdog interval for this process in microseconds: WATCHDOG_USEC, when
// WATCHDOG_PID (if set) names this process; 0 when there is no watchdog.
uint64_t watchdogMicroseconds() {
  const char* usec = getenv("WATCHDOG_USEC");
  // strtoull would accept leading blanks and a sign, and turn "-1" into a huge interval; hence the
  // first character must be a digit.
  if (usec == nullptr || usec[0] < '0' || usec[0] > '9') return 0;
  char* end = nullptr;
  // Overflow shows only in errno, which strtoull leaves alone on success, so it is cleared first.
  errno = 0;
  const unsigned long long value = strtoull(usec, &end, 10);
  if (errno != 0 || *end != '\0') return 0;
  const char* pid = getenv("WATCHDOG_PID");
  if (pid != nullptr) {
    const long long owner = strtoll(pid, &end, 10);
    if (*end != '\0' || owner != static_cast<long long>(getpid())) return 0;
  }
  return value;
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
  const char* name = getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') return;
  if (!notifyAddress(name, address, addressLength)) return;
  fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reporter().line(Reporter::Warn, "tmsTest: warning: no socket to tell the service manager: ",
                    ErrorText(errno).c_str());
    return;
  }
  // Read only once the socket exists: a watchdogMs above 0 therefore implies an open fd, which
  // watchdogIfDue relies on.
  const uint64_t usec = watchdogMicroseconds();
  if (usec > 0) {
    // Halves the interval and turns microseconds into milliseconds in one division: 30000000
    // becomes 15000. Under 2000 the result is 0, which would mean no watchdog, so it is raised to
    // 1.
    watchdogMs = int64_t(usec / 2000);
    if (watchdogMs == 0) watchdogMs = 1;
    watchdogGate.setInterval(watchdogMs);
  }
}

ServiceNotifier::~ServiceNotifier() {
  if (fd >= 0) close(fd);
}

int ServiceNotifier::send(const char* message) {
  // Large enough for the longest message, a status of 511 characters, behind the 8 of "READY=1\n".
  char joined[600];
  if (readyOwed) {
    snprintf(joined, sizeof joined, "READY=1\n%s", message);
    message = joined;
  }
  const size_t length = strlen(message);
  if (sendto(fd, message, length, MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address), addressLength) >= 0) {
    readyOwed = false;
    return 1;
  }
  // Saved at once, as the reporter's own calls may change errno before it is returned.
  const int error = errno;
  if (droppedCount++ == 0) {
    reporter().line(Reporter::Warn, "tmsTest: warning: the service manager takes no notification (",
                    ErrorText(error).c_str(),
                    "); they are dropped and counted, forwarding goes on");
  }
  return -error;
}

int ServiceNotifier::ready() {
  if (fd < 0) return 0;
  // Cleared before the call, or send() would put a second READY=1 in front of this one; afterwards
  // it is owed exactly when this send failed.
  readyOwed = false;
  const int result = send("READY=1");
  readyOwed = result < 0;
  return result;
}

int ServiceNotifier::stopping() {
  if (fd < 0) return 0;
  const int result = send("STOPPING=1");
  // Checked after the send, so that a dropped STOPPING=1 is in the count too.
  if (droppedCount > 0) {
    char line[160];
    snprintf(line, sizeof line,
             "tmsTest: %" PRIu64 " notification%s to the service manager dropped", droppedCount,
             droppedCount == 1 ? "" : "s");
    reporter().line(Reporter::Warn, line);
  }
  return result;
}

int ServiceNotifier::watchdogIfDue(int64_t nowMs) {
  if (watchdogMs == 0) return 0;
  if (!watchdogGate.takeIfDue(nowMs)) return 0;
  return send("WATCHDOG=1");
}

int ServiceNotifier::statusIfDue(const char* text, int64_t nowMs) {
  if (fd < 0) return 0;
  if (!statusGate.takeIfDue(nowMs)) return 0;
  char message[512];
  // A longer text is cut: 511 characters less the 7 of "STATUS=" leave 504. Line breaks are
  // blanked below because what follows one would be read as a further assignment of the datagram.
  snprintf(message, sizeof message, "STATUS=%s", text);
  // One line: the manager shows the status as such.
  for (char* c = message; *c != '\0'; c++)
    if (*c == '\n' || *c == '\r') *c = ' ';
  return send(message);
}

void ServiceNotifier::formatStatus(char* text, size_t size, int followed, int missing,
                                   int unreadable, uint64_t recordsSent,
                                   uint64_t recordsUnconfirmed) {
  char notOpened[32] = "";
  if (unreadable > 0) snprintf(notOpened, sizeof notOpened, ", %d unreadable", unreadable);
  char unconfirmed[48] = "";
  if (recordsUnconfirmed > 0) {
    snprintf(unconfirmed, sizeof unconfirmed, ", %" PRIu64 " unconfirmed", recordsUnconfirmed);
  }
  snprintf(text, size, "%d module%s followed, %d missing%s, %" PRIu64 " record%s sent%s", followed,
           followed == 1 ? "" : "s", missing, notOpened, recordsSent, recordsSent == 1 ? "" : "s",
           unconfirmed);
}

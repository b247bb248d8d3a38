/*
 * Copies the unread raw text of each due module to the descriptor, polling one module repeatedly
 * until its visit says to move on. A failed write ends the whole round at once, whereas a visit
 * that reached its limit only clears drained, and the remaining modules still get their turn.
 */
#include "driver/printLoop.h"

#include <errno.h>
#include <string.h>
#include <sys/uio.h>

#include "driver/moduleSet.h"
#include "driver/sourceVisit.h"
#include "qelStd/qelStdLib/QelCString.h"
#include "sources/messageSource.h"
#include "support/errorText.h"
#include "support/reporter.h"

namespace {

// All of the text and a newline, however long fd takes; false when fd failed (errno says why).
bool printText(int fd, const QelCString& text) {
  char newline[] = "\n";
  iovec pieces[2] = {{const_cast<char*>(text.data()), text.length()}, {newline, 1}};
  int first = 0;
  while (first < 2) {
    const ssize_t n = writev(fd, pieces + first, 2 - first);
    // The signal handlers are installed without SA_RESTART, so a signal can interrupt a waiting
    // write; trying again keeps the text whole.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A short write can end in either piece: with 5 bytes of text, n = 3 leaves 2 of them and the
    // newline, n = 5 only the newline.
    size_t done = static_cast<size_t>(n);
    while (first < 2 && done >= pieces[first].iov_len) done -= pieces[first++].iov_len;
    if (first < 2) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
      pieces[first].iov_len -= done;
    }
  }
  return true;
}

}  // namespace

Round PrintLoop::runRound(ModuleSet& modules) {
  Round round;
  for (int i = 0; i < modules.size(); ++i) {
    if (!modules.isDue(i)) continue;
    MessageSource* source = modules.source(i);
    if (!source->isValid() && modules.shortOfDescriptors(i)) modules.retry(i);
    // Asked again because the retry may have opened the file.
    if (!source->isValid()) continue;
    SourceVisit visit;
    do {
      QelCString text;
      if (source->readNewMessages(text) > 0) {
        if (!printText(outFd, text)) {
          reporter().line(Reporter::Err, "tmsTest: cannot write standard output: ", ErrorText(errno).c_str(),
                          "; stopping");
          round.outputGone = true;
          return round;
        }
        round.sent = true;
      }
    } while (visit.pollAgain(source->bytesReadByLastPoll()));
    if (visit.reachedLimit()) round.drained = false;
  }
  return round;
}

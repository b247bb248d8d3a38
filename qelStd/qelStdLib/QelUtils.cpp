// The library's one index bounds test.  The success path is two comparisons; the message is
// composed only when an error is about to be thrown.
#include <cstdio>

#include "qelStd/qelStdLib/QelStdLib.h"

static const char rcsId[] = "$Id: QelUtils.cpp 1.1 $";
[[maybe_unused]] __attribute__((used)) static const char* const use_rcsId = rcsId;

namespace {

// noexcept: should building the exception itself fail (no memory for its text), the program
// ends here instead of letting some other exception escape from an index test.
QelBoundsErr makeBoundsErr(const char* text) noexcept { return QelBoundsErr(text); }

[[noreturn]] __attribute__((noinline, cold)) void throwIndexErr(unsigned index, unsigned count) {
  // Two 10-digit numbers and the fixed words fit with room to spare.
  char text[128];
  std::snprintf(text, sizeof text,
                "[INDEXERR] Illegal Index (%u) for collection or string with %u elements", index,
                count);
  throw makeBoundsErr(text);
}

[[noreturn]] __attribute__((noinline, cold)) void throwNposErr() {
  throw makeBoundsErr("[NPOSINDEX] The value QEL_NPOS cannot be used as an index.");
}

}  // namespace

namespace QelStd {

void checkIndex(unsigned index, unsigned count, bool checkNpos) {
  if (checkNpos && index == QEL_NPOS) throwNposErr();
  if (index >= count) throwIndexErr(index, count);
}

}  // namespace QelStd

// Writes a text as a JSON string: quoted, with '"', '\' and the control characters escaped,
// and every byte that is not part of valid UTF-8 (a stray continuation byte, a cut or overlong
// sequence, a surrogate, a code point past U+10FFFF) replaced by U+FFFD, so that the output is
// valid JSON and valid UTF-8 whatever the record held.  Valid UTF-8 passes unchanged.
#pragma once

#include <stddef.h>

#include "records/outputBuffer.h"

namespace jsonText {

void putString(OutputBuffer& out, const char* text, size_t length);

}  // namespace jsonText

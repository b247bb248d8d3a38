#include "messages/regexp.h"

#include <string.h>  // strcasestr

#include <cstdlib>
#include <cstring>

namespace {

// Letters, digits, blanks and the punctuation that stands for itself in an extended expression:
// "cleaning up" is plain, "a+b" and "^x" are not.  Only printable ASCII counts, so that no
// locale can read the bytes differently.
bool isPlainText(const char* pattern) {
  if (*pattern == '\0') return false;
  for (const char* p = pattern; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7e || std::strchr("\\^$.[]|()*+?{}", c) != nullptr) return false;
  }
  return true;
}

}  // namespace

RegExp::RegExp(const char* pattern, bool ignoreCase)
    : expression(pattern), errorCode(0), valid(0), literal(false), ignoreCase(ignoreCase) {
  errorText[0] = '\0';
  std::memset(&compiled, 0, sizeof compiled);
  errorCode = regcomp(&compiled, pattern, REG_EXTENDED | REG_NOSUB | (ignoreCase ? REG_ICASE : 0));
  valid = errorCode == 0 ? 1 : 0;
  literal = valid == 1 && isPlainText(pattern);
}

RegExp::~RegExp() {
  // After a failed regcomp the compiled form holds nothing of ours and must not be freed.
  if (valid == 1) regfree(&compiled);
}

int RegExp::match(const char* text) {
  if (valid != 1) return 0;  // errorCode keeps the compilation error for lastError
  // A multibyte locale reads texts as characters: there only regexec knows how a text with
  // bytes that form no character is matched.
  if (literal && MB_CUR_MAX == 1) {
    const char* found = ignoreCase ? strcasestr(text, expression) : std::strstr(text, expression);
    errorCode = found != nullptr ? 0 : REG_NOMATCH;
  } else {
    errorCode = regexec(&compiled, text, 0, nullptr, 0);
  }
  return errorCode == 0 ? 1 : 0;
}

const char* RegExp::lastError() {
  // regerror needs no compiled form to describe a code; hand it one only when it is real.
  regerror(errorCode, valid == 1 ? &compiled : nullptr, errorText, sizeof errorText);
  return errorText;
}

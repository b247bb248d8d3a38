#include "messages/regexp.h"

#include <cstring>

RegExp::RegExp(const char* pattern) : expression(pattern), errorCode(0), valid(0) {
  errorText[0] = '\0';
  std::memset(&compiled, 0, sizeof compiled);
  errorCode = regcomp(&compiled, pattern, REG_EXTENDED | REG_NOSUB);
  valid = errorCode == 0 ? 1 : 0;
}

RegExp::~RegExp() {
  // After a failed regcomp the compiled form holds nothing of ours and must not be freed.
  if (valid == 1) regfree(&compiled);
}

int RegExp::match(const char* text) {
  if (valid != 1) return 0;  // errorCode keeps the compilation error for lastError
  errorCode = regexec(&compiled, text, 0, nullptr, 0);
  return errorCode == 0 ? 1 : 0;
}

const char* RegExp::lastError() {
  // regerror needs no compiled form to describe a code; hand it one only when it is real.
  regerror(errorCode, valid == 1 ? &compiled : nullptr, errorText, sizeof errorText);
  return errorText;
}

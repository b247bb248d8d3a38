// A compiled POSIX extended regular expression that answers one question: does it match
// somewhere in a text.  It owns its compiled form and releases it on destruction; a pattern
// that did not compile is kept only to report why, and matches nothing.  The texts handed out
// by lastError and asString live as long as the RegExp (lastError's until its next call).
#pragma once

#include <regex.h>

#include "qelStd/qelStdLib/QelCString.h"

class RegExp {
 public:
  // Compiles pattern with REG_EXTENDED | REG_NOSUB, and REG_ICASE with ignoreCase; see isValid
  // for the outcome.
  explicit RegExp(const char* pattern, bool ignoreCase = false);
  ~RegExp();
  RegExp(const RegExp&) = delete;
  RegExp& operator=(const RegExp&) = delete;

  // 1 when the expression matches anywhere in text ('a+b' matches 'xxaab'), else 0.
  // Case-sensitive unless built with ignoreCase (then as the locale's tolower folds: in the C
  // locale, A to Z only), and '.' matches a newline too.  An expression that did not compile
  // gives 0 without looking at text.
  int match(const char* text);
  // The text of the last regcomp or regexec result, at most 99 characters.
  const char* lastError();
  const char* asString() const { return expression; }

  bool isValid() const { return valid == 1; }
  int getErrorCode() const { return errorCode; }

 private:
  QelCString expression;  // the pattern as passed
  char errorText[100];
  int errorCode;  // result of regcomp, then of the latest regexec
  int valid;      // 1 when the pattern compiled; compiled is only used then
  regex_t compiled;
  // The pattern is plain text (no character that means something in an extended expression):
  // it matches exactly where strstr finds it, which costs a fraction of regexec.
  bool literal;
  bool ignoreCase;
};

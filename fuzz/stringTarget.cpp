// QelCString's searches, stripping, editing and substrings, driven by fuzzed arguments and
// compared, operation by operation, with the same operation written out on a std::string.
//
// Input: a string (up to 255 bytes, NULs allowed), then a script of operations, each one byte
// of choice followed by its arguments.  After every operation the string must hold exactly
// what the plain model holds and keep the storage rule of fitMemory.
#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "fuzz/fuzzSupport.h"
#include "fuzz/fuzzTargets.h"
#include "qelStd/qelStdLib/QelCString.h"

namespace fuzz {
namespace {

using Model = std::string;

// Both search families signal a miss with their own constant, so npos is translated before the
// cast. Real positions fit an unsigned because the script keeps its strings short.
unsigned toQel(size_t position) {
  return position == std::string::npos ? QEL_NPOS : static_cast<unsigned>(position);
}

// The text a const char* argument carries: up to its first NUL.
std::string asText(const std::string& s) { return std::string(s.c_str()); }

// The cast comes first because std::toupper is undefined for negative values other than EOF, which
// a char of 0x80 and above can be.
int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// A start equal to the length is still a valid place to search from; only one beyond it is a miss
// at once.
unsigned modelIndex(const Model& hay, const std::string& needle, unsigned start, bool ignore) {
  if (start > hay.size()) return QEL_NPOS;
  if (!ignore) return toQel(hay.find(needle, start));
  // An empty needle is found in both modes, but at the very end the answers differ: in "abc" from
  // 3 the exact search gives 3 and the search ignoring case gives 0.
  if (needle.empty()) return start < hay.size() ? start : 0;
  auto at = std::search(hay.begin() + start, hay.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return upper(a) == upper(b); });
  // The needle is not empty here, so the end iterator can only mean that nothing matched.
  return at == hay.end() ? QEL_NPOS : static_cast<unsigned>(at - hay.begin());
}

// compareTo: the sign at the first differing byte (unsigned bytes when exact, upper-cased
// signed bytes when ignoring case), else the difference of the lengths.
int modelCompare(const Model& a, const std::string& b, bool ignore, bool* signOnly) {
  // Bytes of 0x80 and above order differently in the two modes. In the C locale, 0x80 against 'a'
  // gives 1 when exact (128 against 97), but -193 when ignoring case (-128 minus 65). signOnly
  // tells the caller that only the sign of the result is meaningful for a comparison with a plain
  // text.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (!ignore) {
      unsigned char x = a[i], y = b[i];
      if (x != y) {
        *signOnly = true;
        return x < y ? -1 : 1;
      }
    } else if (upper(a[i]) != upper(b[i])) {
      *signOnly = false;
      return static_cast<signed char>(upper(a[i])) - static_cast<signed char>(upper(b[i]));
    }
  }
  *signOnly = false;
  // With one string a prefix of the other, the full difference counts and not just its sign: "ab"
  // against "abcd" gives -2.
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

// first and last stop at a NUL of the string.
unsigned modelFirstOf(const Model& s, const std::string& set) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Testing for NUL before the set means that a NUL ends the search and never counts as a match:
    // 'c' is not found in "ab" NUL "c".
    if (s[i] == '\0') return QEL_NPOS;
    if (set.find(s[i]) != std::string::npos) return static_cast<unsigned>(i);
  }
  return QEL_NPOS;
}

// NUL is the one character sought through the whole string, as the scan in modelFirstOf would give
// up on reaching it.
unsigned modelFirst(const Model& s, char ch) {
  return ch == '\0' ? toQel(s.find('\0')) : modelFirstOf(s, std::string(1, ch));
}

unsigned modelLast(const Model& s, char ch) {
  if (ch == '\0') return toQel(s.rfind('\0'));
  // The scan runs backwards, so a NUL hides everything before it: the last 'a' of "a" NUL "b" is
  // not found, because the NUL at 1 is met first.
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == '\0') return QEL_NPOS;
    if (s[i] == ch) return static_cast<unsigned>(i);
  }
  return QEL_NPOS;
}

// strip: null when nothing is left, else the span between the runs of ch.
bool modelStrip(const Model& s, int type, char ch, std::string* out) {
  // An end that is not to be stripped keeps its natural limit, and any type other than leading or
  // trailing searches from both sides. Stripping 'x' from "xxabxx" gives first 2 and last 3, hence
  // "ab". The check for an empty string keeps size() - 1 from wrapping.
  size_t first = type == QelCString::trailing ? 0 : s.find_first_not_of(ch);
  size_t last = type == QelCString::leading ? (s.empty() ? std::string::npos : s.size() - 1)
                                            : s.find_last_not_of(ch);
  // A string made only of ch, or an empty one, leaves no first or no last position whichever kind
  // is asked for.
  if (first == std::string::npos || last == std::string::npos) return false;
  *out = s.substr(first, last - first + 1);
  return true;
}

// Rounding applies to the length plus 29, and the 29 is taken off again at the end. Length 99
// makes 128 and stays 99; length 100 makes 129, rounds up to 256 and gives 227. Above 4096 the
// step is 4096: length 4068 makes 4097, rounds to 8192 and gives 8163. An exact multiple of 4096
// passes through both branches unchanged.
unsigned modelExpectedCapacity(unsigned length) {
  unsigned size = length + 29;
  if (size > 4096 && size % 4096 != 0) {
    size += 4096 - size % 4096;
  } else if (size > 128 && size % 128 != 0) {
    size += 128 - size % 128;
  }
  return size - 29;
}

// Holds the string under test and its model side by side. Each operation reads its arguments from
// the shared reader, applies the same change to both, and leaves the general comparison to run().
class StringScript {
 public:
  StringScript(ByteReader& in) : in(in) {
    model = in.text(255);
    // The length is passed explicitly so that NULs inside the text are kept; a plain C text would
    // end at the first.
    s = QelCString(model.data(), static_cast<unsigned>(model.size()));
  }

  void run() {
    // The limit of 64 operations bounds both the running time and how far appends can grow the
    // string.
    for (int step = 0; step < 64 && !in.empty(); ++step) {
      uint8_t op = in.byte();
      switch (op % 16) {
        case 0:
          search();
          break;
        case 1:
          compare();
          break;
        case 2:
          firstAndLast();
          break;
        case 3:
          strip();
          break;
        case 4:
          replace();
          break;
        case 5:
          remove();
          break;
        case 6:
          insert();
          break;
        case 7:
          readSpan();
          break;
        case 8:
          assignSpan();
          break;
        case 9:
          resize();
          break;
        case 10:
          changeCase();
          break;
        case 11:
          index();
          break;
        case 12:
          assignAndAppend();
          break;
        case 13:
          readStream();
          break;
        case 14:
          copyAndCompareOperators();
          break;
        default:
          // Checks the rule with no change of its own, which also covers writes through operator[]
          // and case changes, as those operations do not check it themselves.
          requireStorageRule("fitMemory");
          break;
      }
      // Runs after read-only operations too, so a search or comparison that disturbed the string
      // would show at once.
      requireSame(op);
    }
  }

 private:
  bool ignoreMode() { return in.byte() & 1; }
  QelCString::CaseCheck mode(bool ignore) {
    return ignore ? QelCString::ignoreCase : QelCString::exact;
  }
  unsigned length() const { return static_cast<unsigned>(model.size()); }

  void requireSame(uint8_t op) {
    FUZZ_REQUIRE(s.asSTLString() == model, "after operation " + std::to_string(op % 16) +
                                               ": string " + printable(s.asSTLString()) +
                                               ", expected " + printable(model));
    FUZZ_REQUIRE(s.length() == length() && s.isNull() == model.empty(), "length");
  }

  // After every change: the capacity is within the allowance for the length, or the length is
  // the one the storage was last fitted to.
  void requireStorageRule(const char* after) {
    // The allowance follows the current length, so shortening a string can leave it with too much
    // storage. At length 50 the allowance is 50, and a capacity of 227 then passes only if
    // getFittedLength() is 50 as well.
    unsigned expected = modelExpectedCapacity(s.length());
    FUZZ_REQUIRE(QelCString::expectedCapacity(s.length()) == expected,
                 "expectedCapacity(" + std::to_string(s.length()) + ")");
    FUZZ_REQUIRE(s.capacity() <= expected || s.length() == s.getFittedLength(),
                 std::string("storage rule broken after ") + after + ": length " +
                     std::to_string(s.length()) + ", capacity " + std::to_string(s.capacity()) +
                     ", fitted length " + std::to_string(s.getFittedLength()));
  }

  void search() {
    std::string needle = in.text(16);
    bool ignore = ignoreMode();
    unsigned start = in.positionNear(length());
    QelCString other(needle.data(), static_cast<unsigned>(needle.size()));
    unsigned got = s.index(other, start, mode(ignore));
    FUZZ_REQUIRE(got == modelIndex(model, needle, start, ignore),
                 "index of " + printable(needle) + " from " + std::to_string(start) + " in " +
                     printable(model) + " gave " + std::to_string(got));
    // The two overloads can rightly differ: for the needle "a" NUL "b" the QelCString overload
    // looks for three bytes, while the text overload looks for "a" alone.
    std::string text = asText(needle);
    got = s.index(text.c_str(), start, mode(ignore));
    FUZZ_REQUIRE(got == modelIndex(model, text, start, ignore),
                 "index of the text " + printable(text) + " gave " + std::to_string(got));
    // contains takes no start, so the model searches from 0. There an empty needle counts as
    // contained in either mode, even in an empty string.
    FUZZ_REQUIRE(
        s.contains(other, mode(ignore)) == (modelIndex(model, needle, 0, ignore) != QEL_NPOS),
        "contains " + printable(needle));
    FUZZ_REQUIRE(
        s.contains(text.c_str(), mode(ignore)) == (modelIndex(model, text, 0, ignore) != QEL_NPOS),
        "contains the text " + printable(text));
  }

  void index() {
    unsigned i = in.positionNear(length());
    // Reading through a const reference selects the const operator[], while the assignment below
    // goes through the one for a non-const string.
    const QelCString& constant = s;
    if (i < length()) {
      FUZZ_REQUIRE(constant[i] == model[i], "character " + std::to_string(i));
      char replacement = static_cast<char>(in.byte());
      s[i] = replacement;
      model[i] = replacement;
      return;
    }
    // An index equal to the length must be refused too; there is no readable terminator at that
    // place.
    bool threw = false;
    try {
      (void)constant[i];
    } catch (const QelBoundsErr&) {
      threw = true;
    }
    FUZZ_REQUIRE(threw, "index " + std::to_string(i) + " of " + std::to_string(length()) +
                            " characters was not refused");
  }

  void compare() {
    std::string other = in.text(16);
    bool ignore = ignoreMode();
    bool signOnly = false;
    int expected = modelCompare(model, other, ignore, &signOnly);
    int got =
        s.compareTo(QelCString(other.data(), static_cast<unsigned>(other.size())), mode(ignore));
    // This overload must match the number exactly, even where signOnly is set, so an exact
    // comparison has to return -1 or 1.
    FUZZ_REQUIRE(got == expected, "compareTo " + printable(other) + " in " + printable(model) +
                                      " gave " + std::to_string(got) + ", expected " +
                                      std::to_string(expected));
    std::string text = asText(other);
    expected = modelCompare(model, text, ignore, &signOnly);
    got = s.compareTo(text.c_str(), mode(ignore));
    // The test for zero is needed because 0 and 1 are both "not negative": without it a result of
    // 0 would pass where 1 is expected.
    bool same = signOnly ? (got < 0) == (expected < 0) && got != 0 : got == expected;
    FUZZ_REQUIRE(same, "compareTo the text " + printable(text) + " gave " + std::to_string(got) +
                           ", expected " + std::to_string(expected));
  }

  void firstAndLast() {
    char ch = static_cast<char>(in.byte());
    std::string set = asText(in.text(6));
    FUZZ_REQUIRE(s.first(ch) == modelFirst(model, ch), "first of a character");
    FUZZ_REQUIRE(s.last(ch) == modelLast(model, ch), "last of a character");
    FUZZ_REQUIRE(s.first(set.c_str()) == modelFirstOf(model, set + '\0'),
                 "first of the set " + printable(set) + " in " + printable(model));
  }

  void strip() {
    int type = in.byte() % 4;  // 3 is no named kind and strips both ends
    char ch = static_cast<char>(in.byte());
    QelCSubString span = s.strip(static_cast<QelCString::StripType>(type), ch);
    std::string expected;
    bool present = modelStrip(model, type, ch, &expected);
    // Null-ness is checked apart from the text, since a null span also reads back as the empty
    // string that expected still holds.
    FUZZ_REQUIRE(span.isNull() == !present, "strip null-ness, kind " + std::to_string(type));
    FUZZ_REQUIRE(
        QelCString(span).asSTLString() == expected,
        "strip of " + printable(model) + " gave " + printable(QelCString(span).asSTLString()));
  }

  // Applies one edit to the string first, and to the model only if the string accepted it. A
  // position equal to the length must be accepted, one beyond it must throw std::out_of_range.
  // After a refusal the model is untouched, so the comparison in run() also proves that the
  // refused edit changed nothing.
  template <typename Edit, typename ModelEdit>
  void edit(unsigned position, const char* name, Edit editString, ModelEdit editModel) {
    bool threw = false;
    try {
      editString();
    } catch (const std::out_of_range&) {
      threw = true;
    }
    FUZZ_REQUIRE(threw == (position > length()),
                 std::string(name) + " at " + std::to_string(position) + " of " +
                     std::to_string(length()) + (threw ? " was refused" : " was not refused"));
    if (!threw) {
      editModel();
      requireStorageRule(name);
    }
  }

  void replace() {
    unsigned position = in.positionNear(length());
    unsigned count = in.positionNear(length());
    std::string text = asText(in.text(24));
    // The count is cut at the end of the string: position 4 and count 9 in "abcdef" replace two
    // characters. The subtraction cannot wrap, because edit runs the model's part only for a
    // position within the length.
    edit(
        position, "replace", [&] { s.replace(position, count, text.c_str()); },
        [&] { model.replace(position, std::min<size_t>(count, length() - position), text); });
  }

  void remove() {
    unsigned position = in.positionNear(length());
    if (in.byte() & 1) {
      edit(
          position, "remove", [&] { s.remove(position); }, [&] { model.erase(position); });
      return;
    }
    unsigned count = in.positionNear(length());
    edit(
        position, "remove of a count", [&] { s.remove(position, count); },
        [&] { model.erase(position, std::min<size_t>(count, length() - position)); });
  }

  void insert() {
    unsigned position = in.positionNear(length());
    std::string text = in.text(24);
    // Unlike replace, insert passes a QelCString with its length, so NULs in the inserted text
    // must arrive as well.
    QelCString other(text.data(), static_cast<unsigned>(text.size()));
    edit(
        position, "insert", [&] { s.insert(position, other); },
        [&] { model.insert(position, text); });
  }

  // A span that reaches past the end is cut at the end; nothing behind it is ever read.
  void readSpan() {
    unsigned start = in.positionNear(length());
    unsigned extent = in.positionNear(length());
    QelCSubString span = s(start, extent);
    // The check on start is needed for the model's sake, as substr throws for a position beyond
    // the length where the span must simply be empty.
    std::string expected = start >= length() ? std::string() : model.substr(start, extent);
    std::string got = QelCString(span).asSTLString();
    FUZZ_REQUIRE(got == expected, "span " + std::to_string(start) + "+" + std::to_string(extent) +
                                      " of " + printable(model) + " read " + printable(got));
    std::string iterated(span.begin(), span.end());
    FUZZ_REQUIRE(iterated == expected, "span iterated " + printable(iterated));
  }

  void assignSpan() {
    unsigned start = in.positionNear(length());
    unsigned extent = in.positionNear(length());
    std::string text = asText(in.text(24));
    // Making a span beyond the end must not throw, as this stands outside the edit; only assigning
    // to it is refused.
    QelCSubString span = s(start, extent);
    bool refused = start > length();
    edit(
        start, "span assignment", [&] { span = text.c_str(); },
        [&] { model.replace(start, std::min<size_t>(extent, length() - start), text); });
    // The span then covers the inserted text; a refused assignment leaves it as it was.
    unsigned expected = refused ? extent : static_cast<unsigned>(text.size());
    // Assigning "xy" to the span at 1 with extent 9 of "abc" gives "axy" and an extent of 2. After
    // a refusal the extent is the one asked for, not cut to the string.
    FUZZ_REQUIRE(span.getExtent() == expected, "span extent after assignment");
    FUZZ_REQUIRE(span.getStart() == start, "span start moved");
  }

  void resize() {
    unsigned n = in.byte() % (length() + 64u);
    s.resize(n);
    // The fill character is given because std::string would otherwise pad with NULs, while the
    // string pads with spaces.
    model.resize(n, ' ');
    requireStorageRule("resize");
  }

  void changeCase() {
    bool lower = in.byte() & 1;
    // The free function works on the text before the member function changes it, so both must
    // arrive at the same result independently.
    QelCString copy = lower ? toLower(s) : toUpper(s);
    lower ? s.toLower() : s.toUpper();
    for (char& c : model) {
      c = static_cast<char>(lower ? std::tolower(static_cast<unsigned char>(c))
                                  : std::toupper(static_cast<unsigned char>(c)));
    }
    FUZZ_REQUIRE(copy.asSTLString() == model, "toLower/toUpper copy");
  }

  void assignAndAppend() {
    std::string text = asText(in.text(200));
    switch (in.byte() % 4) {
      case 0:
        s = text.c_str();
        model = text;
        break;
      case 1:
        s += text.c_str();
        model += text;
        break;
      case 2:
        s.append(QelCString(text.c_str()));
        model += text;
        break;
      default: {
        QelCString joined = s + text.c_str();
        FUZZ_REQUIRE(joined.asSTLString() == model + text, "operator+");
        s = joined;
        model += text;
      }
    }
    requireStorageRule("assignment or append");
  }

  // Each stream read gives what the same read gives on a std::string, and a loop of them
  // reaches the end of input.
  void readStream() {
    std::string input = in.text(64);
    int kind = in.byte() % 4;
    // Two separate streams over the same input keep the reads of the string from moving the
    // reference.
    std::istringstream stream(input), reference(input);
    if (kind == 3) {
      s.readFile(stream);
      model = input;
      FUZZ_REQUIRE(stream.eof() && stream.fail(), "readFile did not reach the end");
      requireStorageRule("readFile");
      return;
    }
    // Each read that does not reach the end consumes at least one character, so the bound is
    // enough: three newlines take three reads, and a fourth meets the end.
    for (size_t round = 0; round <= input.size() + 1; ++round) {
      bool skipWhite = round & 1;
      if (kind == 0) {
        s.readLine(stream, skipWhite);
        if (skipWhite) reference >> std::ws;
        // Skipping white space may already have reached the end. std::getline would then leave its
        // target unchanged, so the model is cleared by hand.
        if (reference.eof()) {
          model.clear();
        } else {
          std::getline(reference, model, '\n');
        }
      } else if (kind == 1) {
        s.readString(stream);
        if (reference.eof()) {
          model.clear();
        } else {
          std::getline(reference, model, '\0');
        }
      } else {
        stream >> s;
        reference >> std::ws;
        // Cleared first because an extraction that starts at the end of input leaves the old text
        // in place.
        model.clear();
        reference >> model;
      }
      FUZZ_REQUIRE(s.asSTLString() == model, "stream read " + std::to_string(kind) + " of " +
                                                 printable(input) + " gave " +
                                                 printable(s.asSTLString()));
      // Whether a read at the end also sets failbit is the string's own choice; the end
      // itself must show.
      FUZZ_REQUIRE(stream.eof() == reference.eof(),
                   "end of input after read " + std::to_string(kind) + " of " + printable(input));
      requireStorageRule("stream input");
      if (!stream || stream.eof()) return;
    }
    FUZZ_REQUIRE(false, "stream reads did not reach the end of " + printable(input));
  }

  void copyAndCompareOperators() {
    std::string text = asText(in.text(16));
    QelCString other(text.c_str());
    FUZZ_REQUIRE((s == other) == (model == text), "operator==");
    FUZZ_REQUIRE((s != text.c_str()) == (model != text), "operator!= with a text");
    QelCString copy(s);
    // A copy does not take over the fitted length of its source but starts at 0.
    FUZZ_REQUIRE(copy.asSTLString() == model && copy.getFittedLength() == 0, "copy");
    // operator< is held only to compareTo, which compare() in turn holds to the model.
    FUZZ_REQUIRE((s < other) == (s.compareTo(other) < 0), "operator<");
  }

  ByteReader& in;
  QelCString s;
  Model model;
};

}  // namespace

int stringOps(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  // The script keeps a reference to the reader, so the reader must outlive it.
  StringScript script(in);
  script.run();
  return 0;
}

}  // namespace fuzz

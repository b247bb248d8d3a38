// The string class and its substrings: storage policy, comparisons, searches, editing and
// index errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "qelStd/qelStdLib/QelCString.h"
#include "qelStd/qelStdLib/QelCSubString.h"
#include "tests/support/allocationCounter.h"

namespace {

const QelCString::CaseCheck exact = QelCString::exact;
const QelCString::CaseCheck ignoreCase = QelCString::ignoreCase;

// Gives the whole content, NULs included. Comparing through the conversion to const char* would
// stop at the first NUL and hide differences behind it.
std::string text(const QelCString& s) { return s.asSTLString(); }

// ---- storage policy ----

TEST(ExpectedCapacity, FollowsTheStepsOf128And4096) {
  // Up to 99 these lengths are their own capacity. From 100 on, 29 is added, the sum rounded up to
  // a multiple of 128, or of 4096 once it exceeds 4096, and 29 taken off again: 100 + 29 = 129
  // becomes 256, giving 227; 4068 + 29 = 4097 becomes 8192, giving 8163.
  const struct {
    unsigned length, capacity;
  } cases[] = {
      {0, 0},       {3, 3},       {99, 99},      {100, 227},
      {227, 227},   {228, 355},   {356, 483},    {4067, 4067},  // 4067 + 29 is 4096 itself
      {4068, 8163}, {8163, 8163}, {8164, 12259},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.capacity, QelCString::expectedCapacity(c.length)) << "length " << c.length;
  }
}

TEST(FitMemory, ShrunkStringGetsAFreshlyMadeStorage) {
  QelCString s(std::string(1000, 'x'));
  s += "y";  // a change, so that the policy runs on the long string first
  ASSERT_GE(s.capacity(), 1001u);

  s = "abc";
  EXPECT_EQ("abc", text(s));
  // A std::string may have more built-in room than the allowance of 3, so the measure is the
  // capacity of a fresh string of that length. The fitted length of 3 records that the fitting was
  // done.
  EXPECT_EQ(std::string("abc").capacity(), s.capacity());
  EXPECT_EQ(3u, s.getFittedLength());

  // The length equals the fitted length, so the policy has nothing to do and the new text goes
  // into the storage already there.
  const unsigned long before = allocationCounter::count();
  s = "xyz";
  EXPECT_EQ(before, allocationCounter::count());
  EXPECT_EQ("xyz", text(s));
  EXPECT_EQ(3u, s.getFittedLength());
}

TEST(FitMemory, ShrunkLongerStringIsCopiedOnceToItsOwnSize) {
  const std::string forty(40, 'f');
  QelCString s(std::string(1000, 'x'));
  s = forty.c_str();
  EXPECT_EQ(forty, text(s));
  // The shrunk string must have just the capacity of a newly made copy of the 40 characters,
  // nothing left of the room for 1000.
  EXPECT_EQ(std::string(forty).capacity(), s.capacity());
  EXPECT_LE(s.capacity(), QelCString::expectedCapacity(40));
  EXPECT_EQ(40u, s.getFittedLength());
}

// The policy copies at most once per length: coming back to the length of the last copy costs
// nothing, even when the storage has grown meanwhile.
TEST(FitMemory, NoSecondCopyForTheLengthOfTheLastCopy) {
  QelCString s(std::string(1000, 'x'));
  s = std::string(40, 'f');
  ASSERT_EQ(40u, s.getFittedLength());
  // The string now has 1040 characters, but the fitted length must still be 40: had the append
  // been fitted, the cut back to 40 below would count as a new length and copy.
  s += std::string(1000, 'g').c_str();
  const unsigned grownCapacity = s.capacity();
  ASSERT_GT(grownCapacity, QelCString::expectedCapacity(40));
  const char* storage = s.data();

  // The allocation count, the address and the capacity are all compared, so neither a copy nor a
  // swap of storage can pass unnoticed.
  const unsigned long before = allocationCounter::count();
  s.remove(40);
  EXPECT_EQ(before, allocationCounter::count());
  EXPECT_EQ(std::string(40, 'f'), text(s));
  EXPECT_EQ(storage, s.data());
  EXPECT_EQ(grownCapacity, s.capacity());
  EXPECT_EQ(40u, s.getFittedLength());

  // Any other length is fitted again.
  s.remove(39);
  EXPECT_EQ(39u, s.getFittedLength());
  EXPECT_LE(s.capacity(), QelCString::expectedCapacity(39));
}

TEST(FitMemory, CapacityWithinTheAllowanceIsNeverCopied) {
  QelCString s{QelSize_T(200)};
  const unsigned reserved = s.capacity();
  ASSERT_GE(reserved, 200u);
  // expectedCapacity(100) is 227. Room reserved beyond that would be cut down when the 100
  // characters arrive, and the test would no longer show the case it is about.
  ASSERT_LE(reserved, QelCString::expectedCapacity(100));
  const char* storage = s.data();
  // Built before the count is taken, so that its own allocation is not charged to the append.
  const std::string hundred(100, 'a');
  const unsigned long before = allocationCounter::count();
  s += hundred.c_str();
  EXPECT_EQ(before, allocationCounter::count());
  EXPECT_EQ(storage, s.data());
  EXPECT_EQ(reserved, s.capacity());
  // Still 0, because the policy records a length only when it copies, and here the capacity was
  // within the allowance.
  EXPECT_EQ(0u, s.getFittedLength());
}

TEST(FitMemory, ReservedRoomLastsWhileEmptyAndIsGivenBackAtTheFirstSmallChange) {
  // A QelSize_T argument reserves room and leaves the string empty. With length and fitted length
  // both 0, the policy keeps its hands off the excess room.
  QelCString s{QelSize_T(1000)};
  EXPECT_TRUE(s.isNull());
  EXPECT_GE(s.capacity(), 1000u);
  EXPECT_EQ(0u, s.getFittedLength());
  s = "";  // same length as fitted: nothing to do
  EXPECT_GE(s.capacity(), 1000u);
  // Length 3 differs from the fitted length 0, and 1000 is far above the allowance of 3, so the
  // reserve is dropped at once. Reserving therefore does not help a string that is built up from
  // small pieces.
  s += "abc";
  EXPECT_EQ(std::string("abc").capacity(), s.capacity());
  EXPECT_EQ(3u, s.getFittedLength());
}

TEST(FitMemory, ConstructorsDoNotFitAndTheCopyDoesNotInheritTheFittedLength) {
  QelCString fitted(std::string(1000, 'x'));
  fitted = "abc";
  ASSERT_EQ(3u, fitted.getFittedLength());
  // The fitted length belongs to the storage, not to the text: the copy has storage of its own
  // that the policy has not yet touched, so it starts at 0.
  QelCString copy(fitted);
  EXPECT_EQ("abc", text(copy));
  EXPECT_EQ(0u, copy.getFittedLength());
  QelCString assigned;
  assigned = fitted;
  EXPECT_EQ("abc", text(assigned));
}

TEST(FitMemory, RunsOnTheResultOfEveryEditingOperation) {
  // Each edit shrinks a long string to a short one; the result must fit its length.
  const std::string big(2000, 'b');
  // Lambdas without captures convert to plain function pointers, so each edit fits in the table.
  // Each must leave exactly two characters, since the checks below are the same for all; replace,
  // for one, keeps a "b" and adds "z".
  const struct {
    const char* name;
    void (*edit)(QelCString&);
  } edits[] = {
      {"assign text", [](QelCString& s) { s = "ab"; }},
      {"assign std::string", [](QelCString& s) { s = std::string("ab"); }},
      {"assign string", [](QelCString& s) { s = QelCString("ab"); }},
      {"remove", [](QelCString& s) { s.remove(2); }},
      {"remove n", [](QelCString& s) { s.remove(2, 5000); }},
      {"replace", [](QelCString& s) { s.replace(1, QEL_NPOS, "z"); }},
      {"resize", [](QelCString& s) { s.resize(2); }},
  };
  for (const auto& e : edits) {
    QelCString s(big);
    // A change first, so that the policy has already seen the long string of 2001 characters
    // before the edit under test shrinks it.
    s += "x";
    e.edit(s);
    EXPECT_EQ(2u, s.length()) << e.name;
    EXPECT_LE(s.capacity(), std::string("ab").capacity()) << e.name;
    EXPECT_EQ(2u, s.getFittedLength()) << e.name;
  }
}

// ---- construction and access ----

TEST(QelCString, ConstructorsKeepEveryCharacter) {
  EXPECT_TRUE(QelCString().isNull());
  // A NUL given as a char is a character like any other: the string has length 1 and is not null,
  // unlike the default one.
  EXPECT_EQ(1u, QelCString('\0').length());
  EXPECT_EQ(std::string(1, '\0'), text(QelCString('\0')));
  EXPECT_EQ("q", text(QelCString('q')));
  const QelCString withNul("a\0b", 3);
  EXPECT_EQ(3u, withNul.length());
  EXPECT_STREQ("a", withNul);  // the const char* form ends at the first NUL
  EXPECT_STREQ("a", withNul.data());
  EXPECT_EQ(std::string("x\0y", 3), text(QelCString(std::string("x\0y", 3))));
  EXPECT_EQ("text", text(QelCString("text")));
  EXPECT_FALSE(QelCString("t").isNull());
}

TEST(QelCString, SubscriptTestsEveryIndex) {
  QelCString s("abc");
  s[1u] = 'X';
  EXPECT_EQ("aXc", text(s));
  const QelCString& c = s;
  EXPECT_EQ('c', c[2u]);
  // A plain int index has to compile as well. The class converts to const char*, whose built-in
  // subscript could compete with the class's own operators.
  EXPECT_EQ('a', s[0]);

  // The length itself is already out of range, so the subscript does not reach a terminator.
  // QEL_NPOS gets its own message whatever the length, even on an empty string.
  const struct {
    const char* content;
    unsigned index;
    const char* message;
  } bad[] = {
      {"", 0, "[INDEXERR] Illegal Index (0) for collection or string with 0 elements"},
      {"abc", 3, "[INDEXERR] Illegal Index (3) for collection or string with 3 elements"},
      {"abc", QEL_NPOS, "[NPOSINDEX] The value QEL_NPOS cannot be used as an index."},
      {"", QEL_NPOS, "[NPOSINDEX] The value QEL_NPOS cannot be used as an index."},
  };
  for (const auto& b : bad) {
    QelCString target(b.content);
    const QelCString& constTarget = target;
    // Form 0 writes through the non-const operator, form 1 reads through the const one; both must
    // throw with the same message.
    for (int form = 0; form < 2; ++form) {
      try {
        if (form == 0)
          target[b.index] = 'z';
        else
          (void)constTarget[b.index];
        // Reached only when nothing was thrown. An exception of another type is not caught here
        // and fails the test by itself.
        ADD_FAILURE() << "no exception for index " << b.index << " on '" << b.content << "'";
      } catch (const QelBoundsErr& e) {
        EXPECT_STREQ(b.message, e.what());
      }
    }
    // The index must be tested before a reference is handed out, so the 'z' of form 0 has not been
    // stored anywhere.
    EXPECT_EQ(b.content, text(target));
  }
}

// ---- comparison ----

struct CompareCase {
  QelCString a, b;
  QelCString::CaseCheck mode;
  int expected;
};

TEST(CompareTo, BothModes) {
  // Where one string is the beginning of the other, the result is the difference of the lengths:
  // "ab" and "abcd" give -2. Otherwise the first differing character decides: exact mode gives
  // just -1 or 1, ignoreCase the difference of the upper-case characters, so "[" against "a" is 91
  // - 65 = 26 and "\xe9" against "a" is -23 - 65 = -88.
  const CompareCase cases[] = {
      {"ab", "abcd", exact, -2},
      {"abcd", "ab", exact, 2},
      {"abc", "abd", exact, -1},
      {"abd", "abc", exact, 1},
      {"abc", "abc", exact, 0},
      {"", "", exact, 0},
      {"", "a", exact, -1},
      {"ABC", "abc", exact, -1},
      {"\xe9", "a", exact, 1},  // bytes compare unsigned here
      {"abc", "ABD", ignoreCase, -1},
      {"abcd", "ABC", ignoreCase, 1},
      {"ABC", "abc", ignoreCase, 0},
      {"abc", "abcde", ignoreCase, -2},
      {"b", "A", ignoreCase, 1},
      {"\xe9", "a", ignoreCase, -23 - 'A'},  // and signed here: 0xe9 is -23
      {"[", "a", ignoreCase, '[' - 'A'},     // '[' sorts after 'Z' but before 'a' exactly
      {"ABC", "abc", static_cast<QelCString::CaseCheck>(7), 0},  // any other mode ignores case
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE("'" + text(c.a) + "' vs '" + text(c.b) + "' mode " + std::to_string(c.mode));
    EXPECT_EQ(c.expected, c.a.compareTo(c.b, c.mode));
    // The text form agrees in sign (and in value where lengths decide).
    const int viaText = c.a.compareTo(c.b.data(), c.mode);
    EXPECT_EQ(c.expected < 0, viaText < 0);
    EXPECT_EQ(c.expected > 0, viaText > 0);
  }
  EXPECT_EQ(-2, QelCString("ab").compareTo("abcd"));
}

TEST(CompareTo, NulCharactersTakePartInStringComparison) {
  // The strings differ only behind the NUL, so -1 shows that the comparison goes by length and
  // does not stop there. In the next line the lengths decide: 3 - 1 = 2.
  EXPECT_EQ(-1, QelCString("a\0b", 3).compareTo(QelCString("a\0c", 3), exact));
  EXPECT_EQ(2, QelCString("a\0b", 3).compareTo(QelCString("a", 1), exact));
  // A text ends at its NUL: only "a" is compared, and the string is longer.
  EXPECT_EQ(2, QelCString("a\0b", 3).compareTo("a\0c", exact));
}

TEST(Operators, EqualityAndOrderAreExact) {
  const QelCString abc("abc");
  EXPECT_TRUE(abc == "abc");
  EXPECT_TRUE("abc" == abc);
  EXPECT_TRUE(abc == QelCString("abc"));
  EXPECT_FALSE(abc == "ABC");
  EXPECT_TRUE(abc != "ABC");
  EXPECT_TRUE("ab" != abc);
  // The length argument cuts the text, so this compares "abc" with "ab".
  EXPECT_TRUE(abc != QelCString("abc", 2));
  EXPECT_FALSE(abc != QelCString("abc"));
  EXPECT_FALSE(QelCString("a\0b", 3) == QelCString("a\0c", 3));
  EXPECT_TRUE(QelCString("ab") < abc);
  EXPECT_FALSE(abc < abc);
  EXPECT_TRUE(QelCString("b") > abc);
  // In exact order 'B' (66) comes before 'a' (97). Ignoring case, "B" would be the greater one.
  EXPECT_FALSE(QelCString("B") > abc);
}

// ---- searches ----

struct IndexCase {
  const char* haystack;
  const char* needle;
  // The search begins here, but the results count from the beginning of the haystack: "o" from 5
  // in "Hello World" is found at 7. QEL_NPOS stands for not found.
  unsigned start;
  unsigned exactResult;
  unsigned ignoreCaseResult;
};

TEST(Index, BothModesBothOverloads) {
  // "BC" from 2 in "abcabc" must pass over the match at 1 and give 4. "AAB" in "aaab" fails at 0
  // on its third character and must be tried again at 1, not behind the characters already
  // matched.
  const IndexCase cases[] = {
      {"Hello World", "WORLD", 0, QEL_NPOS, 6},
      {"Hello World", "World", 0, 6, 6},
      {"Hello World", "WORLD", 7, QEL_NPOS, QEL_NPOS},
      {"Hello World", "o", 5, 7, 7},
      {"abcabc", "BC", 2, QEL_NPOS, 4},
      {"abc", "", 3, 3, 0},  // an empty needle at the very end
      {"abc", "", 1, 1, 1},
      {"abc", "", 0, 0, 0},
      {"abc", "", 4, QEL_NPOS, QEL_NPOS},
      {"", "", 0, 0, 0},
      {"abc", "a", 10, QEL_NPOS, QEL_NPOS},
      {"abc", "abcd", 0, QEL_NPOS, QEL_NPOS},
      {"abc", "c", 3, QEL_NPOS, QEL_NPOS},
      {"aaab", "AAB", 0, QEL_NPOS, 1},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.needle + "' in '" + c.haystack + "' from " +
                 std::to_string(c.start));
    const QelCString hay(c.haystack);
    const QelCString needle(c.needle);
    EXPECT_EQ(c.exactResult, hay.index(c.needle, c.start, exact));
    EXPECT_EQ(c.exactResult, hay.index(needle, c.start, exact));
    EXPECT_EQ(c.ignoreCaseResult, hay.index(c.needle, c.start, ignoreCase));
    EXPECT_EQ(c.ignoreCaseResult, hay.index(needle, c.start, ignoreCase));
  }
}

TEST(Index, StringNeedlesMayHoldNulCharacters) {
  // The characters sit at a 0, NUL 1, b 2, c 3, NUL 4, d 5. A search from 2 for a NUL must
  // therefore give 4, and "c\0d" is found only if the needle's length is used rather than its
  // terminator.
  const QelCString hay("a\0bc\0d", 6);
  EXPECT_EQ(3u, hay.index(QelCString("c\0d", 3), 0, exact));
  EXPECT_EQ(3u, hay.index(QelCString("C\0D", 3), 0, ignoreCase));
  EXPECT_EQ(1u, hay.index(QelCString("\0", 1), 0, exact));
  EXPECT_EQ(4u, hay.index(QelCString("\0", 1), 2, ignoreCase));
}

TEST(Contains, EmptyTextIsInEveryString) {
  // The empty string is included because a search that gives up at once on an empty haystack would
  // wrongly answer no.
  for (const char* s : {"", "a", "abc"}) {
    EXPECT_TRUE(QelCString(s).contains("", exact)) << s;
    EXPECT_TRUE(QelCString(s).contains("", ignoreCase)) << s;
    EXPECT_TRUE(QelCString(s).contains(QelCString(), ignoreCase)) << s;
  }
  EXPECT_TRUE(QelCString("cleaning up now").contains("CLEANING UP", ignoreCase));
  EXPECT_FALSE(QelCString("cleaning up now").contains("CLEANING UP", exact));
  EXPECT_TRUE(QelCString("cleaning up now").contains(QelCString("up"), exact));
  EXPECT_FALSE(QelCString("").contains("a", ignoreCase));
}

TEST(FirstLast, StopAtTheFirstOrLastNul) {
  const QelCString aNulB("a\0b", 3);
  // first walks forward and gives up at the first NUL, so the 'b' behind it is not seen, while a
  // search for the NUL itself finds it at 1.
  EXPECT_EQ(QEL_NPOS, aNulB.first('b'));
  EXPECT_EQ(QEL_NPOS, aNulB.first("b"));
  EXPECT_EQ(QEL_NPOS, aNulB.first(""));
  // A text argument is a set of characters, not a word: "ba" does not occur, but 'a' at 0 is one
  // of the set.
  EXPECT_EQ(0u, aNulB.first("ba"));
  EXPECT_EQ(1u, aNulB.first('\0'));
  // last walks backward and stops at the last NUL: 'a' in front of it is hidden, 'b' behind it is
  // found at 2.
  EXPECT_EQ(QEL_NPOS, aNulB.last('a'));
  EXPECT_EQ(2u, aNulB.last('b'));
  EXPECT_EQ(1u, aNulB.last('\0'));

  const QelCString twoNuls("ab\0\0", 4);
  EXPECT_EQ(2u, twoNuls.first('\0'));
  EXPECT_EQ(3u, twoNuls.last('\0'));
  // The NUL at 3 already ends the backward search, although 'b' is at 1.
  EXPECT_EQ(QEL_NPOS, twoNuls.last('b'));
}

TEST(FirstLast, PlainStrings) {
  // A NUL is found only as part of the content: in "" and "abc" the terminator does not count, so
  // both directions give QEL_NPOS.
  const struct {
    const char* s;
    char ch;
    unsigned first, last;
  } cases[] = {
      {"dir/sub/name", '/', 3, 7},       {"name", '/', QEL_NPOS, QEL_NPOS},
      {"", 'a', QEL_NPOS, QEL_NPOS},     {"", '\0', QEL_NPOS, QEL_NPOS},
      {"abc", '\0', QEL_NPOS, QEL_NPOS}, {"x", 'x', 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.first, QelCString(c.s).first(c.ch)) << c.s << " " << c.ch;
    EXPECT_EQ(c.last, QelCString(c.s).last(c.ch)) << c.s << " " << c.ch;
  }
  // Again a set: the blank at 5 comes before the bracket at 6, whatever the order in the argument.
  EXPECT_EQ(5u, QelCString("12:00 [Info]").first(" ["));
  EXPECT_EQ(6u, QelCString("12:00 [Info]").first("[]"));
  EXPECT_EQ(QEL_NPOS, QelCString("abc").first("xyz"));
  EXPECT_EQ(QEL_NPOS, QelCString("abc").first(""));
}

// ---- stripping ----

TEST(Strip, LeadingTrailingBoth) {
  // When nothing is left after stripping, the result is a null substring rather than one of extent
  // 0, and start and extent are not checked. A type outside the three named ones, here 3, works as
  // both.
  const struct {
    const char* s;
    QelCString::StripType type;
    char ch;
    bool null;
    unsigned start, extent;
  } cases[] = {
      {"  ab  ", QelCString::leading, ' ', false, 2, 4},
      {"  ab  ", QelCString::trailing, ' ', false, 0, 4},
      {"  ab  ", QelCString::both, ' ', false, 2, 2},
      {"  ab  ", static_cast<QelCString::StripType>(3), ' ', false, 2, 2},
      {"ab", QelCString::both, ' ', false, 0, 2},
      {"xxaxx", QelCString::both, 'x', false, 2, 1},
      {"a", QelCString::leading, ' ', false, 0, 1},
      {"    ", QelCString::leading, ' ', true, 0, 0},
      {"    ", QelCString::trailing, ' ', true, 0, 0},
      {"    ", QelCString::both, ' ', true, 0, 0},
      {"", QelCString::leading, ' ', true, 0, 0},
      {"", QelCString::trailing, ' ', true, 0, 0},
      {"", QelCString::both, ' ', true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.s + "' type " + std::to_string(c.type));
    const QelCString s(c.s);
    const QelCSubString sub = s.strip(c.type, c.ch);
    ASSERT_EQ(c.null, sub.isNull());
    EXPECT_EQ(c.s, text(s));  // the string itself is not changed
    if (c.null) {
      // A null substring can still be converted; it gives an empty string.
      EXPECT_TRUE(QelCString(sub).isNull());
    } else {
      EXPECT_EQ(c.start, sub.getStart());
      EXPECT_EQ(c.extent, sub.getExtent());
      EXPECT_EQ(std::string(c.s).substr(c.start, c.extent), text(QelCString(sub)));
    }
  }
}

// ---- editing ----

enum class Edit { replace, remove, removeN, insert };

struct EditCase {
  Edit edit;
  // remove without a count and insert do not use n, and neither remove uses arg. The table fills
  // those places with 0 and "".
  unsigned pos, n;
  const char* arg;
  const char* expected;  // null: throws std::out_of_range
};

void applyEdit(QelCString& s, const EditCase& c) {
  switch (c.edit) {
    case Edit::replace:
      s.replace(c.pos, c.n, c.arg);
      break;
    case Edit::remove:
      s.remove(c.pos);
      break;
    case Edit::removeN:
      s.remove(c.pos, c.n);
      break;
    case Edit::insert:
      s.insert(c.pos, QelCString(c.arg));
      break;
  }
}

TEST(Editing, ReplaceRemoveInsertAndTheirBounds) {
  // The string has 6 characters. Position 6 is valid and means the end: replace and insert append
  // there, and remove does nothing. Position 7 throws. A count that runs past the end is cut, so
  // replace at 4 for 10 takes just "ef".
  const EditCase cases[] = {
      {Edit::replace, 4, 10, "XY", "abcdXY"},
      {Edit::replace, 2, 2, "", "abef"},
      {Edit::replace, 6, 0, "g", "abcdefg"},
      {Edit::replace, 1, 3, "WXYZ", "aWXYZef"},
      {Edit::replace, 0, 0, "<", "<abcdef"},
      {Edit::replace, 2, QEL_NPOS, "Z", "abZ"},  // the sum wraps, still up to the end
      {Edit::replace, 7, 0, "x", nullptr},
      {Edit::replace, QEL_NPOS, 1, "x", nullptr},
      {Edit::remove, 2, 0, "", "ab"},
      {Edit::remove, 0, 0, "", ""},
      {Edit::remove, 6, 0, "", "abcdef"},
      {Edit::remove, 7, 0, "", nullptr},
      {Edit::removeN, 2, 100, "", "ab"},
      {Edit::removeN, 2, 2, "", "abef"},
      {Edit::removeN, 0, QEL_NPOS, "", ""},
      {Edit::removeN, 6, 1, "", "abcdef"},
      {Edit::removeN, 7, 1, "", nullptr},
      {Edit::insert, 0, 0, "xy", "xyabcdef"},
      {Edit::insert, 6, 0, "g", "abcdefg"},
      {Edit::insert, 3, 0, "", "abcdef"},
      {Edit::insert, 7, 0, "g", nullptr},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE("edit " + std::to_string(static_cast<int>(c.edit)) + " pos " +
                 std::to_string(c.pos) + " n " + std::to_string(c.n));
    QelCString s("abcdef");
    if (c.expected == nullptr) {
      EXPECT_THROW(applyEdit(s, c), std::out_of_range);
      // A rejected position must leave the text as it was, so the check has to come before the
      // first change.
      EXPECT_EQ("abcdef", text(s));
    } else {
      applyEdit(s, c);
      EXPECT_EQ(c.expected, text(s));
    }
  }
}

TEST(Editing, InsertingAStringIntoItself) {
  QelCString s("abc");
  // The argument is the very string being changed. The result is "a" + "abc" + "bc", which needs
  // the old content taken whole before the tail moves.
  s.insert(1, s);
  EXPECT_EQ("aabcbc", text(s));
}

TEST(Editing, ResizeCutsOrPadsWithBlanks) {
  QelCString s("ab");
  s.resize(5);
  EXPECT_EQ("ab   ", text(s));
  s.resize(1);
  EXPECT_EQ("a", text(s));
  s.resize(0);
  EXPECT_TRUE(s.isNull());
}

TEST(Editing, AssignAndAppend) {
  QelCString s;
  s = "one";
  s += " two";
  s += QelCString(" three");
  // append returns the string, so calls can be chained. The 18 characters so far and the 5 of
  // "\0five" make 23, with the NUL kept.
  s.append(" four").append(QelCString("\0five", 5));
  EXPECT_EQ(std::string("one two three four\0five", 23), text(s));
  s = std::string("std");
  EXPECT_EQ("std", text(s));
  const QelCString& same = s;
  s = same;  // assigning a string to itself keeps it
  EXPECT_EQ("std", text(s));
  // The source grows along with the target here; exactly one copy of the old content may be added.
  s += s;
  EXPECT_EQ("stdstd", text(s));
  // The source lies in the storage that the assignment overwrites and may replace, so its
  // characters must be secured first.
  s = s.data() + 3;  // a text that lives inside the string itself
  EXPECT_EQ("std", text(s));
}

TEST(Operators, ConcatenationMakesANewString) {
  const QelCString a("ab");
  const QelCString withNul("\0c", 2);
  EXPECT_EQ(std::string("ab\0c", 4), text(a + withNul));
  EXPECT_EQ("xab", text("x" + a));
  EXPECT_EQ("abx", text(a + "x"));
  EXPECT_EQ("ab", text(a));
  const QelCString longer = QelCString(std::string(300, 'l')) + "!";
  EXPECT_EQ(301u, longer.length());
  // expectedCapacity(301) is 355 (330 rounded up to 384, less 29). The result of + has to keep to
  // the allowance like an edited string.
  EXPECT_LE(longer.capacity(), QelCString::expectedCapacity(301));
}

TEST(Case, ChangesOnlyLettersInPlaceOrInACopy) {
  QelCString s("MiXed 123 [\xe9]");
  // The free functions return a changed copy, the members of the same name change the string
  // itself. The byte \xe9, the digits and the brackets must come through both unchanged.
  const QelCString lowered = toLower(s);
  const QelCString raised = toUpper(s);
  EXPECT_EQ("MiXed 123 [\xe9]", text(s));
  EXPECT_EQ("mixed 123 [\xe9]", text(lowered));
  EXPECT_EQ("MIXED 123 [\xe9]", text(raised));
  s.toLower();
  EXPECT_EQ(lowered, s);
  s.toUpper();
  EXPECT_EQ(raised, s);
}

// ---- substrings ----

TEST(SubString, ReadingIsCutAtTheEndOfTheBase) {
  // The arguments are start and extent, not start and end. Reading does not throw: a start at or
  // beyond the end gives an empty string, and an extent that is too long is cut.
  QelCString s("abcdef");
  EXPECT_EQ("bcd", text(QelCString(s(1, 3))));
  EXPECT_EQ("ef", text(QelCString(s(4, 10))));
  EXPECT_EQ("", text(QelCString(s(6, 2))));
  EXPECT_EQ("", text(QelCString(s(10, 2))));
  EXPECT_EQ("", text(QelCString(s(2, 0))));
  EXPECT_EQ("", text(QelCString(QelCSubString())));
  EXPECT_EQ("def", text(QelCString(s(3, QEL_NPOS))));

  // The substring refers to the string and holds no text of its own. Once the base is "abc", the
  // span from 2 for 3 has only "c" left, and conversion and iterators must both be cut to it.
  const QelCSubString sub = s(2, 3);
  s.remove(3);  // the base shrinks under the span
  EXPECT_EQ("c", text(QelCString(sub)));
  EXPECT_EQ("c", std::string(sub.begin(), sub.end()));
  // Start plus extent would wrap here. Both iterators must still meet, or a loop over the span
  // would run outside the string.
  const QelCSubString far = s(QEL_NPOS, QEL_NPOS);
  EXPECT_EQ(far.begin(), far.end());
}

TEST(SubString, IteratorsWalkAndWriteTheSpan) {
  QelCString s("abcdef");
  const QelCSubString sub = s(1, 3);
  EXPECT_EQ("bcd", std::string(sub.begin(), sub.end()));
  // The const of sub fixes the span, not the characters: its iterators write straight into s.
  for (auto it = sub.begin(); it != sub.end(); ++it) *it = '-';
  EXPECT_EQ("a---ef", text(s));
}

struct SubAssignCase {
  unsigned start, extent;
  const char* value;
  const char* expected;  // null: throws std::out_of_range
  unsigned newExtent;
};

TEST(SubString, AssignmentReplacesTheSpan) {
  // Unlike reading, assigning needs a start of at most 6, the length; 7 throws. Extent 0 inserts,
  // an empty value removes the span, and extent 10 from 4 is cut to "ef".
  const SubAssignCase cases[] = {
      {1, 3, "X", "aXef", 1},      {4, 10, "Z", "abcdZ", 1},       {0, 0, "<", "<abcdef", 1},
      {6, 0, "gh", "abcdefgh", 2}, {2, 2, "", "abef", 0},          {0, 6, "whole", "whole", 5},
      {7, 0, "x", nullptr, 0},     {QEL_NPOS, 1, "x", nullptr, 0},
  };
  for (const SubAssignCase& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " extent " + std::to_string(c.extent));
    QelCString s("abcdef");
    QelCSubString sub = s(c.start, c.extent);
    if (c.expected == nullptr) {
      EXPECT_THROW(sub = c.value, std::out_of_range);
      EXPECT_EQ("abcdef", text(s));
      // After a throw the span keeps its old extent too, so the substring still matches the
      // unchanged string.
      EXPECT_EQ(c.extent, sub.getExtent());
    } else {
      sub = c.value;
      EXPECT_EQ(c.expected, text(s));
      EXPECT_EQ(c.start, sub.getStart());
      // The extent follows the length of the new value, not that of the text replaced: from 4 for
      // 10, assigning "Z" leaves an extent of 1.
      EXPECT_EQ(c.newExtent, sub.getExtent());
      EXPECT_EQ(c.value, text(QelCString(sub)));  // the span now covers the inserted text
    }
  }
}

TEST(SubString, AssignmentThroughNullOrStrippedSpans) {
  QelCString s("abcdef");
  // A default substring has no string behind it, so assigning to it does nothing and does not
  // throw.
  QelCSubString none;
  none = "X";
  EXPECT_EQ("abcdef", text(s));
  EXPECT_TRUE(none.isNull());

  QelCString padded("  ab  ");
  QelCSubString core = padded.strip(QelCString::both, ' ');
  core = "WXYZ";
  EXPECT_EQ("  WXYZ  ", text(padded));
  // core now covers the four characters of "WXYZ", and the source begins inside that span, so it
  // must be read before it is overwritten. Its 5 characters replace those 4; with the two old
  // blanks behind, "XYZ" is followed by four.
  core = padded.data() + 3;  // a text inside the base string itself: "XYZ  "
  EXPECT_EQ("  XYZ    ", text(padded));
}

}  // namespace

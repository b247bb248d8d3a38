// The index test, its exception texts, and the ordered vector that relies on it.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "qelStd/qelStdLib/QelStdLib.h"
#include "qelStd/qelStdLib/QelTValOrderedVector.h"

namespace {

// Names neither the index nor the count, so one text serves the three refusals of QEL_NPOS below,
// whose counts differ.
const char NposText[] = "[NPOSINDEX] The value QEL_NPOS cannot be used as an index.";

// The text of the QelBoundsErr that checkIndex throws, or "" when it returns.  Any other
// exception escapes and fails the test.
std::string boundsText(unsigned index, unsigned count, bool checkNpos) {
  try {
    QelStd::checkIndex(index, count, checkNpos);
  } catch (const QelBoundsErr& e) {
    // Both accessors must give the same text, so the callers need to compare only one.
    EXPECT_STREQ(e.what(), e.why());
    return e.what();
  }
  return "";
}

struct IndexCase {
  unsigned index;
  unsigned count;
  bool checkNpos;
  const char* expected;  // "" when the index is accepted
};

TEST(CheckIndex, AcceptsOrRefusesWithTheExactText) {
  // An index is accepted when it is below the count: 2 of 3 passes, 3 of 3 does not, and a count
  // of 0 refuses even index 0. The values above 2147483647 would turn negative in a signed
  // comparison or a signed format, so they pin both down as unsigned.
  const IndexCase cases[] = {
      {0, 1, false, ""},
      {2, 3, false, ""},
      {2, 3, true, ""},
      {QEL_NPOS - 1, QEL_NPOS, true, ""},
      {3, 3, false, "[INDEXERR] Illegal Index (3) for collection or string with 3 elements"},
      {0, 0, true, "[INDEXERR] Illegal Index (0) for collection or string with 0 elements"},
      {7, 2, true, "[INDEXERR] Illegal Index (7) for collection or string with 2 elements"},
      {QEL_NPOS, 10, true, NposText},
      {QEL_NPOS, 0, true, NposText},
      // The npos refusal comes before the range test, whatever the count.
      {QEL_NPOS, QEL_NPOS, true, NposText},
      // Without checkNpos it is an ordinary index, written unsigned.
      {QEL_NPOS, 10, false,
       "[INDEXERR] Illegal Index (4294967295) for collection or string with 10 elements"},
      {4000000000u, 3000000000u, false,
       "[INDEXERR] Illegal Index (4000000000) for collection or string with 3000000000 "
       "elements"},
  };
  for (const IndexCase& c : cases) {
    EXPECT_EQ(c.expected, boundsText(c.index, c.count, c.checkNpos))
        << "index " << c.index << " count " << c.count << " checkNpos " << c.checkNpos;
  }
}

// Index 5 is not QEL_NPOS, so even with checkNpos set it falls through to the range test. FAIL
// returns from the test, so the second half runs only if the first call threw.
TEST(CheckIndex, CaughtAsTheBaseClassesItGivesTheSameText) {
  const char expected[] = "[INDEXERR] Illegal Index (5) for collection or string with 1 elements";
  try {
    QelStd::checkIndex(5, 1, true);
    FAIL() << "no exception";
  } catch (const QelXmsg& e) {
    EXPECT_STREQ(expected, e.why());
  }
  try {
    QelStd::checkIndex(5, 1, true);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(expected, e.what());
  }
}

TEST(QelXmsg, KeepsItsOwnCopyOfTheText) {
  char text[] = "first";
  QelXmsg e(text);
  // Had the exception kept the caller's pointer, its text would now read "Xirst".
  text[0] = 'X';
  EXPECT_STREQ("first", e.what());
  EXPECT_STREQ("first", e.why());
}

TEST(OrderedVector, KeepsAppendOrderAndTestsIndexes) {
  int a = 1, b = 2, c = 3;
  QelTValOrderedVector<int*> v;
  EXPECT_EQ(0u, v.size());
  v.append(&a);
  v.append(&b);
  v.append(&c);
  v.append(nullptr);  // stored like any other value
  ASSERT_EQ(4u, v.size());
  EXPECT_EQ(&a, v[0]);
  EXPECT_EQ(&c, v[2]);
  EXPECT_EQ(nullptr, v[3]);
  v[1] = &c;
  EXPECT_EQ(&c, v[1]);
  // Four elements make 3 the last valid index; 4 is the first one refused.
  EXPECT_THROW(v[4], QelBoundsErr);
  try {
    // The vector tests its index without the npos check: the text is the ordinary range message
    // with 4294967295, not NposText.
    v[QEL_NPOS];
    FAIL() << "no exception";
  } catch (const QelBoundsErr& e) {
    EXPECT_STREQ("[INDEXERR] Illegal Index (4294967295) for collection or string with 4 elements",
                 e.what());
  }
}

// A test written as index > size - 1 would wrap around for an unsigned size of 0 and let index 0
// through.
TEST(OrderedVector, EmptyVectorRefusesIndexZero) {
  QelTValOrderedVector<int*> v;
  try {
    v[0];
    FAIL() << "no exception";
  } catch (const QelBoundsErr& e) {
    EXPECT_STREQ("[INDEXERR] Illegal Index (0) for collection or string with 0 elements", e.what());
  }
}

// A target that records its own destruction.
struct Tracked {
  explicit Tracked(bool* destroyed) : destroyed(destroyed) {}
  ~Tracked() { *destroyed = true; }
  // Points outside the object, so that the flag can still be read after the target is deleted; it
  // must outlive the target.
  bool* destroyed;
};

TEST(OrderedVector, DestroyingTheVectorLeavesTheTargetsAlive) {
  bool destroyed = false;
  Tracked* target = new Tracked(&destroyed);
  {
    QelTValOrderedVector<Tracked*> v;
    v.append(target);
    // The same pointer twice: a vector that deleted its targets would delete this one two times.
    v.append(target);
  }
  EXPECT_FALSE(destroyed);
  delete target;
  EXPECT_TRUE(destroyed);
}

TEST(OrderedVector, GrowsPastManyAppendsKeepingEveryElement) {
  QelTValOrderedVector<unsigned> v;
  // Storing i * 3 keeps value and index apart, so an element that moved while the storage grew
  // shows up.
  for (unsigned i = 0; i < 10000; ++i) v.append(i * 3);
  ASSERT_EQ(10000u, v.size());
  for (unsigned i = 0; i < 10000; i += 997) EXPECT_EQ(i * 3, v[i]);
}

TEST(OrderedVector, ClearedVectorStartsOverAndLeavesTheTargetsAlive) {
  bool destroyed = false;
  Tracked* target = new Tracked(&destroyed);
  int other = 7;
  // The targets are held as void*, so the vector knows nothing of their type and the test must
  // delete them itself.
  QelTValOrderedVector<void*> v;
  for (int i = 0; i < 100; ++i) v.append(target);
  v.clear();
  EXPECT_EQ(0u, v.size());
  EXPECT_THROW(v[0], QelBoundsErr);  // nothing of the old values can be reached
  EXPECT_FALSE(destroyed);
  v.append(&other);
  ASSERT_EQ(1u, v.size());
  EXPECT_EQ(&other, v[0]);
  EXPECT_THROW(v[1], QelBoundsErr);
  delete target;
}

}  // namespace

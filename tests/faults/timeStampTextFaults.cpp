// Time stamp texts that the fuzzer found accepted with an instant far from their own date:
// seconds that run on past their two digits.  Each must be refused like any other bad text,
// while the fraction of the seconds, however long, is still read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/error.h"
#include "time/TimeStamp.h"

namespace {

std::string reported;
void capture(const char* text) { reported = text; }

struct TextCase {
  const char* text;
  double secondsOfDay;  // < 0: refused
};

class TimeStampTextFaults : public ::testing::TestWithParam<TextCase> {
 protected:
  void SetUp() override {
    previous = set_error_handler(capture);
    reported.clear();
  }
  void TearDown() override { set_error_handler(previous); }
  ErrorHandler previous = nullptr;
};

TEST_P(TimeStampTextFaults, RefusedOrReadToTheFraction) {
  const TextCase& c = GetParam();
  TimeStamp stamp(c.text);
  if (c.secondsOfDay < 0) {
    EXPECT_EQ(1, stamp.status);
    EXPECT_EQ(std::string("bad TimeStamp string: ") + c.text, reported);
    return;
  }
  ASSERT_EQ(0, stamp.status) << reported;
  EXPECT_EQ("", reported);
  double dayStart = TimeStamp(22, 7, 2005).mjd;
  EXPECT_NEAR(c.secondsOfDay, (stamp.mjd - dayStart) * 86400.0, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeStampTextFaults,
    ::testing::Values(
        // The exponent reads 5.6e301 seconds, an instant no calendar holds.
        TextCase{"2005-07-22T12:34:56e300", -1},
        // Found by the fuzzer: 7 followed by 42 zeros.
        TextCase{"2005-7-22T12:34:7000000000000000000000000000000000000000000-", -1},
        // A third digit is not a fraction: 567 seconds would be 12:43:27.
        TextCase{"2005-07-22T12:34:567", -1},
        // Hexadecimal: 0x1p10 is 1024 seconds.
        TextCase{"2005-07-22T12:34:0x1p10", -1},
        // Text after the seconds is not looked at.
        TextCase{"2005-07-22T12:34:56nan", 12 * 3600 + 34 * 60 + 56},
        TextCase{"2005-07-22T12:34:56.789123", 12 * 3600 + 34 * 60 + 56.789123},
        TextCase{"2005-07-22T12:34:5", 12 * 3600 + 34 * 60 + 5},
        TextCase{"2005-07-22 12:34:56.5", 12 * 3600 + 34 * 60 + 56.5},
        TextCase{"ccd.2005-07-22", 0}));

}  // namespace

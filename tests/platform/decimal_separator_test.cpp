#include "platform/decimal_separator.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(DecimalSeparator, SetOverridesAndReadFallsBack) {
  platform::SetDecimalSeparator(',');
  EXPECT_EQ(platform::DecimalSeparator(), ',');
  platform::SetDecimalSeparator('.');
  EXPECT_EQ(platform::DecimalSeparator(), '.');

#ifndef _WIN32
  // The C locale always exists and uses ".".
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(platform::ReadSystemDecimalSeparator(), '.');
  // An unknown locale cannot be read: "." rather than a failure.
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(platform::ReadSystemDecimalSeparator(), '.');
  unsetenv("LC_ALL");
#endif
}

// A change of settings announced during a run is taken once the last run ends, not in between.
TEST(DecimalSeparator, RefreshWaitsForTheRunsThatFreezeIt) {
  const char system = platform::ReadSystemDecimalSeparator();
  const char other = system == ',' ? '.' : ',';
  platform::SetDecimalSeparator(other);
  {
    const platform::DecimalSeparatorFreeze update;
    {
      const platform::DecimalSeparatorFreeze nested;
      platform::RefreshDecimalSeparator();
    }
    EXPECT_EQ(platform::DecimalSeparator(), other);
  }
  EXPECT_EQ(platform::DecimalSeparator(), system);
  platform::SetDecimalSeparator(other);
  platform::RefreshDecimalSeparator();
  EXPECT_EQ(platform::DecimalSeparator(), system);
  platform::SetDecimalSeparator('.');
}

}  // namespace

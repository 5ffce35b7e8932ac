#include "platform/base/check.h"

#include <gtest/gtest.h>

namespace dorva {

// Counts how often a checked condition that holds or not is evaluated, in check_off_test.cpp,
// which turns the checks off.
int EvaluationsWithChecksOff(bool holds);

namespace {

TEST(InvariantCheck, AHoldingInvariantEvaluatesItsConditionOnceAndGoesOn) {
  int evaluations = 0;
  DORVA_ASSERT((++evaluations, true));
  EXPECT_EQ(evaluations, 1);
}

TEST(InvariantCheckDeathTest, ABrokenInvariantAbortsNamingTheConditionAndItsPlace) {
  const int slots = 3;
  EXPECT_DEATH(DORVA_ASSERT(slots == 4),
               "check_test\\.cpp:[0-9]+: invariant does not hold: slots == 4");
}

TEST(InvariantCheck, TurnedOffTheConditionIsNotEvaluated) {
  EXPECT_EQ(EvaluationsWithChecksOff(true), 0);
  EXPECT_EQ(EvaluationsWithChecksOff(false), 0);
}

}  // namespace
}  // namespace dorva

// The invariant check as a release configured with DORVA_INVARIANT_CHECKS=OFF compiles it.
#undef DORVA_INVARIANT_CHECKS
#define DORVA_INVARIANT_CHECKS 0
#include "platform/base/check.h"

namespace dorva {

int EvaluationsWithChecksOff(bool holds) {
  int evaluations = 0;
  DORVA_ASSERT((++evaluations, holds));
  return evaluations;
}

}  // namespace dorva

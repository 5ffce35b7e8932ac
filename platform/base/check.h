// DORVA_ASSERT(condition): an invariant that the code around it relies on. When it does not
// hold, the process writes the condition and its place to standard error and aborts: going on
// would act on a state the code was never written for.
//
// The checks are on in every build, the tests' optimized builds (which define NDEBUG and so
// turn assert() off) included; configuring with -DDORVA_INVARIANT_CHECKS=OFF turns them off
// for a release, and then the condition is not evaluated. A check holds no lock and has no
// effect of its own; any thread may reach one.
#pragma once

#include <cstdio>
#include <cstdlib>

#ifndef DORVA_INVARIANT_CHECKS
#define DORVA_INVARIANT_CHECKS 1
#endif

#if DORVA_INVARIANT_CHECKS
#define DORVA_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::dorva::InvariantFailed(#condition, __FILE__, __LINE__))
#else
#define DORVA_ASSERT(condition) static_cast<void>(false && (condition))
#endif

namespace dorva {

// Reports the broken invariant and aborts.
[[noreturn]] inline void InvariantFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant does not hold: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace dorva

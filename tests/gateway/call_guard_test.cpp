// The boundary of mexFunction: each kind of exception a command can throw turns into -1.
#include "gateway/call_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace quaverton {
namespace {

struct NotAnException {};

TEST(GuardedResult, PassesResultsThroughAndTurnsEveryThrowIntoMinusOne) {
  EXPECT_EQ(GuardedResult([] { return 7; }), 7);
  EXPECT_EQ(GuardedResult([] { return -999; }), -999);
  EXPECT_EQ(GuardedResult([]() -> std::int32_t { throw std::runtime_error("port"); }), -1);
  EXPECT_EQ(GuardedResult([]() -> std::int32_t { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(GuardedResult([]() -> std::int32_t { throw 42; }), -1);
  EXPECT_EQ(GuardedResult([]() -> std::int32_t { throw NotAnException(); }), -1);
}

}  // namespace
}  // namespace quaverton

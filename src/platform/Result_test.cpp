#include "platform/Result.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Result, KindTravelsWithContextAndValueOfAnErrorStopsInEveryBuild) {
  Result<int> failed = Error(ErrorKind::kCorruption, "torn record", 7);
  const Error e = failed.error().withContext("gallery");
  EXPECT_EQ(e.message, "gallery: torn record");
  EXPECT_EQ(e.code, 7);
  EXPECT_TRUE(e.is(ErrorKind::kCorruption));
  EXPECT_EQ(Error("plain").kind, ErrorKind::kUnknown);
  // Not an exception from the variant (which release builds would let escape): a stop that
  // names the error.
  EXPECT_DEATH((void)failed.value(), "Result::value\\(\\) on an error: torn record");
  EXPECT_DEATH((void)*Result<std::string>(Error("gone")), "on an error: gone");
  Result<int> fine = 3;
  EXPECT_DEATH((void)fine.error(), "Result::error\\(\\) on a value");
}

}  // namespace
}  // namespace kv

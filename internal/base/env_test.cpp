#include "base/env.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halvorn::base {
namespace {

TEST(Env, SetLookUpListAndRemove) {
  const std::string name = "HALVORN_ENV_TEST_VARIABLE";
  const std::string value = "C:\\Users\\Jos\xc3\xa9\\x y=z";
  Unsetenv(name);
  EXPECT_EQ(LookupEnv(name), std::nullopt);
  EXPECT_EQ(Getenv(name), "");

  Setenv(name, value);
  EXPECT_EQ(LookupEnv(name), value);
  auto env = Environ();
  EXPECT_EQ(std::count(env.begin(), env.end(), name + "=" + value), 1);

  Setenv(name, "second");
  EXPECT_EQ(Getenv(name), "second");
  Unsetenv(name);
  EXPECT_EQ(LookupEnv(name), std::nullopt);
  env = Environ();
  EXPECT_TRUE(std::none_of(env.begin(), env.end(),
                           [&](const std::string& e) { return e.starts_with(name + "="); }));
}

}  // namespace
}  // namespace halvorn::base

// The mapping tests' expectations: a path, or one of the sentinels.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vpath/vpath.h"

namespace halvorn::vpath::testing {

struct Want {
  std::string path;
  const base::Error* err = nullptr;
};
inline const Want kNetwork{"", &ErrNetworkPath};
inline const Want kNoCounterpart{"", &ErrNoCounterpart};

inline void expectResult(const base::Result<std::string>& got, const Want& want,
                         const std::string& in) {
  if (want.err) {
    ASSERT_FALSE(got) << in << " gave " << *got;
    EXPECT_TRUE(got.error().Is(*want.err)) << in << ": " << got.error().Message();
  } else {
    ASSERT_TRUE(got) << in << ": " << got.error().Message();
    EXPECT_EQ(*got, want.path) << in;
  }
}

}  // namespace halvorn::vpath::testing

// A private X server for the tests that need a display. It is started only when no display
// is set, and Xvfb picks its own free display number and reports it (-displayfd), so test
// programs running side by side never race for one number as `xvfb-run -a` can.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

namespace tests {

/// Register once per test program:
/// `::testing::AddGlobalTestEnvironment(new tests::XvfbEnvironment)`. Sets DISPLAY for the
/// program and the children it starts; stops the server at the end.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  pid_t pid_ = -1;
};

}  // namespace tests

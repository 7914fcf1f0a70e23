#pragma once

#include <utility>

namespace expr::python {

// For tests: while one lives, a reader's thread-local switch is on for this
// thread, and as it was once it goes.
class TestSwitch {
 public:
  explicit TestSwitch(bool& flag) : flag_(flag), was_(std::exchange(flag, true)) {}
  ~TestSwitch() { flag_ = was_; }
  TestSwitch(const TestSwitch&) = delete;
  TestSwitch& operator=(const TestSwitch&) = delete;

 private:
  bool& flag_;
  bool was_;
};

}  // namespace expr::python

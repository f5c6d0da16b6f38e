// The main of the test programs: gtest's own, with two changes. When the
// set-up of a test suite fails (SetUpTestSuite), gtest marks the suite's
// tests as skipped, and ctest, which tells a skip from gtest's output,
// would show them as skipped, not failed. Here such a test is reported as
// failed: the skip line is replaced, and the program ends with status 1.
// And every test program names its shared objects with a prefix of its own
// (TestPrefix.h), so that test runs side by side never share a mutex.

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "TestPrefix.h"

namespace {

class SetUpFailurePrinter : public ::testing::TestEventListener {
 public:
  explicit SetUpFailurePrinter(::testing::TestEventListener* inner) : inner_(inner) {}

  void OnTestProgramStart(const ::testing::UnitTest& u) override { inner_->OnTestProgramStart(u); }
  void OnTestIterationStart(const ::testing::UnitTest& u, int i) override { inner_->OnTestIterationStart(u, i); }
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpStart(u); }
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpEnd(u); }
  void OnTestSuiteStart(const ::testing::TestSuite& s) override { inner_->OnTestSuiteStart(s); }
  void OnTestStart(const ::testing::TestInfo& t) override { inner_->OnTestStart(t); }
  void OnTestPartResult(const ::testing::TestPartResult& r) override { inner_->OnTestPartResult(r); }
  void OnTestEnd(const ::testing::TestInfo& t) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (t.result()->Skipped() && suite && suite->ad_hoc_test_result().Failed()) {
      setUpFailed_ = true;
      std::printf("[  FAILED  ] %s.%s: the set-up of its test suite failed\n", t.test_suite_name(), t.name());
      std::fflush(stdout);
      return;
    }
    inner_->OnTestEnd(t);
  }
  void OnTestSuiteEnd(const ::testing::TestSuite& s) override { inner_->OnTestSuiteEnd(s); }
  void OnEnvironmentsTearDownStart(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownStart(u); }
  void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownEnd(u); }
  void OnTestIterationEnd(const ::testing::UnitTest& u, int i) override {
    // The summary would list the tests as skipped.
    if (setUpFailed_) {
      std::printf("[  FAILED  ] a test suite's set-up failed; its tests did not run\n");
      std::fflush(stdout);
      return;
    }
    inner_->OnTestIterationEnd(u, i);
  }
  void OnTestProgramEnd(const ::testing::UnitTest& u) override { inner_->OnTestProgramEnd(u); }

 private:
  std::unique_ptr<::testing::TestEventListener> inner_;
  bool setUpFailed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  testutil::UseProcessPrefix();
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  if (::testing::TestEventListener* printer = listeners.default_result_printer()) {
    listeners.Release(printer);
    listeners.Append(new SetUpFailurePrinter(printer));
  }
  const int rc = RUN_ALL_TESTS();
  // A failed suite set-up fails the program (gtest already returns 1 for
  // it; this keeps it so whatever gtest's version).
  const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit->total_test_suite_count(); ++i)
    if (unit->GetTestSuite(i)->ad_hoc_test_result().Failed()) return 1;
  return rc;
}

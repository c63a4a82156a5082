#include <gtest/gtest.h>

#include <string>

// CTest names parameterised cases after what their parameter prints as: a
// parameter without a printer prints as its raw bytes, which hold heap
// addresses and so change from run to run.
TEST(TestNames, EveryParameterPrintsReadably)
{
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const ::testing::TestInfo& test = *suite.GetTestInfo(j);
      const char* param = test.value_param();
      if (param != nullptr)
        EXPECT_EQ(std::string(param).find("-byte object"), std::string::npos)
            << suite.name() << "." << test.name() << " prints its parameter as raw bytes: "
            << param;
    }
  }
}

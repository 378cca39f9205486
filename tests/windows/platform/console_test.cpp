#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace zuvo::platform {
namespace {

TEST(Console, StandardOutputAndErrorTurnBinary) {
  for (FILE* f : {stdout, stderr}) {
    std::fflush(f);
    ::_setmode(::_fileno(f), _O_TEXT);
  }
  {
    Utf8Console console;
    for (FILE* f : {stdout, stderr})
      EXPECT_EQ(::_setmode(::_fileno(f), _O_BINARY), _O_BINARY) << "was text";
  }
}

// Wine gives a program a console only when it runs on a terminal: the ctest that sets
// ZUVO_TEST_CONSOLE runs these under one; the plain run skips them.
class WithConsole : public ::testing::Test {
protected:
  void SetUp() override {
    if (::GetConsoleOutputCP() == 0) {
      if (std::getenv("ZUVO_TEST_CONSOLE") != nullptr)
        FAIL() << "no console";
      GTEST_SKIP() << "needs a console";
    }
    ASSERT_TRUE(::SetConsoleOutputCP(850));
    ASSERT_TRUE(::SetConsoleCP(852));
  }
  static void expectCodePages(UINT output, UINT input) {
    EXPECT_EQ(::GetConsoleOutputCP(), output);
    EXPECT_EQ(::GetConsoleCP(), input);
  }
};

TEST_F(WithConsole, CodePagesAreUtf8WhileItLivesAndComeBackAfter) {
  {
    Utf8Console console;
    expectCodePages(CP_UTF8, CP_UTF8);
  }
  expectCodePages(850, 852);
}

// The agent's stop path ends the process without destructors, so it gives them back itself.
TEST_F(WithConsole, RestoreGivesThemBackOnceBeforeTheEnd) {
  {
    Utf8Console console;
    restoreConsole();
    expectCodePages(850, 852);
    ASSERT_TRUE(::SetConsoleOutputCP(437));
  }
  expectCodePages(437, 852);
}

TEST_F(WithConsole, CtrlCReachesTheStopSignalsAndTheCodePagesComeBack) {
  {
    Utf8Console console;
    StopSignals stop;
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    EXPECT_EQ(stop.wait(), StopSignal::Interrupt);
    restoreConsole();
  }
  expectCodePages(850, 852);
}

} // namespace
} // namespace zuvo::platform

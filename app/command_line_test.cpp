/*
 * Checks ParseStartMode through both overloads: a table of parameter lists for the vector form,
 * and two small argv arrays for the form that has to leave out the program's path.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

struct Case {
  std::vector<std::string> parameters;
  StartMode expected;
};

class StartModeTest : public testing::TestWithParam<Case> {};

TEST_P(StartModeTest, DecidesStartMode) {
  EXPECT_EQ(ParseStartMode(GetParam().parameters), GetParam().expected);
}

// The lists with two switches name them in both orders and expect the same mode. In the last one
// "REGSERVER" lacks the leading character and "/REG" is too short, so "-unregserver" alone
// decides.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, StartModeTest,
    testing::Values(
        Case{{}, StartMode::kStandalone},
        // Either leading character, any case.
        Case{{"/regserver"}, StartMode::kRegister}, Case{{"-RegServer"}, StartMode::kRegister},
        Case{{"/REGSERVER"}, StartMode::kRegister}, Case{{"-unregserver"}, StartMode::kUnregister},
        Case{{"/Automation"}, StartMode::kAutomation}, Case{{"-Embedding"}, StartMode::kAutomation},
        // No switch: no leading character, a doubled one, something after the name, a prefix.
        Case{{"REGSERVER"}, StartMode::kStandalone}, Case{{"--REGSERVER"}, StartMode::kStandalone},
        Case{{"/REGSERVER:1"}, StartMode::kStandalone}, Case{{"/REG"}, StartMode::kStandalone},
        Case{{"/"}, StartMode::kStandalone}, Case{{""}, StartMode::kStandalone},
        Case{{"/REGSERVER "}, StartMode::kStandalone},
        Case{{"\\REGSERVER"}, StartMode::kStandalone},
        // The switch decides, not its position; other parameters are passed over.
        Case{{"/UNREGSERVER", "/REGSERVER"}, StartMode::kRegister},
        Case{{"/REGSERVER", "/UNREGSERVER"}, StartMode::kRegister},
        Case{{"/REGSERVER", "-Embedding"}, StartMode::kAutomation},
        Case{{"/unregserver", "/automation"}, StartMode::kAutomation},
        Case{{"db.fdb", "-x", "/regserver", "extra"}, StartMode::kRegister},
        Case{{"REGSERVER", "/REG", "-unregserver"}, StartMode::kUnregister}));

TEST(StartModeArgvTest, ProgramPathIsNoParameter) {
  // The program's path is itself spelled like a switch here, so reading argv[0] by mistake would
  // give kRegister instead of kStandalone.
  const char* register_path[] = {"/REGSERVER"};
  EXPECT_EQ(ParseStartMode(1, register_path), StartMode::kStandalone);
  // The counterpart: a switch at index 1 must be read.
  const char* with_switch[] = {"pro_dorva", "-embedding"};
  EXPECT_EQ(ParseStartMode(2, with_switch), StartMode::kAutomation);
}

}  // namespace
}  // namespace app

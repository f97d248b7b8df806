/*
 * Checks where the argument text begins and how it is split, quotes included.
 */
#include "common/runtime/program_arguments.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramArgumentsTest, TheTextAfterTheProgramsName) {
  // The closing quote ends the name even though it holds a blank. The two blanks after it are
  // dropped, and the inner ones are kept.
  EXPECT_EQ(ArgumentTextOf("\"C:\\Program Files\\agentgui.exe\"  -r  \"a b\""), "-r  \"a b\"");
  EXPECT_EQ(ArgumentTextOf("agentgui\t-f x"), "-f x");
  EXPECT_EQ(ArgumentTextOf("agentgui"), "");
  EXPECT_EQ(ArgumentTextOf(""), "");
}

TEST(ProgramArgumentsTest, OneElementPerQuotedArgumentBehindTheModulePath) {
  EXPECT_EQ(
      ArgumentVectorOf("C:\\agentgui.exe", "-r \"C:\\My Files\\a.osd\"\t-o\nx=1"),
      (std::vector<std::string>{"C:\\agentgui.exe", "-r", "C:\\My Files\\a.osd", "-o", "x=1"}));
  EXPECT_EQ(ArgumentVectorOf("C:\\agentgui.exe", ""),
            (std::vector<std::string>{"C:\\agentgui.exe"}));
}

}  // namespace

#include "common/kit/kit_stack.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/runtime/c_text.h"

namespace {

TEST(KitStackTest, PopsInReverseOrderOfPushing) {
  krk_StackC stack;
  EXPECT_TRUE(stack.IsEmpty());
  std::vector<std::unique_ptr<char[]>> texts;
  for (const char* text : {"a", "b", "c"}) {
    texts.push_back(DuplicateText(text));
    stack.Push(texts.back().get());
  }
  stack.Push(nullptr);  // ignored
  std::string popped;
  while (!stack.IsEmpty()) {
    char* text = stack.Pop();
    ASSERT_NE(text, nullptr);
    popped += text;
  }
  EXPECT_EQ(popped, "cba");
  EXPECT_EQ(stack.Pop(), nullptr);
}

TEST(KitStackTest, DestructorLeavesTextsToTheCaller) {
  auto text = DuplicateText("kept");
  {
    krk_StackC stack;
    stack.Push(text.get());
    stack.Push(text.get());
  }
  // Still ours and readable (a stack that freed it would make this a use after free).
  EXPECT_STREQ(text.get(), "kept");
}

}  // namespace

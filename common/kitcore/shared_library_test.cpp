// Binds the shared libkitcore.so as the suite's programs do: the foundation is linked into this
// program, the string factory comes from the library's exported getter.
#include <gtest/gtest.h>

#include <cstring>

#include "common/foundation/string_handle.h"
#include "common/kitcore/kitcore.h"
#include "platform/module.h"

namespace {

TEST(SharedLibraryTest, OrdinalFiveIsTheStringFactory) {
  EXPECT_STREQ(plat::KitcoreExportName(5), "GetStringImplFactory");
  EXPECT_STREQ(plat::KitcoreExportName(2), "GetThreadErrorBuffer");
  EXPECT_EQ(plat::KitcoreExportName(4), nullptr);
  StringImplFactoryI* factory = GetStringImplFactory(1);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory, GetStringImplFactory(1));
}

TEST(SharedLibraryTest, StringsMadeByTheLibraryWorkInTheProgram) {
  StringC text = StringC::FromText("caf\xe9", kEncSystem8);
  EXPECT_EQ(text.Length(), 4);
  EXPECT_EQ(text.CharAt(3), 0xE9u);
  {
    UTF8StringBufC utf8(text);
    EXPECT_STREQ(utf8.Text(), "caf\xc3\xa9");
  }
  StringC copy = text;
  copy.AppendChar('!');
  EXPECT_EQ(text.Length(), 4);
  EXPECT_EQ(copy.Length(), 5);
  EXPECT_EQ(text.Impl()->GetFactory(), GetStringImplFactory(1));
}

}  // namespace

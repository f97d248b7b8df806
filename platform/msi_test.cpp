/*
 * Records one product for the machine ("Alpha") and one for nobody only ("Beta") in a fresh
 * machine root. It then checks what msi.dll's MsiEnumProductsA and MsiGetProductInfoA answer,
 * calling them directly and through the module loader as a program binds them. The tests cover the
 * packing of product codes and which thread sees which product, including impersonation and a
 * process running as nobody. They also cover the buffer and size rules of the property call and
 * the removal of msi.dll by machine.conf. Every test needs root and the nobody user.
 */
#include "platform/msi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/installed_products.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace {

using plat::testing::InstalledProduct;
using plat::testing::RecordInstalledProduct;

using EnumProductsF = UINT (*)(DWORD, char*);
using GetProductInfoF = UINT (*)(const char*, const char*, char*, DWORD*);

constexpr const char* kMachineCode = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kUserCode = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// The products msi.dll lists, in order, bound as the installed-product test binds them.
std::vector<std::string> ListedProducts() {
  // A library that does not load gives a one-entry sentinel list, so its absence differs from an
  // empty enumeration.
  HMODULE msi = LoadLibraryA("C:\\Windows\\System32\\msi");
  if (!msi) return {"<no msi.dll>"};
  auto enumerate = reinterpret_cast<EnumProductsF>(GetProcAddress(msi, "MsiEnumProductsA"));
  std::vector<std::string> codes;
  char code[39];
  // A missing export leaves enumerate null and the list empty.
  for (DWORD index = 0; enumerate && enumerate(index, code) == ERROR_SUCCESS; ++index) {
    codes.push_back(code);
  }
  FreeLibrary(msi);
  return codes;
}

class MsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !UserExists(plat::testing::kNobody))
      FAIL() << "needs root and nobody";
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    ASSERT_EQ(RecordInstalledProduct({kMachineCode, "Alpha", "1.0.0"}), ERROR_SUCCESS);
    ASSERT_EQ(RecordInstalledProduct({kUserCode, "Beta", "2.5"}, plat::testing::kNobody),
              ERROR_SUCCESS);
  }

  plat::testing::TempMachineRoot root_;
};

TEST_F(MsiTest, ProductCodesArePackedAsWindowsInstallerNamesItsKeys) {
  // Traced: 12345678 reversed is 87654321, 90AB is BA09, CDEF is FEDC, and the pairs of 1234 and
  // 567890ABCDEF swapped give 2143 and 658709BADCFE.
  EXPECT_EQ(PackProductCode("{12345678-90AB-CDEF-1234-567890ABCDEF}"),
            std::optional<std::string>("87654321BA09FEDC2143658709BADCFE"));
  EXPECT_EQ(PackProductCode("{12345678-90ab-cdef-1234-567890abcdef}"),
            std::optional<std::string>("87654321BA09FEDC2143658709BADCFE"));
  // Refused in turn: no braces, too few groups, a digit that is not hexadecimal, and a dash
  // replaced by a digit.
  for (const char* bad :
       {"12345678-90AB-CDEF-1234-567890ABCDEF", "{12345678-90AB-CDEF-1234}",
        "{1234567G-90AB-CDEF-1234-567890ABCDEF}", "{12345678090AB-CDEF-1234-567890ABCDEF}"}) {
    EXPECT_FALSE(PackProductCode(bad).has_value()) << bad;
  }
}

TEST_F(MsiTest, AUsersProductIsSeenOnlyByThatUser) {
  EXPECT_EQ(ListedProducts(), std::vector<std::string>{kMachineCode});
  HANDLE token = nullptr;
  {
    ThreadTokenOverride acting(plat::testing::kNobody);
    // The token is taken while the override makes the thread act as nobody. After the block it is
    // used through ImpersonateLoggedOnUser, the path a service takes.
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, 1, &token));
  }
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  const std::vector<std::string> as_nobody = ListedProducts();
  ASSERT_TRUE(RevertToSelf());
  CloseHandle(token);
  // The machine's products come first, then the user's.
  EXPECT_EQ(as_nobody, (std::vector<std::string>{kMachineCode, kUserCode}));
  EXPECT_EQ(ListedProducts(), std::vector<std::string>{kMachineCode});
  // nobody's own process sees its product too; it cannot record one for the machine.
  plat::testing::ChildProcess child([](const plat::testing::ChildChannel&) {
    // Exit codes 10, 11 and 12 name the failing step: becoming nobody, the listing, or a machine
    // record that was not refused.
    if (!plat::testing::BecomeUser()) return 10;
    if (ListedProducts() != std::vector<std::string>{kMachineCode, kUserCode}) return 11;
    return RecordInstalledProduct({"{99999999-2222-3333-4444-555555555555}", "Gamma", "3"}) ==
                   ERROR_ACCESS_DENIED
               ? 0
               : 12;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(MsiTest, ProductInfoAnswersNameAndVersion) {
  const struct {
    const char* code;
    const char* property;
    UINT result;
    const char* value;
  } cases[] = {
      {kMachineCode, INSTALLPROPERTY_INSTALLEDPRODUCTNAME, ERROR_SUCCESS, "Alpha"},
      {kMachineCode, INSTALLPROPERTY_VERSIONSTRING, ERROR_SUCCESS, "1.0.0"},
      {"{11111111-2222-3333-4444-555555555555}", INSTALLPROPERTY_PUBLISHER, ERROR_SUCCESS, ""},
      {kMachineCode, "ProductCodeOfNothing", ERROR_UNKNOWN_PROPERTY, ""},
      {kUserCode, INSTALLPROPERTY_INSTALLEDPRODUCTNAME, ERROR_UNKNOWN_PRODUCT, ""},
      {"{00000000-0000-0000-0000-000000000000}", INSTALLPROPERTY_VERSIONSTRING,
       ERROR_UNKNOWN_PRODUCT, ""},
      {"not a code", INSTALLPROPERTY_VERSIONSTRING, ERROR_INVALID_PARAMETER, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.property);
    // Preset so that a success is seen to overwrite the buffer; the value is only checked on
    // success.
    char value[256] = "unchanged";
    DWORD size = sizeof value;
    EXPECT_EQ(MsiGetProductInfoA(c.code, c.property, value, &size), c.result);
    if (c.result == ERROR_SUCCESS) {
      EXPECT_STREQ(value, c.value);
      EXPECT_EQ(size, std::string(c.value).size());
    }
  }
  // A lower-case code finds the record; a buffer too small gets what fits and the length.
  char small[4];
  DWORD size = sizeof small;
  EXPECT_EQ(MsiGetProductInfoA("{11111111-2222-3333-4444-555555555555}",
                               INSTALLPROPERTY_INSTALLEDPRODUCTNAME, small, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(small, "Alp");
  // A null buffer asks for the size only; "1.0.0" is 5 characters.
  size = 0;
  EXPECT_EQ(MsiGetProductInfoA(kMachineCode, INSTALLPROPERTY_VERSIONSTRING, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  char code[39];
  // The calling thread is root, which sees only the machine's one product, so index 1 is past the
  // last.
  EXPECT_EQ(MsiEnumProductsA(1, code), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(MsiEnumProductsA(0, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(MsiTest, WithoutTheInstallerLibraryNothingLoads) {
  // Listing msi.dll as absent makes loading fail with ERROR_MOD_NOT_FOUND; an empty file brings
  // the library back.
  root_.WriteMachineConf("absent = msi.dll\n");
  EXPECT_EQ(LoadLibraryA("C:\\Windows\\System32\\msi"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(ListedProducts(), std::vector<std::string>{"<no msi.dll>"});
  root_.WriteMachineConf("");
  EXPECT_EQ(ListedProducts(), std::vector<std::string>{kMachineCode});
}

}  // namespace
}  // namespace plat

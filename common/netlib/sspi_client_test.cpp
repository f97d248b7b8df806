// What the integrated authorisers answer when the machine's security library is missing or
// incomplete: the layer is told through machine.conf that a module or one of its exports is
// absent. The NTLM authoriser sets its library up once per process, so its cases run in a fresh
// process each.
#include "common/netlib/sspi_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/netlib/credentials.h"
#include "common/netlib/kerberos_authoriser.h"
#include "common/netlib/ntlm_authoriser.h"
#include "platform/testing/temp_root.h"

namespace {

class SecurityLibraryFaultTest : public ::testing::Test {
 protected:
  plat::testing::TempMachineRoot root_;
};

TEST_F(SecurityLibraryFaultTest, NtlmNamesWhatIsMissingOfTheSecurityLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* absent;
    const char* code;
  } const cases[] = {
      {"security.dll", "e0500517"},
      {"security.dll!InitSecurityInterfaceA", "e0500518"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.absent);
    // The child's first use sets the library up with the module absent; it tells the code.
    EXPECT_EXIT(
        {
          root_.WriteMachineConf(std::string("absent = ") + c.absent + "\n");
          // A proxy's scope: the logon may answer it without a check of servers.
          const AuthScopeC scope("NTLM", "127.0.0.1", 3128, kScopeProxy);
          NTLMAuthoriserC authoriser(nullptr);
          std::uint32_t error = 0;
          const bool none = authoriser.GetCredential(kCredNtlm, scope, &error, nullptr) == nullptr;
          std::fprintf(stderr, "none %d error %08x\n", none ? 1 : 0, error);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), std::string("none 1 error ") + c.code);
  }
}

TEST_F(SecurityLibraryFaultTest, NegotiateWithoutTheWideSecurityInterfaceFails) {
  for (const char* absent : {"secur32.dll", "secur32.dll!InitSecurityInterfaceW"}) {
    SCOPED_TRACE(absent);
    root_.WriteMachineConf(std::string("absent = ") + absent + "\n");
    HTTPKerberosAuthoriserC authoriser(nullptr);
    std::uint32_t error = 0;
    AuthScopeC scope("Negotiate", "localhost", 3128, kScopeProxy);
    EXPECT_EQ(authoriser.GetCredential(kCredNegotiate, scope, &error, nullptr), nullptr);
    EXPECT_EQ(error, kAuthNoSecurityLibrary);
  }
  root_.WriteMachineConf("");
}

}  // namespace

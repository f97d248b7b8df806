/*
 * Exercises the installer queries against a temporary machine root with recorded products, run as
 * root so that the user nobody can be impersonated. A fake client proxy plays the requester: tests
 * script its replies, failed writes or reads, or a refused impersonation, and then check what was
 * sent. One test runs in a child process so that the library can be seen never loading in a fresh
 * process.
 */
#include "common/kit/msi_proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/svc_api/service_record.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/installed_products.h"
#include "platform/testing/temp_root.h"

namespace {

using plat::testing::RecordInstalledProduct;

// The codes differ only in their first group, so a match has to read the whole code.
constexpr char kAlphaOne[] = "{11111111-2222-3333-4444-555555555555}";
constexpr char kAlphaTwo[] = "{22222222-2222-3333-4444-555555555555}";
constexpr char kGamma[] = "{33333333-2222-3333-4444-555555555555}";
// Installed for nobody only.
constexpr char kBeta[] = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

QVTStringC Code(const std::string& text) { return QVTStringC::FromText(text.c_str()); }

// Lower-cases ASCII letters, to test that codes compare ignoring case.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

// The versions the name search gives, or "<false>" first when it answers false.
std::vector<std::string> VersionsOf(const char* name) {
  StringArrayC versions;
  std::vector<std::string> out;
  if (!GetInstalledProductVersions(foundation_testing::S(name), &versions))
    out.push_back("<false>");
  for (std::uint32_t i = 0; i < versions.Count(); ++i) {
    out.push_back(foundation_testing::Utf8(*versions.At(i)));
  }
  return out;
}

// A machine with two products named Alpha, one named Gamma without a version, and Beta for the
// user nobody only.
class MsiProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Impersonating nobody needs root; without it the tests fail instead of passing untested.
    if (plat::CurrentTokenUid() != 0 || !plat::UserExists(plat::testing::kNobody)) {
      FAIL() << "needs root and the user nobody";
    }
    // nobody reads the registry store while the search impersonates it.
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
    // Two is recorded before One; the tests derive the enumeration order instead of assuming this
    // one.
    ASSERT_EQ(RecordInstalledProduct({kAlphaTwo, "Alpha", "2.0"}), plat::ERROR_SUCCESS);
    ASSERT_EQ(RecordInstalledProduct({kAlphaOne, "Alpha", "1.0.5"}), plat::ERROR_SUCCESS);
    ASSERT_EQ(RecordInstalledProduct({kGamma, "Gamma", ""}), plat::ERROR_SUCCESS);
    ASSERT_EQ(RecordInstalledProduct({kBeta, "Beta", "2.5"}, plat::testing::kNobody),
              plat::ERROR_SUCCESS);
  }

  plat::testing::TempMachineRoot root_;
};

TEST_F(MsiProxyTest, ProductCodesCompareIgnoringCase) {
  const struct {
    std::string code;
    bool installed;
  } cases[] = {
      {kAlphaOne, true},
      {Lower(kAlphaTwo), true},
      {kGamma, true},
      {kBeta, false},  // another user's
      {"{00000000-2222-3333-4444-555555555555}", false},
      {std::string(kAlphaOne) + "x", false},
      {std::string(kAlphaOne).substr(0, 37), false},
      {"", false},
  };
  // A wrong first group, one character too many, one too few and an empty code must all miss; Beta
  // belongs to nobody, and no requester is set up here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(IsProductInstalled(Code(c.code)), c.installed);
  }
}

TEST_F(MsiProxyTest, ProductsOfANameGiveTheirVersionsInEnumerationOrder) {
  // The order Windows Installer lists them in.
  const std::map<std::string, std::string> version_of = {{kAlphaOne, "1.0.5"}, {kAlphaTwo, "2.0"}};
  MsiProxyC msi;
  ASSERT_TRUE(msi.IsLoaded());
  ASSERT_NE(msi.EnumProducts(), nullptr);
  ASSERT_NE(msi.GetProductInfo(), nullptr);
  std::vector<std::string> expected;
  char code[39];
  // The expected versions follow the enumerator's own order, which GetInstalledProductVersions
  // must reproduce.
  for (plat::DWORD i = 0; msi.EnumProducts()(i, code) == plat::ERROR_SUCCESS; ++i) {
    if (version_of.count(code)) expected.push_back(version_of.at(code));
  }
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(VersionsOf("Alpha"), expected);
  // Names compare exactly; a product without a version is found and adds nothing.
  EXPECT_EQ(VersionsOf("alpha"), std::vector<std::string>{"<false>"});
  EXPECT_EQ(VersionsOf("Alph"), std::vector<std::string>{"<false>"});
  EXPECT_EQ(VersionsOf("Gamma"), std::vector<std::string>{});
  EXPECT_EQ(VersionsOf("Beta"), std::vector<std::string>{"<false>"});  // another user's
  // The versions are appended to what the array holds.
  StringArrayC versions;
  versions.Add(foundation_testing::S("kept"));
  EXPECT_TRUE(GetInstalledProductVersions(foundation_testing::S("Alpha"), &versions));
  // The kept entry plus the two Alpha versions.
  EXPECT_EQ(versions.Count(), 3u);
}

TEST_F(MsiProxyTest, WithoutTheInstallerLibraryNothingIsInstalled) {
  // This machine configuration makes the installer library unavailable for the following checks.
  root_.WriteMachineConf("absent = msi.dll\n");
  // The requester would answer yes, so a true result from IsProductInstalled would show that it
  // had been asked; the check wants every entry null and both queries empty.
  const auto answers_nothing = [] {
    env_test::FakeClientProxyC requester;
    ServiceRecordC yes;
    yes.Start(ServiceRecordCode::ProductInstalledReply);
    yes.SetByteAt(service_record::product::kInstalled, 1);
    requester.AddReply(yes);
    env_test::WorkerRunScope worker(&requester);
    MsiProxyC msi;
    for (std::size_t i = 0; i < MsiProxyC::kEntryCount; ++i) {
      if (msi.Entry(static_cast<MsiProxyC::EntryE>(i)) != nullptr) return false;
    }
    return !IsProductInstalled(Code(kAlphaOne)) &&
           VersionsOf("Alpha") == std::vector<std::string>{"<false>"};
  };
  // In a process that never held the library, nothing loads, and the requester is not asked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A child process starts with no library held, so it shows that nothing loads and the requester
  // stays unasked; std::_Exit reports the result through the exit code without running exit
  // handlers.
  EXPECT_EXIT(
      {
        const bool not_loaded = !MsiProxyC().IsLoaded();
        env_test::FakeClientProxyC requester;
        bool asked = false;
        {
          env_test::WorkerRunScope worker(&requester);
          asked = IsProductInstalled(Code(kAlphaOne)) || !requester.Written().empty();
        }
        std::_Exit(not_loaded && !asked && answers_nothing() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // In this process, where an earlier test may have loaded it, every entry point is gone.
  EXPECT_TRUE(answers_nothing());
  // Clearing the configuration lets the next proxy retry the load and succeed.
  root_.WriteMachineConf("");
  EXPECT_TRUE(MsiProxyC().IsLoaded());
  EXPECT_TRUE(IsProductInstalled(Code(kAlphaOne)));
}

TEST_F(MsiProxyTest, AWorkerAsksTheRequesterForAProductItDoesNotFind) {
  using Outcome = env_test::FakeClientProxyC::OutcomeE;
  using service_record::product::kInstalled;
  using service_record::product::kProductCode;
  // Two characters longer than the record's product-code field, so SetTextAt refuses it and
  // nothing is sent.
  const std::string too_long = "{" + std::string(kProductCode.size, 'A') + "}";
  const struct {
    const char* label;
    std::string code;
    Outcome outcome;
    std::int32_t reply_code;
    std::uint8_t answer;
    bool installed;
    bool asked;
  } cases[] = {
      {"installed for the requester", kBeta, Outcome::kReply, 20, 1, true, true},
      {"any non-zero answer", Lower(kBeta), Outcome::kReply, 20, 7, true, true},
      {"not installed", kBeta, Outcome::kReply, 20, 0, false, true},
      {"another reply code", kBeta, Outcome::kReply, 7, 1, false, true},
      {"write fails", kBeta, Outcome::kWriteFails, 20, 1, false, true},
      {"read fails", kBeta, Outcome::kReadFails, 20, 1, false, true},
      {"found by the worker", kAlphaOne, Outcome::kReply, 20, 0, true, false},
      {"too long for the record", too_long, Outcome::kReply, 20, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServiceRecordC reply;
    reply.Start(static_cast<ServiceRecordCode>(c.reply_code));
    reply.SetByteAt(kInstalled, c.answer);
    env_test::FakeClientProxyC requester;
    // Each case scripts one outcome: a reply with the given code and byte, or a failed write or
    // read.
    requester.AddAnswer(c.outcome, reply);
    env_test::WorkerRunScope worker(&requester);
    EXPECT_EQ(IsProductInstalled(Code(c.code)), c.installed);
    if (!c.asked) {
      EXPECT_TRUE(requester.Written().empty());
      continue;
    }
    // Exactly one ProductInstalledRequest carries the code unchanged, its case included.
    EXPECT_EQ(requester.OnlyRequestText(ServiceRecordCode::ProductInstalledRequest, kProductCode),
              c.code);
    ASSERT_EQ(requester.Written().size(), 1u);
    // The request goes out with its installed byte still zero.
    EXPECT_EQ(requester.Written()[0].ByteAt(kInstalled), 0);
  }
}

TEST_F(MsiProxyTest, AWorkerSearchesByNameAsTheRequester) {
  // Outside a worker run, Beta, which is installed for nobody only, is not seen.
  EXPECT_EQ(VersionsOf("Beta"), std::vector<std::string>{"<false>"});
  {
    env_test::FakeClientProxyC requester;
    requester.SetRequesterUser(plat::testing::kNobody);
    env_test::WorkerRunScope worker(&requester);
    EXPECT_EQ(VersionsOf("Beta"), std::vector<std::string>{"2.5"});
    // Impersonation is started and reverted once around the search.
    EXPECT_EQ(requester.Calls(), (std::vector<std::string>{"impersonate", "revert"}));
    EXPECT_EQ(plat::CurrentTokenUid(), 0u);  // reverted
    // The machine's products are seen as well.
    EXPECT_EQ(VersionsOf("Gamma"), std::vector<std::string>{});
  }
  // A requester that cannot be impersonated: the search runs as the worker.
  struct RefusingProxyC : env_test::FakeClientProxyC {
    // Records the attempt through the base class but reports failure, so the search must run
    // without impersonating.
    bool ImpersonateClient() override {
      FakeClientProxyC::ImpersonateClient();
      return false;
    }
  } refusing;
  env_test::WorkerRunScope worker(&refusing);
  EXPECT_EQ(VersionsOf("Beta"), std::vector<std::string>{"<false>"});
  // No revert follows a refused impersonation.
  EXPECT_EQ(refusing.Calls(), std::vector<std::string>{"impersonate"});
}

}  // namespace

/*
 * Tests the user dialog against a recording quiet manager that each test installs as the current
 * context's interaction manager. The recorder captures what reaches the query, inform and
 * file-system interactions, and counts pumps and borrowed and released interactions. Switches
 * decide whether the file-system and authentication interactions are offered. The fixture checks
 * two things after each test: the live-object count returns to its value at setup, and every
 * interaction borrowed was released. Standalone tests cover the wiped buffer, the factory and the
 * context's service.
 */
#include "agent/objectmodel/objects/user_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "agent/objectmodel/objects/context.h"
#include "agent/objectmodel/objects/testing/object_count.h"
#include "agent/ui/quiet_manager.h"
#include "common/foundation/testing/text.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/com_string.h"

namespace {

using foundation_testing::S;
using foundation_testing::Utf8;
using objects_testing::LiveObjectCount;

// Converts a returned BSTR to UTF-8 for comparison with the expected texts.
std::string Text(plat::BSTR text) { return Utf8(StringC::FromWideText(text)); }

// The quiet manager, with its questions, informs and directory choices recorded on the way
// through and its file-system and authentication interactions offered as the case says.
class RecordingQuietManagerC final : public ngq_InteractionManagerC {
 public:
  RecordingQuietManagerC() : ngq_InteractionManagerC(nullptr) {}

  // Only a non-null interaction counts as borrowed, matching the dialog, which releases only what
  // it got.
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    ngi_InteractionI* interaction = Offered(id);
    if (interaction != nullptr) ++borrowed;
    return interaction;
  }
  // Query and inform always come from the recorders below. The file system comes from its recorder
  // unless switched off. Authentication comes from the base quiet manager, which holds the saved
  // credentials, unless switched off.
  ngi_InteractionI* Offered(std::int32_t id) {
    switch (id) {
      case InteractionIdQuery:
        return &query;
      case InteractionIdInform:
        return &inform;
      case InteractionIdFileSystem:
        return offer_file_system ? &file_system : nullptr;
      case InteractionIdAuthRequest:
        return offer_auth ? ngq_InteractionManagerC::GetInteraction(id) : nullptr;
      default:
        return ngq_InteractionManagerC::GetInteraction(id);
    }
  }
  // Counts releases without passing them on, since the recorders are members and not reference
  // counted.
  void ReleaseInteraction(ngi_InteractionI*) override { ++given_back; }
  void PumpMessages() override { ++pumps; }

  struct QueryC final : ngi_QueryInteractionC {
    QueryC() : ngi_QueryInteractionC(nullptr, nullptr) {}
    std::int32_t AskMessage(std::uint32_t offered, std::int32_t default_answer,
                            const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                            const char*, const HelpTopicC*, const ngi_OutputStringI*) override {
      asked.push_back({offered, default_answer, message->GetText(), caption->GetText()});
      // Always No, so a test can tell the interaction's answer from the preset answer 1.
      return QueryAnswerNo;
    }
    struct AskT {
      std::uint32_t offered;
      std::int32_t default_answer;
      std::string message, caption;
    };
    std::vector<AskT> asked;
  } query;
  struct InformC final : ngi_InformInteractionC {
    InformC() : ngi_InformInteractionC(nullptr, nullptr) {}
    void Report(std::int32_t kind, std::uint32_t status, const ngi_OutputStringI* message,
                const ngi_OutputStringI*, std::uint32_t flags, const char*, const HelpTopicC*,
                const ngi_OutputStringI*) override {
      kinds.push_back(kind);
      statuses.push_back(status);
      flag_words.push_back(flags);
      messages.push_back(message->GetText());
    }
    std::vector<std::int32_t> kinds;
    std::vector<std::uint32_t> statuses, flag_words;
    std::vector<std::string> messages;
  } inform;
  // The quiet choice, which leaves the buffer as it is; what it was given is kept.
  struct FileSystemC final : ngi_FileSystemInteractionC {
    FileSystemC() : ngi_FileSystemInteractionC(nullptr, nullptr) {}
    std::int32_t SelectDirectory(char* directory, std::uint32_t size,
                                 const ngi_OutputStringI* message, const ngi_OutputStringI* caption,
                                 std::uint32_t offered, std::int32_t default_answer) override {
      // Copies the buffer's text at the call, which is the initial directory as the dialog
      // prepared it.
      given = directory;
      given_size = size;
      given_offered = offered;
      given_default = default_answer;
      return ngi_FileSystemInteractionC::SelectDirectory(directory, size, message, caption, offered,
                                                         default_answer);
    }
    std::string given;
    std::uint32_t given_size = 0, given_offered = 0;
    std::int32_t given_default = 0;
  } file_system;
  // Both switches are on by default; a test turns one off before calling the dialog.
  bool offer_file_system = true;
  bool offer_auth = true;
  int borrowed = 0;
  int given_back = 0;
  int pumps = 0;
};

class UserDialogTest : public ::testing::Test {
 protected:
  // The manager must be installed before the dialog is called, since the dialog looks it up on
  // each call.
  void SetUp() override {
    GetCurrentContext()->SetInteractionManager(&manager_);
    // The log manager, which the quiet interactions write through, counts as a live object.
    GetLogManager();
    objects_before_ = LiveObjectCount();
    // Gives the dialog the reference that TearDown drops.
    dialog_->AddRef();
  }
  void TearDown() override {
    dialog_->Release();
    // The dialog's release must bring the live-object count back to the value at setup.
    EXPECT_EQ(LiveObjectCount(), objects_before_);
    // Every GetInteraction that returned something was matched by a ReleaseInteraction.
    EXPECT_EQ(manager_.borrowed, manager_.given_back);
    // The manager is detached before the fixture destroys it, so the context keeps no dangling
    // pointer.
    GetCurrentContext()->SetInteractionManager(nullptr);
    ReleaseLogManager(true);
  }

  // Declared first, so it is built before the manager and dialog and torn down after them.
  log_testing::LogTestEnvironment environment_;
  RecordingQuietManagerC manager_;
  // Made when the fixture is constructed, before SetUp counts live objects.
  KrlUserDialogC* dialog_ = new KrlUserDialogC();
  std::int32_t objects_before_ = 0;
};

TEST_F(UserDialogTest, AQuestionWithoutButtonsAsksWithTheDefaultSetAndAnswer) {
  const BSTRHolderC caption(S("Title"), false);
  // A non-ASCII letter checks the conversion into the system code page.
  const BSTRHolderC message(S("Go on \u00e0 droite?"), false);
  std::int32_t answer = 0;
  // Zero buttons and a zero default answer take the defaults, 9 and 1, and the recorder's No
  // becomes the answer.
  EXPECT_EQ(dialog_->ShowMessage(0, caption.Get(), message.Get(), 0, 0, 0, &answer), plat::S_OK);
  EXPECT_EQ(answer, QueryAnswerNo);
  // Explicit values, 6 buttons and default answer 4, reach the query as given.
  EXPECT_EQ(dialog_->ShowMessage(0, caption.Get(), message.Get(), 0, 6, 4, &answer), plat::S_OK);
  ASSERT_EQ(manager_.query.asked.size(), 2u);
  EXPECT_EQ(manager_.query.asked[0].offered, 9u);
  EXPECT_EQ(manager_.query.asked[0].default_answer, 1);
  // The texts reach the interaction in the system code page.
  EXPECT_EQ(manager_.query.asked[0].message, "Go on \xe0 droite?");
  EXPECT_EQ(manager_.query.asked[0].caption, "Title");
  EXPECT_EQ(manager_.query.asked[1].offered, 6u);
  EXPECT_EQ(manager_.query.asked[1].default_answer, 4);
  EXPECT_TRUE(manager_.inform.kinds.empty());
  // Each ShowMessage pumps at least once before asking.
  EXPECT_GE(manager_.pumps, 2);
  // A null answer is refused, and the query sees no third question.
  EXPECT_EQ(dialog_->ShowMessage(0, caption.Get(), message.Get(), 0, 0, 0, nullptr),
            plat::E_INVALIDARG);
  EXPECT_EQ(manager_.query.asked.size(), 2u);
}

TEST_F(UserDialogTest, NoticesHaveTheSeverityOfTheirKindAndAnswerEight) {
  const struct {
    std::int32_t kind;
    std::int32_t severity;
  } kCases[] = {{1, 0}, {2, 1}, {7, 2}, {-1, 2}};
  const BSTRHolderC message(S("Done"), false);
  for (const auto& c : kCases) {
    std::int32_t answer = 0;
    // A null caption is accepted.
    EXPECT_EQ(dialog_->ShowMessage(c.kind, nullptr, message.Get(), 0, 0, 0, &answer), plat::S_OK);
    EXPECT_EQ(answer, 8) << c.kind;
    ASSERT_FALSE(manager_.inform.kinds.empty());
    EXPECT_EQ(manager_.inform.kinds.back(), c.severity) << c.kind;
    EXPECT_EQ(manager_.inform.statuses.back(), 0u);
    // With buttons 0 the flags word is the default set, 9.
    EXPECT_EQ(manager_.inform.flag_words.back(), 9u);
    EXPECT_EQ(manager_.inform.messages.back(), "Done");
  }
  // No notice kind goes to the query interaction.
  EXPECT_TRUE(manager_.query.asked.empty());
}

TEST_F(UserDialogTest, AnInitialDirectoryOf300CharactersIsCutTo258) {
  // "C:\" plus 297 letters makes 300 characters.
  const std::string initial = "C:\\" + std::string(297, 'd');
  const BSTRHolderC text(S(initial), false);
  const BSTRHolderC message(S("Where?"), false);
  plat::BSTR directory = nullptr;
  std::int32_t answer = 0;
  EXPECT_EQ(dialog_->ChooseDirectory(1, 0, nullptr, message.Get(), text.Get(), &directory, &answer),
            plat::S_OK);
  // The interaction sees only the first 258 characters.
  EXPECT_EQ(manager_.file_system.given, initial.substr(0, 258));
  // The full buffer size, 260, is offered.
  EXPECT_EQ(manager_.file_system.given_size, 260u);
  EXPECT_EQ(manager_.file_system.given_offered, 9u);
  // The default answer offered is 8, the OK answer.
  EXPECT_EQ(manager_.file_system.given_default, 8);
  // The quiet choice leaves the buffer unchanged, so the cut text comes back.
  EXPECT_EQ(Text(directory), initial.substr(0, 258));
  EXPECT_EQ(answer, 8);
  plat::SysFreeString(directory);
}

TEST_F(UserDialogTest, WithoutAFileSystemInteractionTheInitialDirectoryComesBack) {
  // Turned off before the call, so the dialog finds no file-system interaction.
  manager_.offer_file_system = false;
  const BSTRHolderC text(S("C:\\Apps"), false);
  plat::BSTR directory = nullptr;
  std::int32_t answer = 0;
  EXPECT_EQ(dialog_->ChooseDirectory(1, 0, nullptr, nullptr, text.Get(), &directory, &answer),
            plat::S_OK);
  EXPECT_EQ(Text(directory), "C:\\Apps");
  // The preset OK answer, 8, stands without an interaction.
  EXPECT_EQ(answer, 8);
  plat::SysFreeString(directory);
}

TEST_F(UserDialogTest, ADisabledDirectoryChoiceIsNotImplementedAndNullOutsAreRefused) {
  const BSTRHolderC text(S("C:\\Apps"), false);
  // A non-null placeholder shows that the dialog clears the out.
  plat::BSTR directory = reinterpret_cast<plat::BSTR>(&manager_);
  std::int32_t answer = 0;
  EXPECT_EQ(dialog_->ChooseDirectory(0, 0, nullptr, nullptr, text.Get(), &directory, &answer),
            plat::E_NOTIMPL);
  EXPECT_EQ(directory, nullptr);
  // The disabled call leaves the answer at its preset 1.
  EXPECT_EQ(answer, 1);
  // A null directory out is refused even with a valid answer out.
  EXPECT_EQ(dialog_->ChooseDirectory(1, 0, nullptr, nullptr, text.Get(), nullptr, &answer),
            plat::E_INVALIDARG);
  EXPECT_EQ(dialog_->ChooseDirectory(1, 0, nullptr, nullptr, text.Get(), &directory, nullptr),
            plat::E_INVALIDARG);
  // No refused or disabled call reaches the file-system interaction.
  EXPECT_TRUE(manager_.file_system.given.empty());
}

TEST_F(UserDialogTest, SavedCredentialsAreHandedOut) {
  // A saved credential for the resource named in the message lets the quiet authentication
  // interaction answer.
  manager_.GetAuthRequest()->SavedCredentials().Add({"proxy.example", "alice", "s\xe9same"});
  const BSTRHolderC caption(S("Log in"), false);
  const BSTRHolderC resource(S("proxy.example"), false);
  plat::BSTR user = nullptr;
  plat::BSTR password = nullptr;
  EXPECT_EQ(dialog_->AskCredentials(caption.Get(), resource.Get(), &user, &password), plat::S_OK);
  EXPECT_EQ(Text(user), "alice");
  // The accented password round-trips through the system code page into the BSTR.
  EXPECT_EQ(Text(password), "s\u00e9same");
  plat::SysFreeString(user);
  plat::SysFreeString(password);
  // The list is used up: nothing is given the second time.
  user = password = reinterpret_cast<plat::BSTR>(&manager_);
  EXPECT_EQ(dialog_->AskCredentials(caption.Get(), resource.Get(), &user, &password), plat::E_FAIL);
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(password, nullptr);
}

TEST_F(UserDialogTest, WithoutAnAuthenticationInteractionCredentialsFail) {
  manager_.offer_auth = false;
  // The saved credential exists, but with authentication switched off the dialog cannot reach it.
  manager_.GetAuthRequest()->SavedCredentials().Add({"r", "u", "p"});
  const BSTRHolderC resource(S("r"), false);
  plat::BSTR user = nullptr;
  plat::BSTR password = nullptr;
  EXPECT_EQ(dialog_->AskCredentials(nullptr, resource.Get(), &user, &password), plat::E_FAIL);
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(password, nullptr);
  // A null user out is refused.
  EXPECT_EQ(dialog_->AskCredentials(nullptr, resource.Get(), nullptr, &password),
            plat::E_INVALIDARG);
}

// The buffers the credentials pass through hold nothing of them once they end.
TEST(ZeroedTextBufferTest, ItsBytesAreZeroWhenItEnds) {
  using BufferT = ZeroedTextBufferT<char, kUserDialogCredentialSize>;
  // Raw storage filled with 0x5a lets the test tell whether the constructor and destructor wrote
  // zeros.
  alignas(BufferT) unsigned char storage[sizeof(BufferT)];
  std::memset(storage, 0x5a, sizeof storage);
  auto* buffer = new (storage) BufferT();
  // Construction has already wiped the buffer.
  EXPECT_EQ(buffer->Data()[0], '\0');
  // 29 bytes, the text with its terminator, stand in the buffer before it ends.
  std::memcpy(buffer->Data(), "correct horse battery staple", 29);
  // Ended by hand, so the storage can be read after the destructor.
  buffer->~BufferT();
  // Every byte of the storage must be zero after the destructor.
  for (unsigned char byte : storage) ASSERT_EQ(byte, 0);
}

TEST_F(UserDialogTest, TheOperationsWithTwoAndSixArgumentsOnlyProcessMessages) {
  const int pumps = manager_.pumps;
  EXPECT_EQ(dialog_->Reserved2(3, 4), plat::S_OK);
  EXPECT_EQ(dialog_->Reserved6(1, 2, 3, 4, 5, 6), plat::S_OK);
  EXPECT_EQ(dialog_->ProcessMessages(), plat::S_OK);
  // The two reserved operations and ProcessMessages pump once each.
  EXPECT_EQ(manager_.pumps, pumps + 3);
  // None of them borrows an interaction.
  EXPECT_EQ(manager_.borrowed, 0);
}

TEST_F(UserDialogTest, TheContextHandsOutANewDialogEachTime) {
  auto* context = new KrlContextC();
  context->AddRef();
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(context->GetService(IID_QVTKRUserDialogI, &first), plat::S_OK);
  ASSERT_EQ(context->GetService(IID_QVTKRUserDialogI, &second), plat::S_OK);
  ASSERT_NE(first, nullptr);
  // Two requests give two distinct objects.
  EXPECT_NE(first, second);
  std::int32_t answer = 0;
  EXPECT_EQ(
      static_cast<QVTKRUserDialogI*>(first)->ShowMessage(1, nullptr, nullptr, 0, 0, 0, &answer),
      plat::S_OK);
  // A notice with null texts still answers 8.
  EXPECT_EQ(answer, 8);
  static_cast<QVTKRUserDialogI*>(first)->Release();
  static_cast<QVTKRUserDialogI*>(second)->Release();
  context->Release();
}

TEST_F(UserDialogTest, TheFactoryMakesANewDialogEachTime) {
  auto* factory = new KrlUserDialogFactoryC();
  void* first = nullptr;
  void* second = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_QVTKRUserDialogI, &first), plat::S_OK);
  // Asking for IDispatch also succeeds, through the dialog's dispatch view.
  EXPECT_EQ(factory->CreateInstance(nullptr, plat::IID_IDispatch, &second), plat::S_OK);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  static_cast<plat::IUnknown*>(first)->Release();
  static_cast<plat::IUnknown*>(second)->Release();
  // A non-null placeholder shows that a refused request clears the out.
  void* none = &first;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_QVTAttributeCollectionI, &none),
            plat::E_NOINTERFACE);
  factory->Release();
}

}  // namespace

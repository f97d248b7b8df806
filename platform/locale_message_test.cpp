/*
 * Tests the message-table lookups of FormatMessageW and FormatMessageA and the resource-language
 * enumeration against the semantics in platform/locale.h. Message wraps each lookup in an
 * allocating call and turns a failure into the string "<error N>", so one EXPECT_EQ compares texts
 * and error codes alike. WriteCatalogue builds "openuict" catalogue files, and ModuleTableTest
 * copies the probe library into a temporary folder so a catalogue can sit beside it. The resource
 * tests write machine.conf through a TempMachineRoot to choose the system's user-interface
 * language.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/linux/fs_internal.h"
#include "platform/locale.h"
#include "platform/net.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::ProgramDirectory;
using plat::testing::Utf8;

// Inserts are kept, so texts containing "%1" come back as stored instead of failing with 87.
constexpr plat::DWORD kSystemLookup = plat::FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                      plat::FORMAT_MESSAGE_IGNORE_INSERTS |
                                      plat::FORMAT_MESSAGE_FROM_SYSTEM;

// FormatMessageW into an allocated buffer; "<error N>" on failure.
std::string Message(plat::DWORD flags, const void* source, plat::DWORD id,
                    plat::DWORD language = 0) {
  // With ALLOCATE_BUFFER the call stores its own buffer through the buffer argument, so the
  // address of text is passed there and size 0 asks for no minimum.
  char16_t* text = nullptr;
  const plat::DWORD length =
      plat::FormatMessageW(flags | plat::FORMAT_MESSAGE_ALLOCATE_BUFFER, source, id, language,
                           reinterpret_cast<char16_t*>(&text), 0, nullptr);
  // GetLastError is read at once, before LocalFree or EXPECT_EQ can run; an unknown id gives
  // "<error 317>".
  if (length == 0) return "<error " + std::to_string(plat::GetLastError()) + ">";
  // The returned length excludes the NUL, so the string is built from that count.
  std::string result = Utf8(std::u16string(text, length));
  EXPECT_EQ(plat::LocalFree(text), nullptr);
  return result;
}

// Appends the low `bytes` bytes of value, most significant first: 0x12345678 with bytes 2 gives
// 0x56 then 0x78.
void PutBig(std::string* out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A catalogue file in the system's "openuict" format; entries sorted by the caller.
void WriteCatalogue(const std::string& path,
                    const std::vector<std::pair<std::uint32_t, std::string>>& messages) {
  // Layout: 8-byte magic, 4-byte entry count, then 12 bytes per entry (set 2, text length 2,
  // number 4, offset 4), then the texts with no terminators.
  std::string file = "openuict";
  PutBig(&file, static_cast<std::uint32_t>(messages.size()), 4);
  // The first text starts after the 12-byte header and the index; with two entries that is 36, and
  // a 13-byte "Probe says %1" puts the next text at 49.
  std::uint32_t offset = static_cast<std::uint32_t>(12 + 12 * messages.size());
  for (const auto& [id, text] : messages) {
    // The split matches the lookup's: 0x00020001 is stored as set 2, number 1.
    PutBig(&file, id >> 16, 2);
    PutBig(&file, static_cast<std::uint32_t>(text.size()), 2);
    PutBig(&file, id & 0xFFFF, 4);
    PutBig(&file, offset, 4);
    offset += static_cast<std::uint32_t>(text.size());
  }
  // Texts follow in index order, so each entry's offset points at its own text.
  for (const auto& message : messages) file += message.second;
  // The temporary stream is closed at the end of the statement, so the file is complete before any
  // lookup reads it.
  std::ofstream(path, std::ios::binary) << file;
}

// A copy of the test probe library in a folder of its own, with a message table beside it.
class ModuleTableTest : public ::testing::Test {
 protected:
  // A private copy lets each test place or damage its own catalogue without touching the program
  // directory.
  void SetUp() override {
    directory_ = plat::testing::MakeTempDirectory("veldrane-msgtable-");
    std::ifstream in(ProgramDirectory() + "/libplatform_test_probe.so", std::ios::binary);
    std::ofstream(directory_ + "/libplatform_test_probe.so", std::ios::binary) << in.rdbuf();
    // LoadLibraryW takes a Windows path, so the folder is converted once here.
    ASSERT_TRUE(plat::LinuxPathToWindows(directory_, &windows_directory_));
  }
  // The module is freed before its folder is removed.
  void TearDown() override {
    if (module_ != nullptr) plat::FreeLibrary(module_);
    plat::testing::RemoveTree(directory_);
  }

  // The Windows name platform_test_probe.dll names the copied libplatform_test_probe.so, so its
  // catalogue is platform_test_probe.msg.
  plat::HMODULE Load() {
    const std::u16string path = windows_directory_ + u"\\platform_test_probe.dll";
    module_ = plat::LoadLibraryW(path.c_str());
    EXPECT_NE(module_, nullptr);
    return module_;
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  plat::testing::TempMachineRoot root_;
  std::string directory_;
  std::u16string windows_directory_;
  plat::HMODULE module_ = nullptr;
};

// An HRESULT of the Win32 facility gives its Win32 code's text (0x80070005 is code 5), while
// 0x80004005 has an entry of its own.
TEST(SystemMessageTest, GivesTheStoredTextWithItsLineBreak) {
  EXPECT_EQ(Message(kSystemLookup, nullptr, 5), "Access is denied.\r\n");
  EXPECT_EQ(Message(kSystemLookup, nullptr, 2), "The system cannot find the file specified.\r\n");
  EXPECT_EQ(Message(kSystemLookup, nullptr, 0x80070005), "Access is denied.\r\n");
  EXPECT_EQ(Message(kSystemLookup, nullptr, 0x80004005), "Unspecified error\r\n");
}

// What the network can fail with has the system's words: socket errors (as Win32 codes and as
// HRESULTs), the security packages' and the certificate checks' codes.
TEST(SystemMessageTest, NetworkSecurityAndCertificateCodesHaveTheirTexts) {
  EXPECT_EQ(Message(kSystemLookup, nullptr, 10061),
            "No connection could be made because the target machine actively refused it.\r\n");
  // 0x274D is 10061, so this matches the Winsock code above.
  EXPECT_EQ(Message(kSystemLookup, nullptr, 0x8007274D),
            "No connection could be made because the target machine actively refused it.\r\n");
  EXPECT_EQ(Message(kSystemLookup, nullptr, 0x80072AF9), "No such host is known.\r\n");
  EXPECT_EQ(Message(kSystemLookup, nullptr, 0x80090326),
            "The message received was unexpected or badly formatted.\r\n");
  EXPECT_EQ(Message(kSystemLookup, nullptr, 0x800B010F),
            "The certificate's CN name does not match the passed value.\r\n");
  EXPECT_EQ(Message(kSystemLookup, nullptr, 0x80092013),
            "The revocation function was unable to check revocation because the revocation "
            "server was offline.\r\n");
  // Every code the layer's sockets, security packages and certificate checks report has one.
  const plat::DWORD reported[] = {
      10013,      10048,      10049,      10050,      10051,      10053,      10054,
      10060,      10064,      10065,      10092,      10093,      10107,      11001,
      11002,      11003,      11004,      0x80090300, 0x80090301, 0x80090302, 0x80090303,
      0x80090304, 0x80090305, 0x80090308, 0x8009030C, 0x8009030E, 0x8009030F, 0x80090318,
      0x80090321, 0x80090326, 0x80090330, 0x80090331, 0x80092010, 0x80092012, 0x80092013,
      0x80096004, 0x800B0101, 0x800B0109, 0x800B010A, 0x800B010F, 0x800B0110};
  // The result must not start with "<error"; on failure the code is printed in hexadecimal.
  for (const plat::DWORD code : reported) {
    EXPECT_NE(Message(kSystemLookup, nullptr, code).rfind("<error", 0), 0u) << std::hex << code;
  }
}

// A failed system call of a socket, or of a file that a file URL's stream reads, is reported as
// the Winsock or Win32 error of its errno, in HRESULT form: each of them has a text.
TEST(SystemMessageTest, TheSocketAndFileErrorsOfEveryErrnoHaveTheirTexts) {
  // Each errno from 1 to 133 is mapped both ways and put in 0x8007 form, as the layer reports it.
  for (int error = 1; error < 134; ++error) {
    const plat::DWORD socket =
        0x80070000u | static_cast<plat::DWORD>(plat::WinsockErrorFromErrno(error));
    const plat::DWORD file = 0x80070000u | plat::fs::ErrorFromErrno(error);
    EXPECT_NE(Message(kSystemLookup, nullptr, socket).rfind("<error", 0), 0u)
        << "errno " << error << ": " << std::hex << socket;
    EXPECT_NE(Message(kSystemLookup, nullptr, file).rfind("<error", 0), 0u)
        << "errno " << error << ": " << std::hex << file;
  }
}

// Code 193's text holds "%1": kept with IGNORE_INSERTS, refused with 87 without it, while code 5
// has no inserts and succeeds either way.
TEST(SystemMessageTest, IgnoringInsertsKeepsThemAndOtherwiseRefusesThem) {
  EXPECT_EQ(Message(kSystemLookup, nullptr, 193), "%1 is not a valid Win32 application.\r\n");
  EXPECT_EQ(Message(plat::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 193), "<error 87>");
  EXPECT_EQ(Message(plat::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5), "Access is denied.\r\n");
}

TEST(SystemMessageTest, UnknownCodesAndOtherLanguagesAreNotFound) {
  // 0x0407 is German, which the English-only system table lacks; 0x0809 has primary language 0x09
  // (English) with sublanguage 2 and is accepted.
  EXPECT_EQ(Message(kSystemLookup, nullptr, 0x0012345), "<error 317>");
  EXPECT_EQ(Message(kSystemLookup, nullptr, 5, 0x0407), "<error 1815>");
  EXPECT_EQ(Message(kSystemLookup, nullptr, 5, 0x0809), "Access is denied.\r\n");
}

// "Access is denied.\r\n" is 19 characters: a 64-character buffer returns 19 without the NUL, but
// a 19-character one leaves no room for the NUL and fails.
TEST(SystemMessageTest, FillsACallersBufferOrSaysItIsTooSmall) {
  char16_t buffer[64];
  EXPECT_EQ(
      plat::FormatMessageW(plat::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, 64, nullptr),
      19u);
  EXPECT_EQ(std::u16string(buffer), u"Access is denied.\r\n");
  EXPECT_EQ(
      plat::FormatMessageW(plat::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, 19, nullptr),
      0u);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  char narrow[64];
  // Code 2's text is 42 characters plus "\r\n", so 44 bytes.
  EXPECT_EQ(
      plat::FormatMessageA(plat::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, narrow, 64, nullptr),
      44u);
  EXPECT_STREQ(narrow, "The system cannot find the file specified.\r\n");
}

// Each source is checked twice: processed without IGNORE_INSERTS, and returned unchanged with it.
TEST(MessageEscapeTest, EscapesAreProcessedUnlessInsertsAreIgnored) {
  struct Case {
    const char16_t* source;
    const char* processed;
  };
  // "%0" ends the text, a lone "%" at the end is dropped, and "%1" fails with 87 only when escapes
  // are processed.
  const Case cases[] = {
      {u"100%% done", "100% done"},      {u"one%ntwo", "one\r\ntwo"}, {u"a%tb%rc", "a\tb\rc"},
      {u"kept%0dropped", "kept"},        {u"%. %! % x", ". !  x"},    {u"trailing %", "trailing "},
      {u"insert %1 here", "<error 87>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Message(plat::FORMAT_MESSAGE_FROM_STRING, c.source, 0), c.processed)
        << Utf8(c.source);
    EXPECT_EQ(Message(plat::FORMAT_MESSAGE_FROM_STRING | plat::FORMAT_MESSAGE_IGNORE_INSERTS,
                      c.source, 0),
              Utf8(c.source));
  }
}

// The catalogue is written before loading; 0x00010002 is set 1, number 2.
TEST_F(ModuleTableTest, ALoadedModuleAnswersFromTheCatalogueBesideIt) {
  WriteCatalogue(directory_ + "/platform_test_probe.msg",
                 {{0x00010002, "Probe says %1"}, {0x00020001, "Zweite Meldung \xC3\xBC"}});
  plat::HMODULE module = Load();
  constexpr plat::DWORD kFromModule =
      plat::FORMAT_MESSAGE_FROM_HMODULE | plat::FORMAT_MESSAGE_IGNORE_INSERTS;
  EXPECT_EQ(Message(kFromModule, module, 0x00010002), "Probe says %1");
  // German is accepted because a module table's one language matches every language id.
  EXPECT_EQ(Message(kFromModule, module, 0x00020001, 0x0407), "Zweite Meldung \xC3\xBC");
  EXPECT_EQ(Message(kFromModule, module, 0x00010003), "<error 317>");
  // The module first, then the system.
  EXPECT_EQ(Message(kFromModule | plat::FORMAT_MESSAGE_FROM_SYSTEM, module, 0x00010002),
            "Probe says %1");
  // Code 5 is not in the module's table, so the lookup falls through to the system's.
  EXPECT_EQ(Message(kFromModule | plat::FORMAT_MESSAGE_FROM_SYSTEM, module, 5),
            "Access is denied.\r\n");
}

// Without a catalogue the module has no table (1813), as has kernel32.dll, a built-in system
// library.
TEST_F(ModuleTableTest, ModulesWithoutATableOrWithADamagedOneAnswerNothing) {
  plat::HMODULE module = Load();
  constexpr plat::DWORD kFromModule =
      plat::FORMAT_MESSAGE_FROM_HMODULE | plat::FORMAT_MESSAGE_IGNORE_INSERTS;
  EXPECT_EQ(Message(kFromModule, module, 0x00010002), "<error 1813>");
  EXPECT_EQ(Message(kFromModule, plat::GetModuleHandleA("kernel32.dll"), 5), "<error 1813>");
  // An index that claims more entries than the file holds.
  std::ofstream(directory_ + "/platform_test_probe.msg", std::ios::binary)
      << std::string("openuict\x00\x00\x10\x00", 12);
  // The file written after loading is found, and a truncated index gives "not found" rather than a
  // failure of the table.
  EXPECT_EQ(Message(kFromModule, module, 0x00010002), "<error 317>");
  // A text that points outside the file.
  std::string entry("openuict\x00\x00\x00\x01\x00\x01\x00\x40\x00\x00\x00\x02\x00\x00\x00\x18", 24);
  std::ofstream(directory_ + "/platform_test_probe.msg", std::ios::binary) << entry;
  EXPECT_EQ(Message(kFromModule, module, 0x00010002), "<error 317>");
  // 0x1000 is not a loaded module, so the lookup fails with ERROR_INVALID_HANDLE (6).
  EXPECT_EQ(Message(kFromModule, reinterpret_cast<void*>(std::uintptr_t{0x1000}), 5), "<error 6>");
}

struct LanguagesSeen {
  std::vector<plat::WORD> languages;
};

// Records each language into the LanguagesSeen passed as parameter and returns TRUE so the
// enumeration goes on.
plat::BOOL CollectLanguage(plat::HMODULE, const char*, const char*, plat::WORD language,
                           std::intptr_t parameter) {
  reinterpret_cast<LanguagesSeen*>(parameter)->languages.push_back(language);
  return 1;
}

TEST(ResourceLanguageTest, SystemLibrariesHoldTheirVersionInTheSystemsLanguage) {
  plat::testing::TempMachineRoot root;
  // The local root limits this ui_language to this test; ntdll must then report 0x0407 for its
  // version resource.
  root.WriteMachineConf("ui_language = 0407\n");
  plat::HMODULE ntdll = plat::GetModuleHandleA("ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  LanguagesSeen seen;
  EXPECT_TRUE(plat::EnumResourceLanguagesA(
      ntdll, plat::RT_VERSION_A, reinterpret_cast<const char*>(std::uintptr_t{1}), &CollectLanguage,
      reinterpret_cast<std::intptr_t>(&seen)));
  EXPECT_EQ(seen.languages, std::vector<plat::WORD>{0x0407});
  // Type 6 is not a version resource, so the type is unknown; name 2 under the version type is an
  // unknown name.
  EXPECT_FALSE(plat::EnumResourceLanguagesA(ntdll, reinterpret_cast<const char*>(std::uintptr_t{6}),
                                            reinterpret_cast<const char*>(std::uintptr_t{1}),
                                            &CollectLanguage, 0));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_FALSE(plat::EnumResourceLanguagesA(ntdll, plat::RT_VERSION_A,
                                            reinterpret_cast<const char*>(std::uintptr_t{2}),
                                            &CollectLanguage, 0));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_RESOURCE_NAME_NOT_FOUND);
}

// A null module is the program itself; only a non-empty list is checked, since its languages come
// from the build's version information.
TEST(ResourceLanguageTest, OwnModulesHoldTheLanguagesOfTheirVersionInformation) {
  LanguagesSeen seen;
  // The test program carries a version resource of its own (see CMakeLists.txt).
  EXPECT_TRUE(plat::EnumResourceLanguagesA(
      nullptr, plat::RT_VERSION_A, reinterpret_cast<const char*>(std::uintptr_t{1}),
      &CollectLanguage, reinterpret_cast<std::intptr_t>(&seen)));
  ASSERT_FALSE(seen.languages.empty());
}

}  // namespace

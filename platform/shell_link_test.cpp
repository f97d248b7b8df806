/*
 * Checks the shell link object and its file format through the layer's COM classes. Each fixture
 * test runs inside its own CoInitialize/CoUninitialize pair and TempMachineRoot. Create gets
 * IShellLinkA from CoCreateInstance and then the IPersistFile and IShellLinkDataList interfaces
 * from it, and LinkObjects releases whatever was obtained. The round-trip test sets every
 * property, saves, reads the raw bytes at fixed offsets, then loads the file into a new object.
 * The format test drives SerializeShellLink and ParseShellLink directly with truncated and patched
 * input.
 */
#include "platform/shell_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com.h"
#include "platform/linux/fs_internal.h"
#include "platform/testing/layer_files.h"
#include "platform/testing/temp_root.h"
#include "platform/ui.h"

namespace {

using namespace plat;

// Reads four bytes little-endian: the loop starts at offset+3 and shifts each earlier byte in
// below, so 4C 00 00 00 gives 0x4C. bytes.at throws std::out_of_range rather than reading past a
// short string.
std::uint32_t Le32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes.at(offset + static_cast<std::size_t>(i)));
  }
  return value;
}

// Holds the three interfaces of one link object.
struct LinkObjects {
  IShellLinkA* link = nullptr;
  IPersistFile* file = nullptr;
  IShellLinkDataList* data = nullptr;
  // Releases in reverse order of acquisition and skips null members, so an object left half-filled
  // by a failed Create is still cleaned up.
  ~LinkObjects() {
    if (data) data->Release();
    if (file) file->Release();
    if (link) link->Release();
  }
};

class ShellLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }

  // Static and void so the ASSERT macros can return from it; callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test on failure. Pointers set by earlier steps stay in the
  // object for LinkObjects to release.
  static void Create(LinkObjects* objects) {
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                               reinterpret_cast<void**>(&objects->link)),
              S_OK);
    ASSERT_EQ(
        objects->link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&objects->file)),
        S_OK);
    ASSERT_EQ(objects->link->QueryInterface(IID_IShellLinkDataList,
                                            reinterpret_cast<void**>(&objects->data)),
              S_OK);
  }

  // A machine root for each test; AbsentShell32ServesNoLinkClass rewrites its machine.conf.
  plat::testing::TempMachineRoot root_;
};

constexpr char kTarget[] = "C:\\Program Files\\hello.exe";

TEST_F(ShellLinkTest, SavesTheLinkFormatAndLoadsItBack) {
  // The target file holds the seven bytes "program", which the header later reports as the
  // target's size.
  ASSERT_TRUE(plat::testing::WriteLayerFile(kTarget, "program"));
  {
    // Scoped so all three interfaces are released before the saved file is read back and a second
    // object loads it.
    LinkObjects objects;
    ASSERT_NO_FATAL_FAILURE(Create(&objects));
    ASSERT_EQ(objects.link->SetPath(kTarget), S_OK);
    ASSERT_EQ(objects.link->SetDescription("Hello sample"), S_OK);
    ASSERT_EQ(objects.link->SetArguments("-v \"a b\""), S_OK);
    ASSERT_EQ(objects.link->SetWorkingDirectory("C:\\Program Files\\Hello"), S_OK);
    ASSERT_EQ(objects.link->SetIconLocation("C:\\Program Files\\Hello\\hello.ico", 2), S_OK);
    ASSERT_EQ(objects.link->SetShowCmd(SW_SHOWMAXIMIZED), S_OK);
    EXP_SZ_LINK block{};
    block.cbSize = sizeof block;
    block.dwSignature = EXP_SZ_LINK_SIG;
    std::strcpy(block.szTarget, "%ProgramFiles%\\Hello\\hello.exe");
    const std::u16string wide = u"%ProgramFiles%\\Hello\\hello.exe";
    std::memcpy(block.swzTarget, wide.c_str(), (wide.size() + 1) * 2);
    ASSERT_EQ(objects.data->AddDataBlock(&block), S_OK);
    EXPECT_EQ(objects.data->AddDataBlock(&block), E_FAIL);  // one block per signature
    DWORD flags = 0;
    ASSERT_EQ(objects.data->GetFlags(&flags), S_OK);
    // Adds SLDF_HAS_EXP_SZ to whatever flags the setters produced; the flags checked in the header
    // include it.
    ASSERT_EQ(objects.data->SetFlags(flags | SLDF_HAS_EXP_SZ), S_OK);
    // The setters mark the object dirty. Save with fRemember 1 clears that, so IsDirty turns from
    // S_OK to S_FALSE.
    EXPECT_EQ(objects.file->IsDirty(), S_OK);
    const std::u16string path = u"C:\\hello.lnk";
    ASSERT_EQ(objects.file->Save(path.c_str(), 1), S_OK);
    EXPECT_EQ(objects.file->IsDirty(), S_FALSE);
  }

  // The bytes, read as the format lays them out.
  const std::string bytes = plat::testing::ReadLayerFile("C:\\hello.lnk");
  // The header is 0x4C bytes and the link info starts right after it; 0x1C more bytes cover the
  // base-path offset read at 0x4C+16.
  ASSERT_GE(bytes.size(), 0x4Cu + 0x1Cu);
  EXPECT_EQ(Le32(bytes, 0), 0x4Cu);
  const unsigned char kClass[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  EXPECT_EQ(std::memcmp(bytes.data() + 4, kClass, 16), 0);
  const std::uint32_t flags = Le32(bytes, 0x14);
  // SLDF_UNICODE is expected although every string was set through the ANSI interface.
  EXPECT_EQ(flags, SLDF_HAS_LINK_INFO | SLDF_HAS_NAME | SLDF_HAS_WORKINGDIR | SLDF_HAS_ARGS |
                       SLDF_HAS_ICONLOCATION | SLDF_UNICODE | SLDF_HAS_EXP_SZ);
  EXPECT_EQ(Le32(bytes, 0x34), 7u);  // the target's size
  EXPECT_EQ(Le32(bytes, 0x38), 2u);  // icon index
  EXPECT_EQ(Le32(bytes, 0x3C), 3u);  // show command
  // The link info: its local base path is the target.
  const std::uint32_t base_offset = Le32(bytes, 0x4C + 16);
  EXPECT_EQ(std::string(bytes.c_str() + 0x4C + base_offset), kTarget);
  // The last four bytes are the terminal block; the expandable-target block precedes them.
  EXPECT_EQ(Le32(bytes, bytes.size() - 4), 0u);
  // The block starts 788 bytes before the terminal block: its first four bytes hold its size, 788,
  // and the next four its signature.
  EXPECT_EQ(Le32(bytes, bytes.size() - 4 - 788), 788u);
  EXPECT_EQ(Le32(bytes, bytes.size() - 4 - 784), EXP_SZ_LINK_SIG);

  LinkObjects loaded;
  ASSERT_NO_FATAL_FAILURE(Create(&loaded));
  const std::u16string path = u"C:\\hello.lnk";
  ASSERT_EQ(loaded.file->Load(path.c_str(), STGM_READ), S_OK);
  char text[MAX_PATH];
  // Flag 0 gives the stored target; SLGP_RAWPATH gives the unexpanded string from the data block
  // instead.
  ASSERT_EQ(loaded.link->GetPath(text, MAX_PATH, nullptr, 0), S_OK);
  EXPECT_STREQ(text, kTarget);
  ASSERT_EQ(loaded.link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH), S_OK);
  EXPECT_STREQ(text, "%ProgramFiles%\\Hello\\hello.exe");
  ASSERT_EQ(loaded.link->GetDescription(text, MAX_PATH), S_OK);
  EXPECT_STREQ(text, "Hello sample");
  ASSERT_EQ(loaded.link->GetArguments(text, MAX_PATH), S_OK);
  EXPECT_STREQ(text, "-v \"a b\"");
  ASSERT_EQ(loaded.link->GetWorkingDirectory(text, MAX_PATH), S_OK);
  EXPECT_STREQ(text, "C:\\Program Files\\Hello");
  int index = 0;
  ASSERT_EQ(loaded.link->GetIconLocation(text, MAX_PATH, &index), S_OK);
  EXPECT_STREQ(text, "C:\\Program Files\\Hello\\hello.ico");
  EXPECT_EQ(index, 2);
  int show = 0;
  ASSERT_EQ(loaded.link->GetShowCmd(&show), S_OK);
  EXPECT_EQ(show, SW_SHOWMAXIMIZED);
}

// A failed Load leaves the object's earlier path in place, both when the file is not a link
// (E_FAIL) and when it is missing (the Win32 not-found code).
TEST_F(ShellLinkTest, LoadRefusesWhatIsNoLinkAndKeepsTheObject) {
  ASSERT_TRUE(plat::testing::WriteLayerFile("C:\\not.lnk", "[InternetShortcut]\r\nURL=x\r\n"));
  LinkObjects objects;
  ASSERT_NO_FATAL_FAILURE(Create(&objects));
  ASSERT_EQ(objects.link->SetPath("C:\\kept.exe"), S_OK);
  const std::u16string not_link = u"C:\\not.lnk";
  EXPECT_EQ(objects.file->Load(not_link.c_str(), STGM_READ), E_FAIL);
  const std::u16string missing = u"C:\\missing.lnk";
  EXPECT_EQ(objects.file->Load(missing.c_str(), STGM_READ),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  char text[MAX_PATH];
  ASSERT_EQ(objects.link->GetPath(text, MAX_PATH, nullptr, 0), S_OK);
  EXPECT_STREQ(text, "C:\\kept.exe");
}

TEST(ShellLinkFormatTest, RefusesEveryCutAndEachBrokenStructure) {
  ShellLinkDataC data;
  data.target = "C:\\a.exe";
  data.name = u"name";
  data.arguments = u"-x";
  // One 12-byte extra block must survive serialization and parsing, and the cuts below also pass
  // through it.
  data.extra_blocks.push_back(std::string("\x0C\0\0\0\x02\0\0\xA0\0\0\0\0", 12));
  const std::string bytes = SerializeShellLink(data);
  ShellLinkDataC read;
  ASSERT_TRUE(ParseShellLink(bytes, &read));
  EXPECT_EQ(read.target, "C:\\a.exe");
  EXPECT_EQ(read.name, u"name");
  EXPECT_EQ(read.arguments, u"-x");
  ASSERT_EQ(read.extra_blocks.size(), 1u);
  // Every prefix shorter than the whole, the empty one included, must be refused.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(ParseShellLink(bytes.substr(0, cut), &read)) << "cut at " << cut;
  }
  struct Broken {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
  };
  // The link info starts right after the 0x4C-byte header.
  const std::size_t info = 0x4C;
  const Broken kBroken[] = {
      {"header size", 0, 0x4D},
      {"class id", 4, 0x00021402},
      {"link info size past the end", info, 0x7FFFFFFF},
      {"link info smaller than its header", info, 8},
      {"local base path outside the link info", info + 16, 0x1000},
  };
  for (const Broken& broken : kBroken) {
    std::string copy = bytes;
    // Writes the value little-endian over four bytes at the offset, so 0x4D becomes 4D 00 00 00.
    // Each case starts from a fresh copy, so only one field is broken at a time.
    for (int i = 0; i < 4; ++i)
      copy[broken.offset + static_cast<std::size_t>(i)] =
          static_cast<char>(broken.value >> (8 * i));
    EXPECT_FALSE(ParseShellLink(copy, &read)) << broken.what;
  }
}

TEST_F(ShellLinkTest, AbsentShell32ServesNoLinkClass) {
  // Marking shell32.dll absent makes CoCreateInstance refuse the link class and null its out
  // pointer.
  root_.WriteMachineConf("absent = shell32.dll\n");
  IShellLinkA* link = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                             reinterpret_cast<void**>(&link)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(link, nullptr);
  // With machine.conf emptied again, the internet-shortcut class is still refused.
  root_.WriteMachineConf("");
  EXPECT_EQ(CoCreateInstance(CLSID_InternetShortcut, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUniformResourceLocatorA, reinterpret_cast<void**>(&link)),
            REGDB_E_CLASSNOTREG);
}

}  // namespace

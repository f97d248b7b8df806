#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/pipe_client.h"
#include "platform/testing/registry_keys.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

constexpr plat::DWORD kChildWaitMs = 20000;

// The descriptors the test process holds now and what each is, except the registry's database
// files, which the registry opens and closes as it publishes the machine hive.
std::set<std::string> OpenDescriptors() {
  std::set<std::string> open;
  // The listing's own descriptor takes whatever number is free, so it is left out.
  const std::string listing = "/proc/" + std::to_string(::getpid()) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // One that closed between the listing and the look at it is not open.
    if (error) continue;
    if (target.find("/registry/") != std::string::npos || target == listing) continue;
    open.insert(entry.path().filename().string() + " " + target);
  }
  return open;
}

using plat::testing::Narrow;
using plat::testing::Utf8;
using plat::testing::Widen;
using plat::testing::WindowsPathOf;

// Records what the associated program was given: its arguments after the output path, one a
// line, then its working directory.
constexpr const char* kRecorder =
    "import os, sys\n"
    "with open(sys.argv[1], 'w') as out:\n"
    "    for a in sys.argv[2:]:\n"
    "        out.write(a + '\\n')\n"
    "    out.write('cwd=' + os.getcwd() + '\\n')\n";

plat::DWORD ShellCode(const plat::SHELLEXECUTEINFOA& info) {
  return static_cast<plat::DWORD>(reinterpret_cast<std::uintptr_t>(info.hInstApp));
}

// Sets root\key's value (the default one for an empty name), creating the key.
void SetClassesText(const std::u16string& key, const char16_t* name, const std::u16string& text,
                    plat::DWORD type = plat::REG_SZ) {
  plat::HKEY opened = registry_test::CreateKey(plat::HKEY_CLASSES_ROOT, key.c_str());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(plat::RegSetValueExW(opened, name, 0, type,
                                 reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                 static_cast<plat::DWORD>((text.size() + 1) * 2)),
            0);
  plat::RegCloseKey(opened);
}

class ShellExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.path() + "/drive_c/docs";
    std::filesystem::create_directories(folder_ + "/sub folder");
    script_ = root_.path() + "/recorder.py";
    std::ofstream(script_) << kRecorder;
    output_ = root_.path() + "/recorded.txt";
    // The document class: "%1" and %* as the shell's own registrations write them.
    SetClassesText(u".vdoc", u"", u"VTest.Document");
    SetClassesText(u"VTest.Document\\shell\\open\\command", u"", Recorder() + u" \"%1\" %*");
  }

  // The recorder's command up to the file: python3, the script, the output file (the script's
  // arguments are Linux paths: python3 is no program of the system's).
  std::u16string Recorder() const {
    return u"\"" + WindowsPathOf(plat::testing::Python()) + u"\" \"" + Widen(script_) + u"\" \"" +
           Widen(output_) + u"\"";
  }

  std::string Document(const std::string& name) {
    std::ofstream(folder_ + "/" + name) << "text";
    return "C:\\docs\\" + name;
  }

  // Runs the record, waits for the started process and reads what the recorder wrote.
  std::vector<std::string> RunAndRecord(plat::SHELLEXECUTEINFOA* info) {
    std::filesystem::remove(output_);
    info->fMask |= plat::SEE_MASK_NOCLOSEPROCESS;
    EXPECT_TRUE(plat::ShellExecuteExA(info)) << plat::GetLastError();
    EXPECT_GT(ShellCode(*info), 32u);
    EXPECT_NE(info->hProcess, nullptr);
    if (info->hProcess == nullptr) return {};
    EXPECT_EQ(plat::WaitForSingleObject(info->hProcess, kChildWaitMs), plat::WAIT_OBJECT_0);
    plat::DWORD code = 1;
    EXPECT_TRUE(plat::GetExitCodeProcess(info->hProcess, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(plat::CloseHandle(info->hProcess));
    std::vector<std::string> lines;
    std::ifstream in(output_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  plat::testing::TempMachineRoot root_;
  std::string folder_;
  std::string script_;
  std::string output_;
};

plat::SHELLEXECUTEINFOA Request(const char* file, const char* parameters = nullptr,
                                const char* verb = nullptr, const char* directory = nullptr) {
  plat::SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = plat::SEE_MASK_FLAG_NO_UI;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpVerb = verb;
  info.lpDirectory = directory;
  info.nShow = 5;
  return info;
}

TEST_F(ShellExecuteTest, ADocumentOpensWithItsClassCommandAndThePathInPlaceOfPercentOne) {
  const std::string document = Document("a b.vdoc");
  plat::SHELLEXECUTEINFOA info = Request(document.c_str(), "x \"y z\"");
  // python3 splits the command line by the C run time's rules.
  EXPECT_EQ(RunAndRecord(&info),
            (std::vector<std::string>{"C:\\docs\\a b.vdoc", "x", "y z",
                                      "cwd=" + std::filesystem::current_path().string()}));
}

TEST_F(ShellExecuteTest, ARelativeFileIsTakenInTheDirectoryWhichIsAlsoTheWorkingDirectory) {
  Document("rel.vdoc");
  plat::SHELLEXECUTEINFOA info = Request("rel.vdoc", nullptr, nullptr, "C:\\docs");
  EXPECT_EQ(RunAndRecord(&info),
            (std::vector<std::string>{"C:\\docs\\rel.vdoc", "cwd=" + folder_}));
}

TEST_F(ShellExecuteTest, VerbsComeFromTheClassAndTheShellKeysDefault) {
  const std::string document = Document("v.vdoc");
  SetClassesText(u"VTest.Document\\shell\\print\\command", u"", Recorder() + u" print \"%1\"");
  SetClassesText(u"VTest.Document\\shell\\preview\\command", u"", Recorder() + u" preview %1");

  plat::SHELLEXECUTEINFOA print = Request(document.c_str(), nullptr, "print");
  EXPECT_EQ(RunAndRecord(&print),
            (std::vector<std::string>{"print", "C:\\docs\\v.vdoc",
                                      "cwd=" + std::filesystem::current_path().string()}));
  // The shell key's default value names the default verb.
  SetClassesText(u"VTest.Document\\shell", u"", u"preview");
  plat::SHELLEXECUTEINFOA preview = Request(document.c_str());
  EXPECT_EQ(RunAndRecord(&preview)[0], "preview");
  // A verb the class does not have.
  plat::SHELLEXECUTEINFOA edit = Request(document.c_str(), nullptr, "edit");
  EXPECT_FALSE(plat::ShellExecuteExA(&edit));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_ASSOCIATION);
  EXPECT_EQ(ShellCode(edit), plat::SE_ERR_NOASSOC);
}

TEST_F(ShellExecuteTest, ACommandWithoutPercentOneGetsTheQuotedPathAppended) {
  const std::string document = Document("w x.vtxt");
  // No ProgID: the extension's key is the class; an expandable command.
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VTEST_SCRIPT", Widen(script_).c_str()));
  ASSERT_TRUE(plat::SetEnvironmentVariableW(u"VTEST_EMPTY", u""));
  SetClassesText(u".vtxt\\shell\\open\\command", u"",
                 u"\"" + WindowsPathOf(plat::testing::Python()) + u"\" \"%VTEST_SCRIPT%\" \"" +
                     Widen(output_) + u"\" %UNSET_VARIABLE_OF_VTEST%%VTEST_EMPTY%",
                 plat::REG_EXPAND_SZ);
  plat::SHELLEXECUTEINFOA info = Request(document.c_str(), "p1 p2");
  EXPECT_EQ(RunAndRecord(&info),
            (std::vector<std::string>{"%UNSET_VARIABLE_OF_VTEST%", "C:\\docs\\w x.vtxt", "p1", "p2",
                                      "cwd=" + std::filesystem::current_path().string()}));
  plat::SetEnvironmentVariableW(u"VTEST_SCRIPT", nullptr);
  plat::SetEnvironmentVariableW(u"VTEST_EMPTY", nullptr);
}

TEST_F(ShellExecuteTest, FoldersAndLinksHaveTheirOwnClasses) {
  SetClassesText(u"Directory\\shell\\open\\command", u"", Recorder() + u" folder \"%1\"");
  plat::SHELLEXECUTEINFOA folder = Request("C:\\docs\\sub folder");
  EXPECT_EQ(RunAndRecord(&folder)[1], "C:\\docs\\sub folder");

  SetClassesText(u"vtest", u"URL Protocol", u"");
  SetClassesText(u"vtest\\shell\\open\\command", u"", Recorder() + u" link \"%1\"");
  plat::SHELLEXECUTEINFOA link = Request("vtest://host/a?b=c");
  EXPECT_EQ(RunAndRecord(&link)[1], "vtest://host/a?b=c");
  // A scheme without "URL Protocol" is no link class.
  SetClassesText(u"vnolink\\shell\\open\\command", u"", Recorder() + u" \"%1\"");
  plat::SHELLEXECUTEINFOA not_link = Request("vnolink:x");
  EXPECT_FALSE(plat::ShellExecuteExA(&not_link));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_ASSOCIATION);
  EXPECT_EQ(ShellCode(not_link), plat::SE_ERR_NOASSOC);
}

TEST_F(ShellExecuteTest, AProgramStartsAsItselfAndItsExitCodeIsRead) {
  // Our own child program (a file without extension) by its ".exe" name, and a copy of sh named
  // as a Windows program.
  const std::u16string child =
      WindowsPathOf(plat::testing::ProgramDirectory() + "/platform_test_child") + u".exe";
  std::filesystem::create_directories(root_.path() + "/drive_c/tools");
  std::filesystem::copy_file("/bin/sh", root_.path() + "/drive_c/tools/setup.exe");
  struct Case {
    std::string file;
    const char* parameters;
    plat::DWORD code;
  };
  const Case cases[] = {
      {Narrow(child), "exit 3010", 3010},
      {Narrow(child), "exit 0x80004005", 0x80004005},
      {"C:\\tools\\setup.exe", "-c \"exit 7\"", 7},
      {"C:\\TOOLS\\SETUP.EXE", "-c \"exit 9\"", 9},
  };
  for (const Case& c : cases) {
    plat::SHELLEXECUTEINFOA info = Request(c.file.c_str(), c.parameters);
    info.fMask |= plat::SEE_MASK_NOCLOSEPROCESS;
    ASSERT_TRUE(plat::ShellExecuteExA(&info)) << c.file << " " << plat::GetLastError();
    ASSERT_NE(info.hProcess, nullptr);
    ASSERT_EQ(plat::WaitForSingleObject(info.hProcess, kChildWaitMs), plat::WAIT_OBJECT_0);
    plat::DWORD code = 0;
    EXPECT_TRUE(plat::GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, c.code) << c.file << " " << c.parameters;
    EXPECT_TRUE(plat::CloseHandle(info.hProcess));
  }
}

TEST_F(ShellExecuteTest, FailuresGiveTheShellsCodesAndTheSystemsErrors) {
  Document("none.vunknown");
  Document("empty.vempty");
  SetClassesText(u".vempty", u"", u"VTest.Empty");
  SetClassesText(u"VTest.Empty\\shell\\open\\command", u"", u"  ");
  Document("lost.vlost");
  SetClassesText(u".vlost", u"", u"VTest.Lost");
  SetClassesText(u"VTest.Lost\\shell\\open\\command", u"",
                 u"\"C:\\no such folder\\viewer.exe\" \"%1\"");
  Document("noclass.vnoclass");
  SetClassesText(u".vnoclass", u"", u"VTest.Missing");
  Document("noext");
  struct Case {
    const char* file;
    plat::DWORD error;
    plat::DWORD shell;
  };
  const Case cases[] = {
      {"C:\\docs\\missing.vdoc", plat::ERROR_FILE_NOT_FOUND, plat::SE_ERR_FNF},
      {"C:\\no folder\\missing.vdoc", plat::ERROR_PATH_NOT_FOUND, plat::SE_ERR_PNF},
      {"C:\\docs\\missing.exe", plat::ERROR_FILE_NOT_FOUND, plat::SE_ERR_FNF},
      {"C:\\docs\\none.vunknown", plat::ERROR_NO_ASSOCIATION, plat::SE_ERR_NOASSOC},
      {"C:\\docs\\noext", plat::ERROR_NO_ASSOCIATION, plat::SE_ERR_NOASSOC},
      {"C:\\docs\\noclass.vnoclass", plat::ERROR_NO_ASSOCIATION, plat::SE_ERR_NOASSOC},
      {"C:\\docs\\empty.vempty", plat::ERROR_NO_ASSOCIATION, plat::SE_ERR_ASSOCINCOMPLETE},
      {"C:\\docs\\lost.vlost", plat::ERROR_PATH_NOT_FOUND, plat::SE_ERR_PNF},
      {"", plat::ERROR_FILE_NOT_FOUND, plat::SE_ERR_FNF},
      {"vtest-unknown:x", plat::ERROR_NO_ASSOCIATION, plat::SE_ERR_NOASSOC},
  };
  for (const Case& c : cases) {
    plat::SHELLEXECUTEINFOA info = Request(c.file);
    info.fMask |= plat::SEE_MASK_NOCLOSEPROCESS;
    info.hProcess = reinterpret_cast<plat::HANDLE>(0x1);
    EXPECT_FALSE(plat::ShellExecuteExA(&info)) << c.file;
    EXPECT_EQ(plat::GetLastError(), c.error) << c.file;
    EXPECT_EQ(ShellCode(info), c.shell) << c.file;
    EXPECT_EQ(info.hProcess, nullptr) << c.file;
  }
  // A record the call cannot read is left alone.
  EXPECT_FALSE(plat::ShellExecuteExA(nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  plat::SHELLEXECUTEINFOA short_record = Request("C:\\docs\\none.vunknown");
  short_record.cbSize = 60;  // the 32-bit record
  EXPECT_FALSE(plat::ShellExecuteExA(&short_record));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(short_record.hInstApp, nullptr);
  plat::SHELLEXECUTEINFOA no_file = Request(nullptr);
  EXPECT_FALSE(plat::ShellExecuteExA(&no_file));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

// Starts the document with the process handle closed at once, and waits until the recorder has
// written all it writes.
void StartClosedAndAwaitRecord(const std::string& document, const std::string& output) {
  std::filesystem::remove(output);
  plat::SHELLEXECUTEINFOA closed = Request(document.c_str());
  ASSERT_TRUE(plat::ShellExecuteExA(&closed));
  EXPECT_EQ(closed.hProcess, nullptr);
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(output);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.find("cwd=") != std::string::npos) return;
    ::usleep(10000);
  }
  ADD_FAILURE() << "the recorder did not run";
}

// The descriptors once they equal the expected ones (an orphaned child's is dropped when the
// layer reaps it), or after 5 seconds.
std::set<std::string> SettledDescriptors(const std::set<std::string>& expected) {
  std::set<std::string> open = OpenDescriptors();
  for (int i = 0; i < 500 && open != expected; ++i) {
    ::usleep(10000);
    open = OpenDescriptors();
  }
  return open;
}

TEST_F(ShellExecuteTest, NoHandleIsLeftOpen) {
  const std::string document = Document("h.vdoc");
  // First starts make what the layer keeps for the process (its tables, its reaper).
  plat::SHELLEXECUTEINFOA first = Request(document.c_str());
  RunAndRecord(&first);
  StartClosedAndAwaitRecord(document, output_);
  // Once the layer has reaped that child (no process descriptor left).
  std::set<std::string> before = OpenDescriptors();
  for (int i = 0;
       i < 500 && before.end() != std::find_if(before.begin(), before.end(),
                                               [](const std::string& fd) {
                                                 return fd.find("pidfd") != std::string::npos;
                                               });
       ++i) {
    ::usleep(10000);
    before = OpenDescriptors();
  }
  plat::SHELLEXECUTEINFOA kept = Request(document.c_str());
  RunAndRecord(&kept);
  StartClosedAndAwaitRecord(document, output_);
  plat::SHELLEXECUTEINFOA failed = Request("C:\\docs\\missing.vdoc");
  EXPECT_FALSE(plat::ShellExecuteExA(&failed));
  EXPECT_EQ(SettledDescriptors(before), before);
}

TEST_F(ShellExecuteTest, AnotherUserCannotRunAProgramOnlyRootMay) {
  std::filesystem::create_directories(root_.path() + "/drive_c/tools");
  const std::string program = root_.path() + "/drive_c/tools/private.exe";
  std::filesystem::copy_file("/bin/true", program);
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
  // The test's machine root must be reachable by nobody.
  for (std::string path = program; path.size() > 1;) {
    path = path.substr(0, path.rfind('/'));
    if (path.empty()) break;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), st.st_mode | 0005);
    if (path == root_.path()) break;
  }
  plat::testing::ChildProcess nobody([](const plat::testing::ChildChannel&) {
    if (!plat::testing::BecomeUser()) return 10;
    plat::SHELLEXECUTEINFOA info = Request("C:\\tools\\private.exe");
    if (plat::ShellExecuteExA(&info)) return 11;
    if (plat::GetLastError() != plat::ERROR_ACCESS_DENIED) return 12;
    if (ShellCode(info) != plat::SE_ERR_ACCESSDENIED) return 13;
    return 0;
  });
  ASSERT_TRUE(nobody.started());
  EXPECT_EQ(nobody.Wait(), 0);
  // Root may.
  plat::SHELLEXECUTEINFOA info = Request("C:\\tools\\private.exe");
  EXPECT_TRUE(plat::ShellExecuteExA(&info)) << plat::GetLastError();
}

}  // namespace

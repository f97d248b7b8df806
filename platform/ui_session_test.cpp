// Which display and workstation state a process takes from its user's graphical session, with
// logind's state files planted in a folder that machine.conf names.
#include "platform/linux/ui_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/temp_root.h"

namespace plat {
namespace {

using ui_session::Workstation;

// This is one file that a case plants under the logind folder. Its mode is applied after it is
// written, so a case can leave it writable by others.
struct PlantedFile {
  const char* path;  // below the logind folder; "{uid}" is the test's user
  const char* text;  // "{uid}" is the test's user
  unsigned mode;
};

// Every "{uid}", which is 5 characters long, is replaced with the effective uid in decimal; for
// uid 1000, "users/{uid}" becomes "users/1000". Each search starts over from the beginning, and
// digits can never form "{uid}", so the loop ends.
std::string WithUid(std::string text) {
  const std::string uid = std::to_string(::geteuid());
  for (std::size_t at = text.find("{uid}"); at != std::string::npos; at = text.find("{uid}")) {
    text.replace(at, 5, uid);
  }
  return text;
}

class UiSessionTest : public ::testing::Test {
 protected:
  // The folder is wiped and rebuilt, so a case sees only its own files. machine.conf is then
  // pointed at the folder, with the case's extra lines added after that.
  void Plant(const std::vector<PlantedFile>& files, const std::string& extra_conf) {
    namespace fs = std::filesystem;
    const std::string folder = root_.path() + "/logind";
    fs::remove_all(folder);
    fs::create_directories(folder + "/users");
    fs::create_directories(folder + "/sessions");
    for (const PlantedFile& file : files) {
      const std::string path = folder + "/" + WithUid(file.path);
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // the permissions are changed.
      std::ofstream(path) << WithUid(file.text);
      // The mode is taken as written: 0666 and 0646 let others write, and the cases with those
      // modes expect the file to be ignored.
      fs::permissions(path, static_cast<fs::perms>(file.mode));
    }
    root_.WriteMachineConf("logind_folder = " + folder + "\n" + extra_conf);
  }

  plat::testing::TempMachineRoot root_;
};

// This is a session of the test's own user: active, x11, on display :7.
constexpr char kActiveX11[] = "UID={uid}\nUSER=root\nACTIVE=1\nSTATE=active\nTYPE=x11\nDISPLAY=:7\n";

TEST_F(UiSessionTest, TheUsersActiveGraphicalSessionGivesDisplayAndState) {
  // A session counts only if its UID is the test's user, its TYPE is x11 or wayland, ACTIVE is 1
  // and STATE is active. A locked session keeps its display but gives kLocked. When the user's
  // DISPLAY session is a terminal, a later graphical session in SESSIONS is used. A display set in
  // machine.conf wins over the session's display.
  const struct {
    const char* name;
    std::vector<PlantedFile> files;
    const char* conf;
    const char* display;  // null: none
    Workstation workstation;
  } cases[] = {
      {"the user's active x11 session",
       {{"users/{uid}", "NAME=root\nSTATE=active\nDISPLAY=c2\nSESSIONS=\"c1 c2\"\n", 0644},
        {"sessions/c2", kActiveX11, 0644}},
       "", ":7", Workstation::kActive},
      {"another user's session named as the user's is ignored",
       {{"users/{uid}", "DISPLAY=c3\nSESSIONS=c3\n", 0644},
        {"sessions/c3", "UID=4242\nACTIVE=1\nSTATE=active\nTYPE=x11\nDISPLAY=:8\n", 0644}},
       "", nullptr, Workstation::kNoUser},
      {"a text-terminal session is ignored",
       {{"users/{uid}", "SESSIONS=c4\n", 0644},
        {"sessions/c4", "UID={uid}\nACTIVE=1\nSTATE=active\nTYPE=tty\nTTY=tty2\n", 0644}},
       "", nullptr, Workstation::kNoUser},
      {"a text terminal that names a display is still ignored",
       {{"users/{uid}", "DISPLAY=c4\n", 0644},
        {"sessions/c4", "UID={uid}\nACTIVE=1\nSTATE=active\nTYPE=tty\nDISPLAY=:4\n", 0644}},
       "", nullptr, Workstation::kNoUser},
      {"a locked session",
       {{"users/{uid}", "DISPLAY=c5\n", 0644},
        {"sessions/c5",
         "UID={uid}\nACTIVE=1\nSTATE=active\nTYPE=x11\nDISPLAY=:9\nLOCKED_HINT=yes\n", 0644}},
       "", ":9", Workstation::kLocked},
      {"no session at all", {}, "", nullptr, Workstation::kNoUser},
      {"a session in the background of its seat",
       {{"users/{uid}", "DISPLAY=c6\n", 0644},
        {"sessions/c6", "UID={uid}\nACTIVE=0\nSTATE=online\nTYPE=x11\nDISPLAY=:6\n", 0644}},
       "", nullptr, Workstation::kNoUser},
      {"a closing session",
       {{"users/{uid}", "DISPLAY=c6\n", 0644},
        {"sessions/c6", "UID={uid}\nACTIVE=1\nSTATE=closing\nTYPE=x11\nDISPLAY=:6\n", 0644}},
       "", nullptr, Workstation::kNoUser},
      {"the display session is a terminal, a later one is graphical",
       {{"users/{uid}", "DISPLAY=c1\nSESSIONS=c1 c8\n", 0644},
        {"sessions/c1", "UID={uid}\nACTIVE=1\nSTATE=active\nTYPE=tty\n", 0644},
        {"sessions/c8",
         "UID={uid}\nACTIVE=1\nSTATE=active\nTYPE='wayland'\nDISPLAY=\":1\"\n", 0644}},
       "", ":1", Workstation::kActive},
      {"machine.conf's display wins",
       {{"users/{uid}", "DISPLAY=c2\n", 0644}, {"sessions/c2", kActiveX11, 0644}},
       "display = :3\n", ":3", Workstation::kActive},
      {"a session file that others may write is not read",
       {{"users/{uid}", "DISPLAY=c2\n", 0644}, {"sessions/c2", kActiveX11, 0666}},
       "", nullptr, Workstation::kNoUser},
      {"a user file that others may write is not read",
       {{"users/{uid}", "DISPLAY=c2\n", 0646}, {"sessions/c2", kActiveX11, 0644}},
       "", nullptr, Workstation::kNoUser},
      {"a session id that leaves the folder is not read",
       {{"users/{uid}", "DISPLAY=../c2\nSESSIONS=../c2 c2/.\n", 0644}, {"c2", kActiveX11, 0644}},
       "", nullptr, Workstation::kNoUser},
      {"a display that is no X display name",
       {{"users/{uid}", "DISPLAY=c2\n", 0644},
        {"sessions/c2", "UID={uid}\nACTIVE=1\nSTATE=active\nTYPE=x11\nDISPLAY=wayland-0\n", 0644}},
       "", nullptr, Workstation::kNoUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Plant replaces the files of the case before, so no case sees another case's files.
    Plant(c.files, c.conf);
    const std::optional<std::string> display = ui_session::DesktopDisplayName();
    if (c.display == nullptr) {
      // Google Test builds the streamed message only when the expectation fails, that is, only
      // when a value exists, so the dereference happens only then.
      EXPECT_FALSE(display.has_value()) << *display;
    } else {
      EXPECT_EQ(display.value_or("<none>"), c.display);
    }
    EXPECT_EQ(ui_session::SessionWorkstation(), c.workstation);
  }
}

TEST_F(UiSessionTest, StateFilesAreKeyValueLines) {
  // The cases show the parsing rules. Lines starting with '#' and blank lines are skipped. Keys
  // and values are trimmed of spaces and CR. Double quotes are stripped and undo \" and \\, and
  // single quotes are stripped. Keys with spaces, empty keys and lines without '=' are dropped. A
  // later duplicate key wins. A value whose quote is never closed is kept as written.
  const struct {
    const char* text;
    ui_session::StateRecord expected;
  } cases[] = {
      {"# written by logind\nUID=1000\n\nTYPE=x11\n", {{"UID", "1000"}, {"TYPE", "x11"}}},
      {"  DISPLAY = :0 \r\nREMOTE_HOST=\"a \\\"b\\\\\"\n", {{"DISPLAY", ":0"}, {"REMOTE_HOST", "a \"b\\"}}},
      {"DESKTOP='x y'\nbad key=1\n=2\nnoequals\n", {{"DESKTOP", "x y"}}},
      {"ACTIVE=0\nACTIVE=1", {{"ACTIVE", "1"}}},
      {"SERVICE=\"unclosed\n", {{"SERVICE", "\"unclosed"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui_session::ParseStateFile(c.text), c.expected);
  }
}

TEST_F(UiSessionTest, DisplayNamesAreHostColonNumber) {
  // A valid name is an optional host made of letters, digits, dots and hyphens, then ':', a
  // number, and optionally '.' with a screen number. So ":12.1" is valid, while ":0.", ":x" and a
  // name with a space, a slash or a newline are not.
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {":0", true},        {":12.1", true},  {"localhost:10.0", true}, {"host-1.lan:0", true},
      {"", false},         {":", false},     {"0", false},             {":0.", false},
      {":x", false},       {"a b:0", false}, {":0\n", false},          {"wayland-0", false},
      {"/tmp/sock:0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui_session::IsDisplayName(c.text), c.valid);
  }
}

}  // namespace
}  // namespace plat

/*
 * Tests the layer's window stations, desktops, cursors and access lists. NameOf reads an object's
 * UOI_NAME. IsInputDesktopActive switches to WinSta0 when it may, opens the input desktop,
 * compares its name with the thread's desktop and switches back. Tests that depend on machine.conf
 * hold a TempMachineRoot and rewrite the configuration per case; others impersonate a user with
 * ThreadTokenOverride or start a child process that becomes another user. The access-list tests
 * build ACLs from SIDs that SidOfUser reads from impersonation tokens.
 */
#include "platform/window_station.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_root.h"

namespace {

// Gives an object's name, or "<error N>" with the last error, so a failed call shows in the
// compared text. On success, needed must count the name's bytes plus its NUL.
std::string NameOf(plat::HANDLE object) {
  char name[100];
  plat::DWORD needed = 0;
  if (!plat::GetUserObjectInformationA(object, plat::UOI_NAME, name, sizeof name, &needed)) {
    return "<error " + std::to_string(plat::GetLastError()) + ">";
  }
  EXPECT_EQ(needed, std::strlen(name) + 1);
  return name;
}

// The station name the layer is expected to give a user. The logon id is the uid plus 1000, in
// hex, so uid 0 gives "Service-0x0-3e8$".
std::string ExpectedStationName(unsigned uid) {
  char text[64];
  std::snprintf(text, sizeof text, "Service-0x0-%x$", uid + 1000);
  return text;
}

// Whether the calling thread's desktop is the input desktop of "WinSta0", asked as the agent
// asks it (its session-state test on the NT family).
bool IsInputDesktopActive() {
  // Kept to switch back; a pseudo handle, so it stays usable across the switch.
  plat::HWINSTA saved = plat::GetProcessWindowStation();
  bool switched = false;
  char name[100];
  plat::DWORD needed = 0;
  // Switches only when the station is not already WinSta0. A failed open, with no user at the
  // console or a caller who may not open it, leaves the process where it was.
  if (plat::GetUserObjectInformationA(saved, plat::UOI_NAME, name, sizeof name, &needed) &&
      strcasecmp(name, "WinSta0") != 0) {
    plat::HWINSTA interactive = plat::OpenWindowStationA("WinSta0", 0, plat::WINSTA_ENUMDESKTOPS);
    if (interactive != nullptr) {
      switched = plat::SetProcessWindowStation(interactive) != 0;
      // Closing the opened handle right after the switch does not undo it.
      plat::CloseWindowStation(interactive);
    }
  }
  std::string input_name;
  // Only a process in WinSta0 can open the input desktop. Otherwise input_name stays empty, which
  // never equals a desktop's name or NameOf's error text.
  if (plat::HDESK input = plat::OpenInputDesktop(0, 0, plat::DESKTOP_READOBJECTS)) {
    input_name = NameOf(input);
    plat::CloseDesktop(input);
  }
  const std::string thread_name = NameOf(plat::GetThreadDesktop(plat::GetCurrentThreadId()));
  // Restores the original station only when this call switched it.
  if (switched) plat::SetProcessWindowStation(saved);
  // True only when the input desktop is "Default", the one every thread has; a locked
  // workstation's "Winlogon" gives false.
  return input_name == thread_name;
}

TEST(WindowStationTest, TheProcessLivesInAStationOfItsLogonSessionWithoutAnInputDesktop) {
  const std::string station = NameOf(plat::GetProcessWindowStation());
  EXPECT_EQ(station, ExpectedStationName(::geteuid()));
  EXPECT_EQ(NameOf(plat::GetThreadDesktop(plat::GetCurrentThreadId())), "Default");
  // Preset to ones, so the check shows the call cleared WSF_VISIBLE.
  plat::USEROBJECTFLAGS flags{1, 1, 1};
  plat::DWORD needed = 0;
  ASSERT_TRUE(plat::GetUserObjectInformationA(plat::GetProcessWindowStation(), plat::UOI_FLAGS,
                                              &flags, sizeof flags, &needed));
  EXPECT_EQ(flags.dwFlags & plat::WSF_VISIBLE, 0u);
  // The process's own station is never WinSta0, so it has no input desktop.
  EXPECT_EQ(plat::OpenInputDesktop(0, 0, plat::DESKTOP_READOBJECTS), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(IsInputDesktopActive());
  {
    // A thread acting as another user stays in its process's station.
    plat::ThreadTokenOverride as_nobody(plat::testing::kNobody);
    // Impersonation changes the token, not the station: the name stays the process's.
    EXPECT_EQ(NameOf(plat::GetProcessWindowStation()), station);
  }

  // Another user's process has the station of its own logon session, and no input desktop either.
  plat::testing::ChildProcess nobody([](const plat::testing::ChildChannel&) {
    // Exit codes tell which step failed: 10 when becoming the other user fails, 11 for a wrong
    // station name, 12 when an input desktop is found; 0 passes.
    if (!plat::testing::BecomeUser()) return 10;
    if (NameOf(plat::GetProcessWindowStation()) != ExpectedStationName(plat::testing::kNobody)) {
      return 11;
    }
    return IsInputDesktopActive() ? 12 : 0;
  });
  ASSERT_TRUE(nobody.started());
  EXPECT_EQ(nobody.Wait(), 0);
}

TEST(WindowStationTest, TheWorkstationStateGivesTheInputDesktop) {
  plat::testing::TempMachineRoot root;
  const struct {
    const char* conf;
    const char* input;  // null: none opens
    bool active;
  } cases[] = {
      {"", nullptr, false},
      {"workstation = active\n", "Default", true},
      {"workstation = locked\n", "Winlogon", false},
  };
  // The process's own station name, checked after each case to show the look switched back.
  const std::string own = NameOf(plat::GetProcessWindowStation());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    // Each case replaces machine.conf. The empty one sets no workstation state, and the test
    // expects no console user then.
    root.WriteMachineConf(c.conf);
    EXPECT_EQ(IsInputDesktopActive(), c.active);
    // The look leaves the process in its own station, which has no input desktop.
    EXPECT_EQ(NameOf(plat::GetProcessWindowStation()), own);
    EXPECT_EQ(plat::OpenInputDesktop(0, 0, plat::DESKTOP_READOBJECTS), nullptr);

    // Lowercase, since station names match without regard to case. With no console user WinSta0
    // does not exist, so the open fails with ERROR_FILE_NOT_FOUND.
    plat::HWINSTA interactive = plat::OpenWindowStationA("winsta0", 0, plat::WINSTA_ENUMDESKTOPS);
    if (!c.input) {
      EXPECT_EQ(interactive, nullptr);
      EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
      continue;
    }
    ASSERT_NE(interactive, nullptr);
    EXPECT_EQ(NameOf(interactive), "WinSta0");
    plat::USEROBJECTFLAGS flags{};
    plat::DWORD needed = 0;
    ASSERT_TRUE(plat::GetUserObjectInformationA(interactive, plat::UOI_FLAGS, &flags, sizeof flags,
                                                &needed));
    // WinSta0 alone is marked visible.
    EXPECT_EQ(flags.dwFlags & plat::WSF_VISIBLE, plat::WSF_VISIBLE);
    const plat::HWINSTA saved = plat::GetProcessWindowStation();
    // The process takes the station and its handle is closed at once; the name check that follows
    // shows the switch outlives the handle.
    ASSERT_TRUE(plat::SetProcessWindowStation(interactive));
    EXPECT_TRUE(plat::CloseWindowStation(interactive));
    EXPECT_EQ(NameOf(plat::GetProcessWindowStation()), "WinSta0");
    // From WinSta0 the input desktop opens, and its name follows the state: "Default" while
    // active, "Winlogon" while locked.
    plat::HDESK input = plat::OpenInputDesktop(0, 0, plat::DESKTOP_READOBJECTS);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(NameOf(input), c.input);
    EXPECT_TRUE(plat::CloseDesktop(input));
    // Returns to the own station through the saved pseudo handle.
    EXPECT_TRUE(plat::SetProcessWindowStation(saved));
    EXPECT_EQ(NameOf(plat::GetProcessWindowStation()), own);

    // A user who is neither an administrator nor at the console may not open it.
    {
      plat::ThreadTokenOverride as_nobody(plat::testing::kNobody);
      // Checked only when kNobody is not an administrator, since an administrator may open
      // WinSta0.
      if (!plat::IsAdministrator(plat::testing::kNobody)) {
        EXPECT_EQ(plat::OpenWindowStationA("WinSta0", 0, plat::WINSTA_ENUMDESKTOPS), nullptr);
        EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
      }
    }
    // Appends an active console session entry. The test then expects the impersonated kNobody to
    // open WinSta0, which the header allows the console session's user.
    root.WriteMachineConf(std::string(c.conf) + "sessions = 1:active:65534\n");
    // This override lasts to the end of the loop body, so it ends before the next case writes its
    // configuration.
    plat::ThreadTokenOverride as_nobody(plat::testing::kNobody);
    interactive = plat::OpenWindowStationA("WinSta0", 0, plat::WINSTA_ENUMDESKTOPS);
    EXPECT_NE(interactive, nullptr);
    plat::CloseWindowStation(interactive);
  }
}

TEST(WindowStationTest, OnlyTheOwnStationAndItsDesktopOpen) {
  std::string lower = NameOf(plat::GetProcessWindowStation());
  // Lowercases the own station's name to show that the open ignores letter case.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  plat::HWINSTA station = plat::OpenWindowStationA(lower.c_str(), 0, plat::WINSTA_ALL_ACCESS);
  ASSERT_NE(station, nullptr);
  EXPECT_EQ(NameOf(station), NameOf(plat::GetProcessWindowStation()));
  // Setting the process's own station through a real handle succeeds.
  EXPECT_TRUE(plat::SetProcessWindowStation(station));
  plat::HDESK desktop = plat::OpenDesktopA("default", 0, 0, plat::DESKTOP_ALL_ACCESS);
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(NameOf(desktop), "Default");

  struct Case {
    const char* what;
    plat::HANDLE handle;
    plat::DWORD error;  // of the matching close; 0: closes
  };
  // Closing checks the kind of each handle and refuses the pseudo handles.
  EXPECT_FALSE(plat::CloseDesktop(station));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(plat::CloseWindowStation(desktop));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
  // Both pseudo handles are refused with ERROR_BUSY rather than closed.
  EXPECT_FALSE(plat::CloseWindowStation(plat::GetProcessWindowStation()));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_BUSY);
  EXPECT_FALSE(plat::CloseDesktop(plat::GetThreadDesktop(plat::GetCurrentThreadId())));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_BUSY);
  // Each real handle closes once. A second close of the desktop, and SetProcessWindowStation with
  // the closed station handle, fail with ERROR_INVALID_HANDLE.
  EXPECT_TRUE(plat::CloseWindowStation(station));
  EXPECT_TRUE(plat::CloseDesktop(desktop));
  EXPECT_FALSE(plat::CloseDesktop(desktop));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(plat::SetProcessWindowStation(station));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);

  const struct {
    const char* name;
    bool station;
    plat::DWORD error;
  } refused[] = {
      {"WinSta0", true, plat::ERROR_FILE_NOT_FOUND},
      {nullptr, true, plat::ERROR_INVALID_PARAMETER},
      {"Winlogon", false, plat::ERROR_FILE_NOT_FOUND},
      {nullptr, false, plat::ERROR_INVALID_PARAMETER},
  };
  // The test expects WinSta0 not to exist here, and Winlogon is no desktop of the own station;
  // null names are refused as invalid parameters.
  for (const auto& c : refused) {
    const plat::HANDLE opened =
        c.station ? plat::OpenWindowStationA(c.name, 0, 0) : plat::OpenDesktopA(c.name, 0, 0, 0);
    EXPECT_EQ(opened, nullptr) << (c.name ? c.name : "null");
    EXPECT_EQ(plat::GetLastError(), c.error) << (c.name ? c.name : "null");
  }
}

TEST(WindowStationTest, EveryThreadOfTheProcessHasTheDesktopAndNoOtherIdDoes) {
  plat::DWORD other_thread = 0;
  plat::HDESK other_desktop = nullptr;
  std::thread thread([&] {
    // Records the other thread's id and desktop from inside that thread.
    other_thread = plat::GetCurrentThreadId();
    other_desktop = plat::GetThreadDesktop(other_thread);
  });
  thread.join();
  EXPECT_NE(other_thread, plat::GetCurrentThreadId());
  // Every thread of the process gets the same pseudo handle for "Default".
  EXPECT_EQ(other_desktop, plat::GetThreadDesktop(plat::GetCurrentThreadId()));
  // The thread has ended, and a process's id is no thread of this one.
  for (const plat::DWORD id : {other_thread, plat::DWORD{1}, plat::DWORD{0}}) {
    // After the join, each id must be refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(plat::GetThreadDesktop(id), nullptr) << id;
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  }
  // Three bytes cannot hold "Default" and its NUL; needed reports 8, the size with the NUL.
  char small[3];
  plat::DWORD needed = 0;
  EXPECT_FALSE(plat::GetUserObjectInformationA(plat::GetThreadDesktop(plat::GetCurrentThreadId()),
                                               plat::UOI_NAME, small, sizeof small, &needed));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof "Default");
  // Index 3 is neither UOI_FLAGS nor UOI_NAME.
  EXPECT_FALSE(plat::GetUserObjectInformationA(plat::GetProcessWindowStation(), 3, small,
                                               sizeof small, &needed));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  // A thread handle is neither a station nor a desktop.
  EXPECT_FALSE(plat::GetUserObjectInformationA(plat::GetCurrentThread(), plat::UOI_NAME, small,
                                               sizeof small, &needed));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
}

// The SID of a user as the layer gives it in a token.
std::vector<std::uint8_t> SidOfUser(unsigned uid) {
  // Impersonates the user, so the thread token's TokenUser SID is the layer's SID for that uid.
  // The SID is copied out, cut to GetLengthSid bytes from the 1024-byte buffer, so it outlives the
  // token, which is closed first.
  plat::ThreadTokenOverride as_user(uid);
  plat::HANDLE token = nullptr;
  EXPECT_TRUE(plat::OpenThreadToken(plat::GetCurrentThread(), plat::TOKEN_QUERY, 1, &token));
  std::vector<std::uint8_t> buffer(1024);
  plat::DWORD length = 0;
  EXPECT_TRUE(plat::GetTokenInformation(token, plat::TokenUser, buffer.data(),
                                        static_cast<plat::DWORD>(buffer.size()), &length));
  plat::CloseHandle(token);
  const auto* user = reinterpret_cast<const plat::TOKEN_USER*>(buffer.data());
  const auto* sid = static_cast<const std::uint8_t*>(user->User.Sid);
  return std::vector<std::uint8_t>(sid, sid + plat::GetLengthSid(user->User.Sid));
}

TEST(WindowStationTest, GrantingAUserAccessChangesNothing) {
  std::vector<std::uint8_t> sid = SidOfUser(plat::testing::kNobody);
  // A SID is 8 bytes of header plus 4 per sub-authority, so kNobody's has five.
  ASSERT_EQ(sid.size(), 8u + 4 * 5);
  for (plat::HANDLE object :
       {plat::GetProcessWindowStation(), plat::GetThreadDesktop(plat::GetCurrentThreadId())}) {
    plat::SECURITY_INFORMATION requested = plat::DACL_SECURITY_INFORMATION;
    plat::DWORD needed = 0;
    // A first call without a buffer learns the size through needed and fails with
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_FALSE(plat::GetUserObjectSecurity(object, &requested, nullptr, 0, &needed));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    std::vector<std::uint8_t> buffer(needed);
    ASSERT_TRUE(plat::GetUserObjectSecurity(object, &requested, buffer.data(), needed, &needed));
    auto* descriptor = reinterpret_cast<plat::SECURITY_DESCRIPTOR*>(buffer.data());
    // Outputs are preset to the opposite values, so each check shows the call wrote them.
    plat::BOOL present = 0, defaulted = 1;
    plat::ACL* dacl = reinterpret_cast<plat::ACL*>(1);
    ASSERT_TRUE(plat::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(dacl, nullptr);  // nothing restricts the object
    EXPECT_FALSE(defaulted);
    // A DACL granting the user, as the start of a process as another user builds one.
    const plat::DWORD room = sizeof(plat::ACL) + 2 * (static_cast<plat::DWORD>(sid.size()) + 8);
    // Room for two access-allowed entries, each its SID's length plus 8 bytes: with the 28-byte
    // SID, sizeof(ACL) + 72.
    std::vector<std::uint8_t> acl_bytes(room);
    auto* acl = reinterpret_cast<plat::ACL*>(acl_bytes.data());
    ASSERT_TRUE(plat::InitializeAcl(acl, room, plat::ACL_REVISION));
    // The masks' low parts are WINSTA_ALL_ACCESS and DESKTOP_ALL_ACCESS; both entries go into the
    // one list applied to each object.
    ASSERT_TRUE(plat::AddAccessAllowedAce(acl, plat::ACL_REVISION, 0xF037F, sid.data()));
    ASSERT_TRUE(plat::AddAccessAllowedAceEx(acl, plat::ACL_REVISION, 0x0B, 0xF01FF, sid.data()));
    // Succeeds on both objects, yet the DACL read back afterwards is still null.
    EXPECT_EQ(plat::SetSecurityInfo(object, plat::SE_WINDOW_OBJECT, plat::DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, acl, nullptr),
              plat::ERROR_SUCCESS);
    std::vector<std::uint8_t> after(needed);
    ASSERT_TRUE(plat::GetUserObjectSecurity(object, &requested, after.data(), needed, &needed));
    ASSERT_TRUE(plat::GetSecurityDescriptorDacl(
        reinterpret_cast<plat::SECURITY_DESCRIPTOR*>(after.data()), &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(dacl, nullptr);
  }
  // A request for anything but the DACL, here 1, is refused.
  plat::SECURITY_INFORMATION owner = 1;
  plat::DWORD needed = 0;
  EXPECT_FALSE(
      plat::GetUserObjectSecurity(plat::GetProcessWindowStation(), &owner, nullptr, 0, &needed));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  // A thread handle is no station or desktop.
  EXPECT_EQ(
      plat::SetSecurityInfo(plat::GetCurrentThread(), plat::SE_WINDOW_OBJECT,
                            plat::DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr),
      plat::ERROR_INVALID_HANDLE);
  // A station handle passed as a kernel object is refused.
  EXPECT_EQ(
      plat::SetSecurityInfo(plat::GetProcessWindowStation(), plat::SE_KERNEL_OBJECT,
                            plat::DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr),
      plat::ERROR_INVALID_PARAMETER);
}

TEST(AccessListTest, EntriesAreAddedCopiedAndReadBackInOrder) {
  std::vector<std::uint8_t> nobody = SidOfUser(plat::testing::kNobody);
  std::vector<std::uint8_t> root = SidOfUser(0);
  ASSERT_EQ(root.size(), 12u);  // S-1-5-18
  // Room for three entries exactly: each is its SID's length plus 8 bytes.
  const plat::DWORD room = sizeof(plat::ACL) + 2 * (static_cast<plat::DWORD>(nobody.size()) + 8) +
                           static_cast<plat::DWORD>(root.size()) + 8;
  // With kNobody's 28-byte SID and root's 12-byte one, this is sizeof(ACL) + 2 * 36 + 20, exactly
  // three entries, as the zero bytes free confirms later.
  std::vector<std::uint8_t> bytes(room);
  auto* acl = reinterpret_cast<plat::ACL*>(bytes.data());
  ASSERT_TRUE(plat::InitializeAcl(acl, room, plat::ACL_REVISION));
  plat::ACL_SIZE_INFORMATION size{};
  // An empty list uses only its header and leaves the rest free.
  ASSERT_TRUE(plat::GetAclInformation(acl, &size, sizeof size, plat::AclSizeInformation));
  EXPECT_EQ(size.AceCount, 0u);
  EXPECT_EQ(size.AclBytesInUse, sizeof(plat::ACL));
  EXPECT_EQ(size.AclBytesFree, room - sizeof(plat::ACL));

  ASSERT_TRUE(plat::AddAccessAllowedAce(acl, plat::ACL_REVISION, 0x1, nobody.data()));
  ASSERT_TRUE(plat::AddAccessAllowedAceEx(acl, plat::ACL_REVISION, plat::INHERIT_ONLY_ACE, 0x2,
                                          nobody.data()));
  // Copy the root entry of another list to the front.
  std::vector<std::uint8_t> other_bytes(64);
  auto* other = reinterpret_cast<plat::ACL*>(other_bytes.data());
  ASSERT_TRUE(plat::InitializeAcl(other, 64, plat::ACL_REVISION));
  ASSERT_TRUE(plat::AddAccessAllowedAce(other, plat::ACL_REVISION, 0x4, root.data()));
  void* root_entry = nullptr;
  ASSERT_TRUE(plat::GetAce(other, 0, &root_entry));
  // AddAce at index 0 inserts the copied entry in front. The read-back order is therefore root,
  // then the two kNobody entries in the order added.
  ASSERT_TRUE(plat::AddAce(acl, plat::ACL_REVISION, 0, root_entry,
                           static_cast<const plat::ACE_HEADER*>(root_entry)->AceSize));

  ASSERT_TRUE(plat::GetAclInformation(acl, &size, sizeof size, plat::AclSizeInformation));
  EXPECT_EQ(size.AceCount, 3u);
  EXPECT_EQ(size.AclBytesFree, 0u);
  const struct {
    plat::DWORD mask;
    std::uint8_t flags;
    const std::vector<std::uint8_t>* sid;
  } expected[] = {{0x4, 0, &root}, {0x1, 0, &nobody}, {0x2, plat::INHERIT_ONLY_ACE, &nobody}};
  for (plat::DWORD i = 0; i < 3; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(plat::GetAce(acl, i, &entry));
    const auto* ace = static_cast<const plat::ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(ace->Header.AceType, plat::ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags, expected[i].flags) << i;
    // Each entry's size is its SID's length plus 8 bytes.
    EXPECT_EQ(ace->Header.AceSize, expected[i].sid->size() + 8) << i;
    EXPECT_EQ(ace->Mask, expected[i].mask) << i;
    EXPECT_EQ(std::memcmp(&ace->SidStart, expected[i].sid->data(), expected[i].sid->size()), 0);
    EXPECT_TRUE(plat::EqualSid(const_cast<plat::DWORD*>(&ace->SidStart),
                               const_cast<std::uint8_t*>(expected[i].sid->data())));
  }
  void* past = nullptr;
  // Index 3 is one past the last entry.
  EXPECT_FALSE(plat::GetAce(acl, 3, &past));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  // Full: one more entry does not fit, and the list stays as it was.
  EXPECT_FALSE(plat::AddAccessAllowedAce(acl, plat::ACL_REVISION, 0x8, root.data()));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALLOTTED_SPACE_EXCEEDED);
  ASSERT_TRUE(plat::GetAclInformation(acl, &size, sizeof size, plat::AclSizeInformation));
  EXPECT_EQ(size.AceCount, 3u);
}

TEST(AccessListTest, BrokenListsAndArgumentsAreRefused) {
  std::vector<std::uint8_t> sid = SidOfUser(0);
  std::vector<std::uint8_t> bytes(64);
  auto* acl = reinterpret_cast<plat::ACL*>(bytes.data());
  // A size of 4 is refused, and so is revision 3.
  EXPECT_FALSE(plat::InitializeAcl(acl, 4, plat::ACL_REVISION));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(plat::InitializeAcl(acl, 64, 3));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(plat::InitializeAcl(acl, 64, plat::ACL_REVISION));
  const std::uint8_t not_a_sid[8] = {7, 0, 0, 0, 0, 0, 0, 0};
  // These bytes are not a valid SID; GetLengthSid also gives 0 for them at the end.
  EXPECT_FALSE(
      plat::AddAccessAllowedAce(acl, plat::ACL_REVISION, 1, const_cast<std::uint8_t*>(not_a_sid)));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_SID);
  // Entry flags 0x10 are refused.
  EXPECT_FALSE(plat::AddAccessAllowedAceEx(acl, plat::ACL_REVISION, 0x10, 1, sid.data()));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  // An entry list that is not whole entries.
  const std::uint8_t half[4] = {0, 0, 16, 0};
  // The header's size field claims 16 bytes, but only 4 are given.
  EXPECT_FALSE(plat::AddAce(acl, plat::ACL_REVISION, 0, const_cast<std::uint8_t*>(half), 4));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  // A list whose count claims entries it does not hold.
  ASSERT_TRUE(plat::AddAccessAllowedAce(acl, plat::ACL_REVISION, 1, sid.data()));
  // The count is forced past the one entry held, so reading the list must fail with
  // ERROR_INVALID_ACL.
  acl->AceCount = 9;
  plat::ACL_SIZE_INFORMATION size{};
  EXPECT_FALSE(plat::GetAclInformation(acl, &size, sizeof size, plat::AclSizeInformation));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_ACL);
  void* entry = nullptr;
  EXPECT_FALSE(plat::GetAce(acl, 0, &entry));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_ACL);
  EXPECT_EQ(plat::GetLengthSid(const_cast<std::uint8_t*>(not_a_sid)), 0u);
}

TEST(CursorTest, SystemCursorsLoadAndEachThreadSetsItsOwn) {
  const plat::HCURSOR starting = plat::LoadCursorA(nullptr, plat::IDC_APPSTARTING);
  const plat::HCURSOR arrow = plat::LoadCursorA(nullptr, plat::IDC_ARROW);
  ASSERT_NE(starting, nullptr);
  ASSERT_NE(arrow, nullptr);
  EXPECT_NE(starting, arrow);
  // A system cursor is the same handle on every load.
  EXPECT_EQ(plat::LoadCursorA(nullptr, plat::IDC_APPSTARTING), starting);
  // A number that is none of the system cursors is refused.
  EXPECT_EQ(plat::LoadCursorA(nullptr, reinterpret_cast<const char*>(std::uintptr_t{1})), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_RESOURCE_DATA_NOT_FOUND);
  // A name string with a null module gives no cursor either.
  EXPECT_EQ(plat::LoadCursorA(nullptr, "hyperlnk"), nullptr);

  // The thread's cursor before the test, restored at the end.
  const plat::HCURSOR before = plat::SetCursor(starting);
  EXPECT_EQ(plat::SetCursor(arrow), starting);
  plat::HCURSOR other_thread_first = arrow;
  // A fresh thread's first SetCursor returns null, since each thread keeps its own cursor and
  // starts with none.
  std::thread thread([&] { other_thread_first = plat::SetCursor(starting); });
  thread.join();
  EXPECT_EQ(other_thread_first, nullptr);
  EXPECT_EQ(plat::SetCursor(before), arrow);
}

}  // namespace

// The reboot tool's log lines and prompt texts: message ids of the tool's catalogue set and their
// default texts (severity "e" unless the prefix says otherwise).
#pragma once

#include <cstdint>

namespace reboot_messages {

struct MessageT {
  std::uint32_t id;
  const char* text;
};

// Log lines.
inline constexpr MessageT kStars{
    0xE19E00DD, "\1\1e\1\n************************************************************"};
inline constexpr MessageT kInitiated{0xE19E00C8, "\1\1e\1Reboot.exe process initiated"};
inline constexpr MessageT kProgramPath{0xE19E00DE, "\1\1e\1Program path is \u201c%1$s\u201d"};
inline constexpr MessageT kProgramVersion{0xE19E00DF,
                                          "\1\1i\1Program version is \u201c%1$s %2$s\u201d"};
inline constexpr MessageT kBuildNumber{0xE19E00E0,
                                       "\1\1e\1Program build number is \u201c%1$s\u201d"};
inline constexpr MessageT kArguments{0xE19E00E1, "\1\1e\1Program arguments are \u201c%1$s\u201d"};
inline constexpr MessageT kUser{0xE19E00E2, "\1\1e\1Program user is \u201c%1$s\u201d"};
inline constexpr MessageT kSyntaxError{0xE19E00D6,
                                       "\1\1e\1Syntax error in reboot.exe command line"};
inline constexpr MessageT kDisplayState{0xE19E00D9, "\1\1e\1Current display state: %1$s"};
inline constexpr MessageT kLockedDecision{
    0xE19E00DA,
    "\1\1e\1The display is currently locked.  The AllowRebootIfLocked=%1$s option will cause a "
    "%2$s by default."};
inline constexpr MessageT kUnlockedDecision{
    0xE19E00DB,
    "\1\1e\1The display is currently unlocked (or inactive).  The RebootIfRequired=%1$s option "
    "will cause a %2$s by default."};
inline constexpr MessageT kForcingQuiet{
    0xE19E00DC, "\1\1e\1The display is currently inactive.  Forcing quiet mode."};
inline constexpr MessageT kQuietMode{0xE19E00C9, "\1\1e\1Running with Quiet mode set to %1$s"};
inline constexpr MessageT kExecutingPreCommand{0xE19E00CA,
                                               "\1\1e\1Executing pre reboot command %1$s"};
inline constexpr MessageT kPreCommandDone{
    0xE19E00CB, "\1\1e\1Pre reboot command completed with exit code %1$u"};
inline constexpr MessageT kContinueSetting{
    0xE19E00CC, "\1\1e\1Preference \"RebootContinueAfterCmdFailure\" currently set to %1$s"};
inline constexpr MessageT kNoPreCommand{0xE19E00CD, "\1\1e\1No pre reboot command found"};
inline constexpr MessageT kRebootNow{
    0xE19E00CF, "\1\1e\1Reboot must now be performed, requesting reboot from the OS"};
inline constexpr MessageT kNoPostCommand{0xE19E00CE, "\1\1e\1No post reboot command found"};
inline constexpr MessageT kPostCommand{
    0xE19E00D3,
    "\1\1e\1Post reboot command %1$s found. Requested using Parcel Steward RunOnce key"};
inline constexpr MessageT kRequestSucceeded{0xE19E00D0, "\1\1e\1Reboot request succeeded"};
inline constexpr MessageT kRequestFailed{0xE19E00D1, "\1\1e\1Reboot request failed"};
inline constexpr MessageT kComplete{0xE19E00D2, "\1\1e\1Reboot.exe processing complete"};
inline constexpr MessageT kManualReboot{0xE19E00D5,
                                        "\1\1e\1Manual reboot by user caught by reboot.exe"};
inline constexpr MessageT kCancelled{0xE19E00D4, "\1\1e\1Reboot cancelled by user"};

}  // namespace reboot_messages

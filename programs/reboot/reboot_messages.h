// The reboot tool's log lines and prompt texts: message ids of the tool's catalogue set and their
// default texts (severity "e" unless the prefix says otherwise).
#pragma once

#include <cstdint>

namespace reboot_messages {

// Pairs a catalogue id with its default text. The text points at a string literal, so each
// constant below is a compile-time aggregate that needs no construction at start-up and, being
// inline, has one definition across every file that includes this header.
struct MessageT {
  std::uint32_t id;
  const char* text;
};

// Log lines.
inline constexpr MessageT kStars{
    0xE19E00DD, "\1\1e\1\n************************************************************"};
inline constexpr MessageT kInitiated{0xE19E00C8, "\1\1e\1Reboot.exe process initiated"};
// The texts use positional conversions such as %1$s, so a translated text may reorder its
// arguments while callers keep passing them in the same order.
inline constexpr MessageT kProgramPath{0xE19E00DE, "\1\1e\1Program path is \u201c%1$s\u201d"};
// Takes two arguments, and it is the only text in this header whose prefix carries i rather than
// e.
inline constexpr MessageT kProgramVersion{0xE19E00DF,
                                          "\1\1i\1Program version is \u201c%1$s %2$s\u201d"};
inline constexpr MessageT kBuildNumber{0xE19E00E0,
                                       "\1\1e\1Program build number is \u201c%1$s\u201d"};
inline constexpr MessageT kArguments{0xE19E00E1, "\1\1e\1Program arguments are \u201c%1$s\u201d"};
inline constexpr MessageT kUser{0xE19E00E2, "\1\1e\1Program user is \u201c%1$s\u201d"};
inline constexpr MessageT kSyntaxError{0xE19E00D6,
                                       "\1\1e\1Syntax error in reboot.exe command line"};
inline constexpr MessageT kDisplayState{0xE19E00D9, "\1\1e\1Current display state: %1$s"};
// %1$s receives the AllowRebootIfLocked value and %2$s the word that completes "will cause a".
// kUnlockedDecision below follows the same pattern with RebootIfRequired.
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
// %1$u is an unsigned conversion, so the exit code is expected as an unsigned int argument.
inline constexpr MessageT kPreCommandDone{
    0xE19E00CB, "\1\1e\1Pre reboot command completed with exit code %1$u"};
inline constexpr MessageT kContinueSetting{
    0xE19E00CC, "\1\1e\1Preference \"RebootContinueAfterCmdFailure\" currently set to %1$s"};
inline constexpr MessageT kNoPreCommand{0xE19E00CD, "\1\1e\1No pre reboot command found"};
// Ids do not follow declaration order: this one is 0xE19E00CF, while kNoPostCommand below is
// 0xE19E00CE. A table built from these by position would not be sorted by id.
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

// The prompt's texts.
inline constexpr MessageT kTitle{0xE19E0001, "\1\1e\1Parcel Steward"};
inline constexpr MessageT kDefaultMessage{
    0xE19E0002,
    "\1\1e\1In accordance with corporate policy, Parcel Steward has updated your software. To "
    "complete the process, your computer needs to be rebooted."};
inline constexpr MessageT kRebootLabel{0xE19E0011, "\1\1e\1Reboot"};
inline constexpr MessageT kCancelLabel{0xE19E0012, "\1\1e\1Cancel"};
inline constexpr MessageT kPostponeText{
    0xE19E0013,
    "\1\1e\1Before rebooting, make sure all your work is saved, and close applications. You may "
    "click the Postpone button if you do not want to reboot immediately."};
inline constexpr MessageT kWaitingText{
    0xE19E0014,
    "\1\1e\1Parcel Steward is now waiting for final cleanup operations to complete. A reboot will "
    "occur shortly."};
inline constexpr MessageT kConditionalWaitingText{
    0xE19E0015,
    "\1\1e\1Parcel Steward is now waiting for final cleanup operations to complete. A reboot will "
    "occur shortly, if these final cleanup operations complete successfully."};
inline constexpr MessageT kErrorText{
    0xE19E0016,
    "\1\1e\1An error has occurred while processing final reboot operations. This reboot has been "
    "cancelled. Please contact your System Administrator."};
inline constexpr MessageT kPostponeLabel{0xE19E0017, "\1\1e\1Postpone"};
inline constexpr MessageT kOkLabel{0xE19E0018, "\1\1e\1OK"};
inline constexpr MessageT kShutdownLabel{0xE19E001A, "\1\1e\1Shutdown"};
inline constexpr MessageT kRebootButtonName{0xE19E001B, "\1\1e\1Reboot button"};
inline constexpr MessageT kRebootOrShutdownButtonName{0xE19E001C,
                                                      "\1\1e\1Reboot or Shutdown button"};

// The countdown texts of the three styles: A (default yes and forced), B (default yes), C (not
// default yes); each with no countdown, one second, seconds, minutes and hours.
#define REBOOT_FORCED_START "\1\1e\1Make sure all your work is saved, and close all applications. "
// These macros are joined to their suffixes by adjacent-literal concatenation, so only the macro
// carries the prefix. They are undefined after the tables so the short names do not reach files
// that include this header.
#define REBOOT_DEFER_START                                                                      \
  "\1\1e\1To defer rebooting, click the Cancel button. Otherwise make sure all work is saved, " \
  "and close applications. "
// Ends with %2$s, and the suffixes then add %1$ld. Texts built from it therefore take the count as
// the first argument and the button name as the second, even though the button comes first in the
// sentence.
#define REBOOT_WAIT_START                                                                       \
  "\1\1e\1Before rebooting, make sure all your work is saved, and close applications. You may " \
  "click the %2$s within the next "
// The five variants of one style. The member order matches the initialiser order in each table
// below, so reordering members would silently swap texts between slots.
struct CountdownTextsT {
  MessageT no_countdown, second, seconds, minutes, hours;
};
// Every style-A text starts with the forced prefix. no_countdown takes a string as %1$s, while the
// other four take the count as a long through %1$ld.
inline constexpr CountdownTextsT kCountdownA{
    {0xE19E000C, REBOOT_FORCED_START "When you are ready, click the %1$s."},
    {0xE19E000D, REBOOT_FORCED_START "Your computer will reboot automatically in %1$ld second."},
    {0xE19E000E, REBOOT_FORCED_START "Your computer will reboot automatically in %1$ld seconds."},
    {0xE19E000F, REBOOT_FORCED_START "Your computer will reboot automatically in %1$ld minutes."},
    {0xE19E0010, REBOOT_FORCED_START "Your computer will reboot automatically in %1$ld hours."}};
inline constexpr CountdownTextsT kCountdownB{
    {0xE19E0003, REBOOT_DEFER_START "When you are ready, click the %1$s."},
    {0xE19E0004, REBOOT_DEFER_START "Your computer will reboot automatically in %1$ld second."},
    {0xE19E0005, REBOOT_DEFER_START "Your computer will reboot automatically in %1$ld seconds."},
    {0xE19E0006, REBOOT_DEFER_START "Your computer will reboot automatically in %1$ld minutes."},
    {0xE19E0007, REBOOT_DEFER_START "Your computer will reboot automatically in %1$ld hours."}};
// In style C only no_countdown uses the defer start. The other four use the wait start and so need
// the extra %2$s argument. Its minutes entry carries 0xE19E0019, outside the run 0xE19E0008 to
// 0xE19E000B used by its neighbours.
inline constexpr CountdownTextsT kCountdownC{
    {0xE19E0008, REBOOT_DEFER_START "When you are ready, click the %1$s."},
    {0xE19E0009, REBOOT_WAIT_START "%1$ld second, or wait till the next system reboot."},
    {0xE19E000A, REBOOT_WAIT_START "%1$ld seconds, or wait till the next system reboot."},
    {0xE19E0019, REBOOT_WAIT_START "%1$ld minutes, or wait till the next system reboot."},
    {0xE19E000B, REBOOT_WAIT_START "%1$ld hours, or wait till the next system reboot."}};
#undef REBOOT_FORCED_START
#undef REBOOT_DEFER_START
#undef REBOOT_WAIT_START

}  // namespace reboot_messages

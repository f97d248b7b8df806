// One control of a child dialog or of the button window: its window, command id, mnemonic
// accelerator and placement/keyboard flags; and the helpers both keep their lists with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui.h"

// Placement kinds (the low 16 bits of the flags).
inline constexpr std::uint32_t kPlaceContent = 1;
inline constexpr std::uint32_t kPlaceBottomLeft = 2;
inline constexpr std::uint32_t kPlaceBottomRight = 4;
inline constexpr std::uint32_t kPlaceTopRight = 8;
// Keyboard roles and content placement.
inline constexpr std::uint32_t kControlTakesFocus = 0x10000;
inline constexpr std::uint32_t kControlSkipFirstFocus = 0x20000;
inline constexpr std::uint32_t kControlEnterActivates = 0x40000;
inline constexpr std::uint32_t kControlDefault = 0x80000;
inline constexpr std::uint32_t kControlDialogContent = 0x100000;
inline constexpr std::uint32_t kControlBeside = 0x200000;
inline constexpr std::uint32_t kControlRightAligned = 0x400000;
inline constexpr std::uint32_t kControlKeepsPosition = 0x800000;

// The commands of the keyboard tables.
inline constexpr std::uint16_t kCommandNextControl = 9886;
inline constexpr std::uint16_t kCommandPreviousControl = 9887;
inline constexpr std::uint16_t kCommandEnter = 9888;
inline constexpr std::uint16_t kCommandRight = 9890;
inline constexpr std::uint16_t kCommandLeft = 9891;
inline constexpr std::uint16_t kCommandHelp = 9;

struct ngw_ControlEntry {
  plat::HWND window = nullptr;
  std::uint32_t id = 0;
  plat::ACCEL accelerator{};  // key 0: no mnemonic
  std::uint32_t flags = 0;

  std::uint32_t kind() const { return flags & 0xFFFF; }
  bool TakesFocus() const { return (flags & kControlTakesFocus) != 0; }
};

// Inserts the entry before the first one of a greater placement kind; returns its index.
std::size_t InsertControlEntry(std::vector<ngw_ControlEntry>* controls,
                               const ngw_ControlEntry& entry);

// The mnemonic of a label: the character after the first '&' that is not followed by another
// '&'; 0 when there is none.
char MnemonicOf(const char* label);

// The Tab, Shift+Tab and Enter entries every keyboard table starts with.
void AddNavigationAccelerators(std::vector<plat::ACCEL>* table);
// For each control whose mnemonic is a letter or digit, two entries (upper and lower case) with
// its accelerator flags whose command is the id of the first control from that one on that takes
// the focus (0 when none); F1 for a control with the help id, right after that control's entries
// or, with help_last, after all of them.
void AddMnemonicAccelerators(const std::vector<ngw_ControlEntry>& controls, bool help_last,
                             std::vector<plat::ACCEL>* table);

// The control of the window, or -1.
int FindControlOfWindow(const std::vector<ngw_ControlEntry>& controls, plat::HWND window);

/*
 * Keeps a control list ordered by placement kind, reads mnemonics from labels and builds the
 * keyboard table from that list. Navigation entries come first, then mnemonic and help entries in
 * list order, whose commands name the control that receives the focus.
 */
#include "agent/ui/control_entry.h"

#include <cctype>

std::size_t InsertControlEntry(std::vector<ngw_ControlEntry>* controls,
                               const ngw_ControlEntry& entry) {
  std::size_t at = 0;
  while (at < controls->size() && (*controls)[at].kind() <= entry.kind()) ++at;
  controls->insert(controls->begin() + static_cast<std::ptrdiff_t>(at), entry);
  return at;
}

char MnemonicOf(const char* label) {
  if (label == nullptr) return 0;
  for (const char* p = label; *p != '\0'; ++p) {
    if (*p != '&') continue;
    // "&&" is a literal ampersand and is skipped whole, so in "A&&B&C" the mnemonic is 'C'.
    if (p[1] == '&') {
      ++p;
      continue;
    }
    // A lone '&' at the end returns the terminator, that is 0.
    return p[1];
  }
  return 0;
}

void AddNavigationAccelerators(std::vector<plat::ACCEL>* table) {
  table->push_back({plat::FVIRTKEY, static_cast<plat::WORD>(plat::VK_TAB), kCommandNextControl});
  table->push_back({plat::FVIRTKEY | plat::FSHIFT, static_cast<plat::WORD>(plat::VK_TAB),
                    kCommandPreviousControl});
  table->push_back({plat::FVIRTKEY, static_cast<plat::WORD>(plat::VK_RETURN), kCommandEnter});
}

void AddMnemonicAccelerators(const std::vector<ngw_ControlEntry>& controls, bool help_last,
                             std::vector<plat::ACCEL>* table) {
  const plat::ACCEL help_key{plat::FVIRTKEY, static_cast<plat::WORD>(plat::VK_F1), kCommandHelp};
  bool has_help = false;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ngw_ControlEntry& control = controls[i];
    const int key = control.accelerator.key;
    // Only ASCII letters and digits count, which also keeps the value in range for isalnum,
    // toupper and tolower.
    if (key > 0 && key < 0x80 && std::isalnum(key) != 0) {
      plat::WORD command = 0;
      // The search starts at the control itself, so a focusable control maps to its own id and a
      // label to the next focusable control after it. With none found, the command stays 0.
      for (std::size_t j = i; j < controls.size(); ++j) {
        if (controls[j].TakesFocus()) {
          command = static_cast<plat::WORD>(controls[j].id);
          break;
        }
      }
      // Both cases are entered, so either case of the character matches.
      table->push_back(
          {control.accelerator.fVirt, static_cast<plat::WORD>(std::toupper(key)), command});
      table->push_back(
          {control.accelerator.fVirt, static_cast<plat::WORD>(std::tolower(key)), command});
    }
    if (control.id == kCommandHelp) {
      has_help = true;
      // Without help_last, each help control gets its F1 entry right after its own mnemonic
      // entries. With it, a single F1 entry goes at the end, however many help controls there are.
      if (!help_last) table->push_back(help_key);
    }
  }
  if (help_last && has_help) table->push_back(help_key);
}

int FindControlOfWindow(const std::vector<ngw_ControlEntry>& controls, plat::HWND window) {
  // A null window returns -1 without scanning.
  if (window == nullptr) return -1;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (controls[i].window == window) return static_cast<int>(i);
  }
  return -1;
}

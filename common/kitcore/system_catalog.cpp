/*
 * Finds the text of a status code in the message tables of the process's loaded modules, then in
 * the system's table, and rewrites the text's insert markers for the suite's formatter. The
 * constructor binds the functions that list modules. GetMessage calls Lookup, and when the list is
 * due for a rebuild or no table knows the code, it calls RefreshModuleList and looks again. The
 * list, its lock and its refresh flag belong to a SystemModuleListC shared by every catalogue made
 * with it, so one catalogue's rebuild serves them all.
 */
#include "common/kitcore/system_catalog.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "common/kitcore/locale_settings.h"
#include "common/kitcore/named_condition.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

namespace {

constexpr std::int32_t kSystemMessageSeverity = 4;

// The module list of the process. Made on first use and kept until the process ends: messages
// may be looked up from the destructors of other static objects.
SystemModuleListC* ProcessModuleList() {
  static auto* const list = new SystemModuleListC;
  return list;
}

}  // namespace

std::size_t SystemModuleListC::GetCount() {
  LockTokenC token = lock_.LockShared();
  return modules_.size();
}

ErrSystemCatalogC::ErrSystemCatalogC(SystemModuleListC* modules)
    : modules_(modules != nullptr ? modules : ProcessModuleList()),
      kernel32_(std::make_unique<DynLoadC>(StringC::FromText("kernel32.dll", kEncSystem8), false)),
      psapi_(std::make_unique<DynLoadC>(StringC::FromText("psapi.dll", kEncSystem8), false)) {
  // A function whose library did not load stays null; RefreshModuleList checks each pointer to
  // choose how to list the modules.
  if (kernel32_->IsLoaded()) {
    create_snapshot_ =
        reinterpret_cast<CreateSnapshotF>(kernel32_->GetProcAddress("CreateToolhelp32Snapshot"));
    module_first_ = reinterpret_cast<ModuleWalkF>(kernel32_->GetProcAddress("Module32First"));
    module_next_ = reinterpret_cast<ModuleWalkF>(kernel32_->GetProcAddress("Module32Next"));
  }
  if (psapi_->IsLoaded()) {
    enum_process_modules_ =
        reinterpret_cast<EnumModulesF>(psapi_->GetProcAddress("EnumProcessModules"));
  }
}

ErrSystemCatalogC::~ErrSystemCatalogC() = default;

StringC* ErrSystemCatalogC::GetMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                                       const char*, const char*) {
  if (severity != nullptr) *severity = kSystemMessageSeverity;
  SystemModuleListC& shared = *modules_;
  StringC found;
  // refresh_ starts true, so the first call on a list rebuilds it before looking, and later calls
  // look first. An unknown code costs a lookup, a rebuild and a second lookup, and still gives an
  // empty text.
  if (!shared.refresh_.load(std::memory_order_acquire) && Lookup(id, &found)) {
    if (text != nullptr) *text = found;
    return text;
  }
  RefreshModuleList();
  shared.refresh_.store(false, std::memory_order_release);
  if (!Lookup(id, &found)) found = StringC();
  if (text != nullptr) *text = found;
  return text;
}

std::int32_t ErrSystemCatalogC::AddCatalog(const StringC&) { return 0; }

bool ErrSystemCatalogC::Lookup(std::uint32_t code, StringC* text) {
  SystemModuleListC& shared = *modules_;
  // The lock is held for the whole walk, so a rebuild cannot change the vector while it is
  // iterated; several lookups may hold it together.
  LockTokenC token = shared.lock_.LockShared();
  constexpr plat::DWORD kFlags =
      plat::FORMAT_MESSAGE_ALLOCATE_BUFFER | plat::FORMAT_MESSAGE_IGNORE_INSERTS;
  auto ask = [code, text](plat::DWORD source_flag, plat::HMODULE module) {
    char16_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the call allocates the buffer itself and stores its address through the
    // buffer argument, hence &buffer cast to the parameter type; the buffer is freed with
    // LocalFree whenever it was set.
    const plat::DWORD length = plat::FormatMessageW(
        kFlags | source_flag, module, code, 0, reinterpret_cast<char16_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
      if (buffer != nullptr) plat::LocalFree(buffer);
      return false;
    }
    *text = PrepareSystemMessageText(std::u16string_view(buffer, length));
    plat::LocalFree(buffer);
    return true;
  };
  // Modules are tried in list order and the first whose table holds the code wins; the system's
  // table is asked last.
  for (plat::HMODULE module : shared.modules_) {
    if (ask(plat::FORMAT_MESSAGE_FROM_HMODULE, module)) return true;
  }
  return ask(plat::FORMAT_MESSAGE_FROM_SYSTEM, nullptr);
}

void ErrSystemCatalogC::RefreshModuleList() {
  SystemModuleListC& shared = *modules_;
  // Once psapi is chosen, a failed call returns here without trying the tool-help functions.
  if (IsWindowsNt4OrLater() && enum_process_modules_ != nullptr) {
    std::vector<plat::HMODULE> buffer(kMaxListedModules);
    const plat::DWORD bytes = static_cast<plat::DWORD>(buffer.size() * sizeof(plat::HMODULE));
    plat::DWORD needed = 0;
    // The list of the calling process; a failure leaves the list as it was.
    if (enum_process_modules_(plat::GetCurrentProcess(), buffer.data(), bytes, &needed)) {
      // A process with more modules than the buffer holds lists the first ones.
      const std::size_t count = std::min(needed, bytes) / sizeof(plat::HMODULE);
      // The lock is taken only for the copy, so listing the modules does not hold up lookups.
      LockTokenC token = shared.lock_.LockExclusive();
      shared.modules_.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return;
  }
  if (create_snapshot_ != nullptr && module_first_ != nullptr && module_next_ != nullptr) {
    plat::HANDLE snapshot = create_snapshot_(plat::TH32CS_SNAPMODULE, plat::GetCurrentProcessId());
    if (snapshot == plat::INVALID_HANDLE_VALUE) return;
    {
      // The list is cleared and refilled under one exclusive lock, so no lookup sees it half
      // built; a snapshot with no modules leaves it empty.
      LockTokenC token = shared.lock_.LockExclusive();
      shared.modules_.clear();
      plat::MODULEENTRY32 entry{};
      entry.dwSize = sizeof entry;
      for (plat::BOOL more = module_first_(snapshot, &entry); more;
           more = module_next_(snapshot, &entry)) {
        shared.modules_.push_back(entry.hModule);
      }
    }
    plat::CloseHandle(snapshot);
    return;
  }
  // With no way to list modules the list is emptied, so Lookup asks only the system.
  LockTokenC token = shared.lock_.LockExclusive();
  shared.modules_.clear();
  shared.modules_.shrink_to_fit();
}

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A printf format of a message insert ("!d!", "!08lx!") that the formatter understands: flags,
// width, precision, a size modifier and one conversion letter.
bool IsFormatterConversion(std::u16string_view format) {
  if (format.empty()) return false;
  const std::u16string_view conversions = u"diouxXcCsS";
  // The last character must be a conversion letter and every earlier one a digit or a flag,
  // precision or size character: "08lx" passes, "n" does not.
  if (conversions.find(format.back()) == std::u16string_view::npos) return false;
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    const char16_t c = format[i];
    if (!IsDigit(c) && std::u16string_view(u"-+ #.hlL").find(c) == std::u16string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

StringC PrepareSystemMessageText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'%') {
      out += c;
      continue;
    }
    if (i + 1 >= text.size()) break;  // a lone "%" at the end stands for nothing
    const char16_t next = text[i + 1];
    if (next == u'0') break;  // the end of the message
    if (IsDigit(next)) {
      std::size_t end = i + 1;
      while (end < text.size() && IsDigit(text[end])) ++end;
      std::u16string_view format = u"s";
      std::size_t after = end;
      // A "!...!" after the number is kept as the printf format only when IsFormatterConversion
      // accepts it. Otherwise s is used and the "!...!" text is copied on as plain text, so
      // "%2!08lx!" becomes "%2$08lx".
      if (end < text.size() && text[end] == u'!') {
        const std::size_t close = text.find(u'!', end + 1);
        if (close != std::u16string_view::npos &&
            IsFormatterConversion(text.substr(end + 1, close - end - 1))) {
          format = text.substr(end + 1, close - end - 1);
          after = close + 1;
        }
      }
      out += u'%';
      out += text.substr(i + 1, end - i - 1);
      out += u'$';
      out += format;
      // One before the next unread character, because the loop's ++i follows.
      i = after - 1;
      continue;
    }
    ++i;
    switch (next) {
      case u'%':
        out += u"%%";
        break;
      case u'n':
        out += u"\r\n";
        break;
      case u'r':
        out += u'\r';
        break;
      case u't':
        out += u'\t';
        break;
      default:
        out += next;  // "% ", "%.", "%!" and any other character stand for themselves
        break;
    }
  }
  // Removes trailing blanks, tabs and line breaks, including the "\r\n" that "%n" produces; a text
  // of only such characters, such as "%n", becomes empty.
  const std::size_t last = out.find_last_not_of(u" \t\r\n");
  out.resize(last == std::u16string::npos ? 0 : last + 1);
  return StringC::FromWideText(out.c_str());
}

// The in-memory side of preference files: sections, entries, lookups and changes.
#include "common/appprefs/prefs_file.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/runtime/c_text.h"

namespace {

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

bool EqualNoCase(const char* a, const char* b) {
  return CompareTextNoCaseN(a, b, std::numeric_limits<std::size_t>::max()) == 0;
}

// The blanks that reading takes off both ends of a line, a key, a value and a section name.
constexpr char kReadBlanks[] = " \t\n\r";

bool HasBlankAtAnEnd(const char* text) {
  const std::size_t length = std::strlen(text);
  return length > 0 && (std::strchr(kReadBlanks, text[0]) != nullptr ||
                        std::strchr(kReadBlanks, text[length - 1]) != nullptr);
}

// True when the text comes back byte for byte from the file: files are written and read in the
// system code page, whose conversions replace bytes that the page does not hold. ASCII text
// always comes back.
bool SurvivesCodePage(const char* text) {
  const char* byte = text;
  while (*byte != '\0' && static_cast<unsigned char>(*byte) < 0x80) ++byte;
  if (*byte == '\0') return true;
  const Sys8StringBufC again(StringC::FromText(text, kEncSystem8));
  return again.Length() == std::strlen(text) && std::strcmp(again.Text(), text) == 0;
}

// A section name that a header line gives back unchanged when the file is read again: reading
// ends the name at its first ']', takes the blanks off its ends and ends the line at CR or LF.
bool CanBeSectionName(const char* name) {
  return !IsEmpty(name) && std::strpbrk(name, "\r\n]") == nullptr && !HasBlankAtAnEnd(name) &&
         SurvivesCodePage(name);
}

// The value as stored: leading spaces and tabs skipped, trailing spaces, tabs, LF and CR removed.
std::string TrimmedValue(const char* value) {
  if (value == nullptr) return std::string();
  while (*value == ' ' || *value == '\t') ++value;
  std::size_t length = std::strlen(value);
  while (length > 0 && std::strchr(" \t\n\r", value[length - 1]) != nullptr) --length;
  return std::string(value, length);
}

// A key and value whose line reads back as this pair: a CR or LF left in either would start new
// lines (even sections), a '=' would end the key early, a leading ';' or '[' would make the line a
// comment or a section header, blanks at the key's ends would be taken off, and bytes that the
// system code page does not hold would be replaced. The empty key (a plain line) takes any text
// on one line.
bool CanStore(const char* key, const char* value) {
  if (key == nullptr) return false;
  if (*key != '\0' && (key[0] == ';' || key[0] == '[' || std::strpbrk(key, "\r\n=") != nullptr ||
                       HasBlankAtAnEnd(key) || !SurvivesCodePage(key))) {
    return false;
  }
  const std::string stored = TrimmedValue(value);
  return stored.find_first_of("\r\n") == std::string::npos && SurvivesCodePage(stored.c_str());
}

}  // namespace

// ---- Entry lists -------------------------------------------------------------------------------

PrefsEntryListC::~PrefsEntryListC() {
  // One at a time: a long list must not unwind recursively through the chain of owners.
  while (first_) first_ = std::move(first_->next);
}

PrefsEntryC* PrefsEntryListC::Next() {
  cursor_ = cursor_ == nullptr ? first_.get() : cursor_->next.get();
  return cursor_;
}

PrefsEntryC* PrefsEntryListC::Find(const char* key) const {
  if (IsEmpty(key)) return nullptr;
  for (PrefsEntryC* entry = first_.get(); entry != nullptr; entry = entry->next.get()) {
    if (!entry->key.empty() && EqualNoCase(entry->key.c_str(), key)) return entry;
  }
  return nullptr;
}

bool PrefsEntryListC::Set(const char* key, const char* value, bool changed) {
  if (!CanStore(key, value)) return false;
  PrefsEntryC* entry = Find(key);
  if (entry == nullptr) {
    std::unique_ptr<PrefsEntryC>& end = last_ != nullptr ? last_->next : first_;
    end = std::make_unique<PrefsEntryC>(key);
    entry = last_ = end.get();
  }
  entry->value = TrimmedValue(value);
  entry->origin = changed ? kPrefsSetByProgram : kPrefsFromFile;
  entry->written = false;
  return true;
}

// ---- The set -----------------------------------------------------------------------------------

PrefsC::PrefsC() = default;

PrefsC::PrefsC(const char* file_name) {
  if (file_name != nullptr) file_name_ = file_name;
}

std::unique_ptr<PrefsC> PrefsC::FromFile(const char* file_name) {
  return std::make_unique<PrefsC>(file_name);
}

PrefsC::~PrefsC() { Clear(); }

void PrefsC::Clear() {
  file_name_.reset();
  while (first_section_) first_section_ = std::move(first_section_->next);
}

bool PrefsC::SetValue(const char* section, const char* key, const char* value, bool changed) {
  if (IsEmpty(section) || IsEmpty(key)) return false;
  return Set(section, key, value, changed);
}

bool PrefsC::AddLine(const char* section, const char* text, bool changed) {
  if (IsEmpty(section)) return false;
  return Set(section, "", text, changed);
}

bool PrefsC::Set(const char* section, const char* key, const char* value, bool changed) {
  // Checked first, so that a refused value leaves no new section behind.
  if (!CanBeSectionName(section) || !CanStore(key, value)) return false;
  PrefsEntryListC* entries = FindSection(section);
  if (entries == nullptr) entries = AddSection(section, false);
  return entries->Set(key, value, changed);
}

PrefsSectionC* PrefsC::FindSectionRecord(const char* name) const {
  if (IsEmpty(name)) return nullptr;
  for (PrefsSectionC* section = first_section_.get(); section != nullptr;
       section = section->next.get()) {
    if (EqualNoCase(section->name.c_str(), name)) return section;
  }
  return nullptr;
}

PrefsEntryListC* PrefsC::FindSection(const char* name) const {
  PrefsSectionC* section = FindSectionRecord(name);
  return section != nullptr ? &section->entries : nullptr;
}

PrefsEntryListC* PrefsC::AddSection(const char* name, bool from_file) {
  if (!CanBeSectionName(name)) return nullptr;
  if (PrefsSectionC* section = FindSectionRecord(name)) {
    section->origin = kPrefsFromFile;
    section->written = false;
    return &section->entries;
  }
  std::unique_ptr<PrefsSectionC>* end = &first_section_;
  while (*end) end = &(*end)->next;
  *end = std::make_unique<PrefsSectionC>(name, from_file ? kPrefsFromFile : kPrefsSetByProgram);
  return &(*end)->entries;
}

const char* PrefsC::GetValue(const char* section, const char* key,
                             const char* default_value) const {
  if (IsEmpty(key)) return default_value;
  PrefsEntryListC* entries = FindSection(section);
  if (entries == nullptr) return default_value;
  PrefsEntryC* entry = entries->Find(key);
  return entry != nullptr ? entry->value.c_str() : default_value;
}

const char* const* PrefsC::GetKeyNames(const char* section) const {
  PrefsEntryListC* entries = FindSection(section);
  if (entries == nullptr) return nullptr;
  std::vector<const std::string*> names;
  for (PrefsEntryC* entry = entries->First(); entry != nullptr; entry = entry->next.get()) {
    names.push_back(&entry->key);
  }
  PrefsThreadBuffersC* buffers = PrefsThreadBuffersC::ForThisThread();
  return buffers != nullptr ? buffers->SetKeyNames(names) : nullptr;
}

const char* const* PrefsC::GetSectionNames() const {
  std::vector<const std::string*> names;
  for (PrefsSectionC* section = first_section_.get(); section != nullptr;
       section = section->next.get()) {
    names.push_back(&section->name);
  }
  PrefsThreadBuffersC* buffers = PrefsThreadBuffersC::ForThisThread();
  return buffers != nullptr ? buffers->SetSectionNames(names) : nullptr;
}

void PrefsC::ClearWrittenFlags() {
  for (PrefsSectionC* section = first_section_.get(); section != nullptr;
       section = section->next.get()) {
    section->written = false;
    for (PrefsEntryC* entry = section->entries.First(); entry != nullptr;
         entry = entry->next.get()) {
      entry->written = false;
    }
  }
}

void TrimWhitespace(StringC* text) {
  const StringC whitespace = StringC::FromText(" \t\n\r", kEncAscii);
  text->TrimLeft(whitespace);
  text->TrimRight(whitespace);
}

/*
 * Finds a message catalogue file and reads messages from it. CatalogFileCandidates turns a pattern
 * holding the language mark into five names, from the most specific to none, and the constructor
 * opens the first that exists. The file is an eight-byte magic text, a big-endian 32-bit entry
 * count, then fixed 12-byte entries sorted by set and then number: set (16 bits), text length (16
 * bits), number (32 bits) and text offset (32 bits). FindText searches those entries by binary
 * search, reading each through ReadAt, which refuses anything beyond the recorded file size.
 * GetMessage prefers the stored text, else falls back to the caller's default text, and passes
 * either through SelectMessageVariant.
 */
#include "common/runtime/message_catalog.h"

#include <cstring>
#include <string_view>

#include "common/foundation/text_conversions.h"
#include "common/runtime/message_text.h"

namespace {

// Only the first kMagicBytes bytes are compared, not the terminator.
constexpr char kMagic[] = "openuict";
constexpr std::uint32_t kMagicBytes = 8;
// The magic text followed by the 32-bit entry count.
constexpr std::uint32_t kHeaderBytes = 12;
constexpr std::uint32_t kEntryBytes = 12;

std::uint16_t BigEndian16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint32_t BigEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

bool IsSeparator(std::uint32_t c) { return c == '\\' || c == '/'; }

// The name without a language part: prefix less a trailing "." and then less a trailing
// separator that the suffix also begins with; an empty prefix before a separator becomes ".".
StringC NameWithoutLanguage(StringC prefix, const StringC& suffix) {
  // For example, "cat." with suffix ".bin" gives "cat.bin". A lone "." is kept because the length
  // must exceed 1.
  if (prefix.Length() > 1 && prefix.CharAt(prefix.Length() - 1) == '.') {
    prefix = prefix.Left(prefix.Length() - 1);
  }
  if (prefix.Length() > 1) {
    const std::uint32_t last = prefix.CharAt(prefix.Length() - 1);
    // "dir/" with suffix "/x.cat" gives "dir/x.cat"; a lone "/" is kept.
    if (IsSeparator(last) && last == suffix.CharAt(0)) prefix = prefix.Left(prefix.Length() - 1);
  }
  // An empty prefix with suffix "/x.cat" gives "./x.cat".
  if (prefix.IsEmpty() && IsSeparator(suffix.CharAt(0))) prefix = FromAscii(".");
  return prefix.Concat(suffix);
}

}  // namespace

// With codes deu, de and DE, the names are prefix + "deu-de", "de-de", "deu", "de", then the name
// with no language, each followed by the suffix. A pattern without the mark gives just itself, and
// an empty pattern gives no names, so nothing is opened.
std::vector<StringC> CatalogFileCandidates(const StringC& pattern,
                                           const CatalogLanguageCodesT& codes) {
  std::vector<StringC> names;
  const StringC mark = FromAscii(kCatalogLanguageMark);
  const std::int32_t at = pattern.Find(mark);
  if (at < 0) {
    if (!pattern.IsEmpty()) names.push_back(pattern);
    return names;
  }
  const StringC prefix = pattern.Left(at);
  const StringC suffix = pattern.Substring(at + mark.Length());
  const StringC language3 = codes.language3.ToLower();
  const StringC language2 = codes.language2.ToLower();
  const StringC country = FromAscii("-").Concat(codes.country.ToLower());
  names.push_back(prefix + language3 + country + suffix);
  names.push_back(prefix + language2 + country + suffix);
  names.push_back(prefix + language3 + suffix);
  names.push_back(prefix + language2 + suffix);
  names.push_back(NameWithoutLanguage(prefix, suffix));
  return names;
}

// The locale is asked for codes only when the pattern holds the language mark.
ErrCatalogC::ErrCatalogC(const StringC& pattern)
    : ErrCatalogC(pattern, pattern.Find(FromAscii(kCatalogLanguageMark)) >= 0
                               ? GetCatalogLocale()->GetDisplayLanguageCodes()
                               : CatalogLanguageCodesT{}) {}

ErrCatalogC::ErrCatalogC(const StringC& pattern, const CatalogLanguageCodesT& codes)
    : pattern_(pattern) {
  for (const StringC& name : CatalogFileCandidates(pattern, codes)) {
    // Open returns true for any file that opened, so a rejected file still stops the search.
    if (Open(name)) break;
  }
}

ErrCatalogC::~ErrCatalogC() { Close(); }

bool ErrCatalogC::Open(const StringC& name) {
  Sys8StringBufC narrow(name);
  file_ = plat::CreateFileA(narrow.Text(), plat::GENERIC_READ,
                            plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, nullptr,
                            plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == plat::INVALID_HANDLE_VALUE) return false;
  // A file that opened ends the search for names, whether or not its header is valid.
  std::int64_t size = 0;
  unsigned char header[kHeaderBytes];
  // Only a size that could be read and is not negative is kept.
  if (!plat::GetFileSizeEx(file_, &size) || size < 0) {
    Close();
    return true;
  }
  file_size_ = static_cast<std::uint64_t>(size);
  // A file shorter than the header fails here, because ReadAt checks the bounds first.
  if (!ReadAt(0, header, kHeaderBytes) || std::memcmp(header, kMagic, kMagicBytes) != 0) {
    Close();
    return true;
  }
  const std::uint32_t count = BigEndian32(header + kMagicBytes);
  // An index that claims more entries than the file holds is damaged.
  if (kHeaderBytes + std::uint64_t{kEntryBytes} * count > file_size_) {
    Close();
    return true;
  }
  // count_ is set only after every check; each rejection goes through Close, which leaves it 0.
  count_ = count;
  return true;
}

// Resets the size and count too, so later reads and searches find nothing.
void ErrCatalogC::Close() {
  if (file_ != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(file_);
  file_ = plat::INVALID_HANDLE_VALUE;
  count_ = 0;
  file_size_ = 0;
}

bool ErrCatalogC::ReadAt(std::uint64_t offset, void* buffer, std::uint32_t count) const {
  // Compares count with the bytes left rather than adding offset and count, which could overflow.
  if (offset > file_size_ || count > file_size_ - offset) return false;
  plat::DWORD read = 0;
  // A short read counts as failure.
  return plat::ReadFileAt(file_, buffer, count, offset, &read) && read == count;
}

bool ErrCatalogC::FindText(std::uint32_t id, std::string* text) const {
  // Ids without kProgramMessageBit are never looked up.
  if (!IsOpen() || (id & kProgramMessageBit) == 0) return false;
  const std::uint32_t wanted_set = MessageSetOf(id);
  const std::uint32_t wanted_number = MessageNumberOf(id);
  std::int64_t low = 0;
  // Signed, so a count of 0 gives -1 and the loop never runs.
  std::int64_t high = static_cast<std::int64_t>(count_) - 1;
  while (high >= low) {
    const std::int64_t mid = (low + high) / 2;
    unsigned char entry[kEntryBytes];
    if (!ReadAt(kHeaderBytes + static_cast<std::uint64_t>(mid) * kEntryBytes, entry, kEntryBytes)) {
      return false;
    }
    const std::uint32_t set = BigEndian16(entry);
    const std::uint32_t number = BigEndian32(entry + 4);
    // Entries are ordered by set first, then by number within a set.
    if (wanted_set < set || (wanted_set == set && wanted_number < number)) {
      high = mid - 1;
    } else if (wanted_set > set || wanted_number > number) {
      low = mid + 1;
    } else {
      const std::uint16_t length = BigEndian16(entry + 2);
      std::string bytes(length, '\0');
      // The text's offset comes from the entry, and ReadAt keeps it inside the file.
      if (!ReadAt(BigEndian32(entry + 8), bytes.data(), length)) return false;
      // A null text only asks whether the message exists.
      if (text != nullptr) *text = std::move(bytes);
      return true;
    }
  }
  return false;
}

StringC* ErrCatalogC::GetMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                                 const char* default_text, const char* selector) {
  std::int32_t ignored = 0;
  // A null severity is written to a local instead.
  if (severity == nullptr) severity = &ignored;
  *severity = kDefaultMessageSeverity;
  std::string stored;
  const bool found = FindText(id, &stored);
  if (!found && (default_text == nullptr || default_text[0] == '\0')) {
    // No answer (the usual case of the module catalogue, asked with no default text): an empty
    // string is left as it is, since assigning one exchanges its handle atomically.
    if (text != nullptr && !text->IsEmpty()) *text = StringC();
    return text;
  }
  StringC result = SelectMessageVariant(
      found ? std::string_view(stored) : std::string_view(default_text), severity, selector);
  if (text != nullptr) *text = result;
  return text;
}

// Stores the name only; no file is opened here, and the result is always 0.
std::int32_t ErrCatalogC::AddCatalog(const StringC& name) {
  added_name_ = name;
  return 0;
}

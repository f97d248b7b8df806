// Message catalogues: the interface every catalogue answers, and ErrCatalogC, one catalogue
// file in the "openuict" format.
//
// File layout (all integers big-endian): the 8 bytes "openuict", the entry count N (32 bits),
// then N index entries of 12 bytes sorted by (set, number): set (16 bits), text length in bytes
// (16 bits), message number (32 bits), file offset of the text (32 bits). The texts are UTF-8 in
// the forms of message_text.h, stored without a terminator anywhere in the file.
//
// A lookup binary-searches the index on the file itself (about log2(N) + 1 small reads, nothing
// cached). Reads are positioned, so any number of threads may look up in one catalogue at once.
// Every entry and text is checked against the size of the file: a damaged catalogue answers
// nothing rather than read outside the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/foundation/string_handle.h"
#include "common/runtime/catalog_locale.h"
#include "platform/fs.h"

// The operations of a message catalogue, in slot order.
class ErrCatalogI {
 public:
  // The text of the id and its severity; never fails. An id found nowhere gives the default text
  // in its form (null counts as empty), or an empty text with severity 4. The selector names the
  // variant wanted of a variant list; callers pass null. Returns text.
  virtual StringC* GetMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                              const char* default_text, const char* selector) = 0;
  // Takes the name of an added catalogue; returns 0.
  virtual std::int32_t AddCatalog(const StringC& name) = 0;
  virtual ~ErrCatalogI() = default;
};

// The "%L" of a catalogue file name pattern.
inline constexpr char kCatalogLanguageMark[] = "%L";

// The names tried for a pattern, in order. With "%L" at index k (prefix before it, suffix after
// it): prefix + 639-2 code + "-" + country + suffix, prefix + 639-1 code + "-" + country +
// suffix, prefix + 639-2 code + suffix, prefix + 639-1 code + suffix, and last the name without a
// language part (prefix less a trailing "." and then less a trailing separator that the suffix
// begins with; an empty prefix before a suffix beginning with a separator becomes "."). Without
// "%L" the pattern itself, unless it is empty.
std::vector<StringC> CatalogFileCandidates(const StringC& pattern,
                                           const CatalogLanguageCodesT& codes);

class ErrCatalogC : public ErrCatalogI {
 public:
  // Opens the first candidate of the pattern (CatalogFileCandidates with the display language's
  // codes) that opens for reading, and keeps it when its header is valid: the magic, and an index
  // that fits in the file. Otherwise no file is held and the catalogue answers from default
  // texts only.
  explicit ErrCatalogC(const StringC& pattern);
  // As above with the codes given.
  ErrCatalogC(const StringC& pattern, const CatalogLanguageCodesT& codes);
  // Closes the file.
  ~ErrCatalogC() override;
  ErrCatalogC(const ErrCatalogC&) = delete;
  ErrCatalogC& operator=(const ErrCatalogC&) = delete;

  // The stored text when the file has one for the id, else the default text; either through
  // SelectMessageVariant (a stored text that selects nothing still wins over the default text).
  StringC* GetMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                      const char* default_text, const char* selector) override;
  // Records the name; returns 0.
  std::int32_t AddCatalog(const StringC& name) override;

  // The stored bytes of the id's text: false when no file is held, the id lacks the program bit,
  // the index has no entry for it, or the entry or a read fails (an entry pointing outside the
  // file included).
  bool FindText(std::uint32_t id, std::string* text) const;

  bool IsOpen() const { return file_ != plat::INVALID_HANDLE_VALUE; }
  // The entry count of a valid header; 0 when no file is held.
  std::uint32_t EntryCount() const { return count_; }
  const StringC& AddedCatalogName() const { return added_name_; }

 private:
  // Opens the name (converted to the system code page) and checks its header.
  bool Open(const StringC& name);
  void Close();
  // Reads exactly count bytes at the offset.
  bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t count) const;

  StringC pattern_;
  StringC added_name_;
  plat::HANDLE file_ = plat::INVALID_HANDLE_VALUE;
  std::uint32_t count_ = 0;
  // The size of the file when it was opened: the bound of every entry and text.
  std::uint64_t file_size_ = 0;
};

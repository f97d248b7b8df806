/*
 * Converts between the machine's code pages and UTF-16 in the manner of the Windows text calls.
 * Code pages 0, 1 and 3 are resolved to the ANSI and OEM pages named in machine.conf, and each
 * page is then matched either to UTF-8 or to a table from text_internal. Each conversion checks
 * its arguments and flags first, then runs the matching text_internal loop into an OutputSink,
 * which counts units and writes them when a buffer is given. Finish turns the sink's count into
 * the int result, or returns 0 with the last error set. The configured pages are cached in one
 * atomic word per page, shared by every thread and refreshed when machine.conf's generation
 * changes.
 */
#include "platform/text.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/linux/text_internal.h"
#include "platform/machine.h"

namespace plat {
namespace {

using text_internal::CodePageTable;
using text_internal::OutputSink;

constexpr BOOL kTrue = 1;
constexpr BOOL kFalse = 0;
constexpr std::uint32_t kDefaultAnsiPage = 1252;
constexpr std::uint32_t kDefaultOemPage = 437;

bool IsSupportedPage(std::uint32_t code_page) {
  return code_page == CP_UTF8 || text_internal::IsTablePage(code_page);
}

// A page named in machine.conf, or the fallback when the key is absent or names a page this
// layer cannot convert: a Windows machine always has working ANSI and OEM pages.
std::uint32_t ConfiguredPage(const char* key, std::uint32_t fallback) {
  const long value = MachineConfNumber(key, fallback);
  // A reading of 0 or below, or one too large for a page number, gives the fallback; so does a
  // page that is neither UTF-8 nor a table page. For example, -5 gives the fallback.
  if (value <= 0 || value > static_cast<long>(UINT32_MAX)) return fallback;
  const auto code_page = static_cast<std::uint32_t>(value);
  return IsSupportedPage(code_page) ? code_page : fallback;
}

// A configured page, read again only when machine.conf is read again: every conversion of the
// machine's pages asks for it. The page and the generation it was read in share one word, so a
// reader never pairs a page with another reading's generation.
class CachedPageC {
 public:
  CachedPageC(const char* key, std::uint32_t fallback) : key_(key), fallback_(fallback) {}

  std::uint32_t Get() {
    // Only the low 32 bits of the generation are kept, so that they fit the high half of the
    // packed word.
    const std::uint64_t generation = MachineConfGeneration() & 0xFFFFFFFFu;
    const std::uint64_t packed = packed_.load(std::memory_order_acquire);
    // A page is never 0, so even a read made in generation 0 packs to a nonzero word, and 0 can
    // mean "not read yet". For example, generation 5 and page 437 pack to 0x00000005000001B5.
    if (packed != 0 && packed >> 32 == generation) return static_cast<std::uint32_t>(packed);
    // Two threads that both miss read the same key for the same generation and store the same
    // word, so the race only repeats the read.
    const std::uint32_t page = ConfiguredPage(key_, fallback_);
    packed_.store(generation << 32 | page, std::memory_order_release);
    return page;
  }

 private:
  const char* key_;
  std::uint32_t fallback_;
  std::atomic<std::uint64_t> packed_{0};  // generation << 32 | page; 0 before the first read
};

// A resolved code page: UTF-8 (no table) or a table page.
struct Page {
  std::uint32_t code_page = 0;
  const CodePageTable* table = nullptr;
  bool utf8() const { return code_page == CP_UTF8; }
};

// Resolves 0, 1 and 3 to the machine's pages; false for a page this layer does not convert.
bool FindPage(std::uint32_t code_page, Page* page) {
  switch (code_page) {
    case CP_ACP:
      code_page = GetACP();
      break;
    case CP_OEMCP:
      code_page = GetOEMCP();
      break;
    case CP_THREAD_ACP:
      code_page = GetThreadACP();
      break;
    default:
      break;
  }
  page->code_page = code_page;
  if (code_page == CP_UTF8) return true;
  page->table = text_internal::FindCodePageTable(code_page);
  return page->table != nullptr;
}

// The ranges are half-open, so ranges that only touch do not overlap. For example, 10 bytes at 100
// and anything at 110: 110 < 110 fails.
bool Overlaps(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) {
  const auto a_start = reinterpret_cast<std::uintptr_t>(a);
  const auto b_start = reinterpret_cast<std::uintptr_t>(b);
  return a_start < b_start + b_bytes && b_start < a_start + a_bytes;
}

std::size_t WideLength(const WCHAR* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// The units counted by a finished conversion as the call's result.
template <typename Unit>
int Finish(const OutputSink<Unit>& out) {
  // A writing sink that ran out of room fails with this error whatever it counted.
  if (out.overflow()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // Only a size query can count past the int result: the input is too long to convert.
  if (out.count() > static_cast<std::size_t>(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  return static_cast<int>(out.count());
}

}  // namespace

std::uint32_t GetACP() {
  // A function-local static, built once on first use; Get rereads the page after machine.conf is
  // read again.
  static CachedPageC page("system_code_page", kDefaultAnsiPage);
  return page.Get();
}

std::uint32_t GetOEMCP() {
  static CachedPageC page("oem_code_page", kDefaultOemPage);
  return page.Get();
}

std::uint32_t GetThreadACP() { return GetACP(); }

BOOL GetCPInfo(std::uint32_t code_page, CPINFO* info) {
  Page page;
  if (!info || !FindPage(code_page, &page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kFalse;
  }
  *info = CPINFO{};
  info->DefaultChar[0] = '?';
  if (page.utf8()) {
    info->MaxCharSize = 4;
    return kTrue;
  }
  info->MaxCharSize = page.table->double_byte ? 2 : 1;
  if (!page.table->double_byte) return kTrue;
  // Ranges of lead bytes as first, last pairs; the last pair of the array stays 0, 0.
  std::size_t slot = 0;
  // A pair is stored only while a closing 0, 0 pair still fits after it. For example, lead runs
  // 0x81..0x9F and 0xE0..0xFC fill four slots: 0x81, 0x9F, 0xE0, 0xFC.
  for (unsigned b = 0; b < 256 && slot + 2 < MAX_LEADBYTES; ++b) {
    if (!page.table->lead[b]) continue;
    unsigned last = b;
    while (last + 1 < 256 && page.table->lead[last + 1]) ++last;
    info->LeadByte[slot++] = static_cast<std::uint8_t>(b);
    info->LeadByte[slot++] = static_cast<std::uint8_t>(last);
    // This jumps to the end of the run; the loop's ++b then moves to the first byte after it.
    b = last;
  }
  return kTrue;
}

BOOL IsDBCSLeadByteEx(std::uint32_t code_page, std::uint8_t byte) {
  Page page;
  if (!FindPage(code_page, &page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kFalse;
  }
  // UTF-8 has no table, so it answers false without setting an error.
  return page.table && page.table->double_byte && page.table->lead[byte] ? kTrue : kFalse;
}

const char* CharNextExA(std::uint32_t code_page, const char* p, std::uint32_t /*flags*/) {
  if (!p || *p == '\0') return p;
  // A lead byte just before the terminator moves the pointer one byte only, so it never steps past
  // the NUL.
  if (IsDBCSLeadByteEx(code_page, static_cast<std::uint8_t>(*p)) && p[1] != '\0') return p + 2;
  return p + 1;
}

int MultiByteToWideChar(std::uint32_t code_page, std::uint32_t flags, const char* source,
                        int source_length, WCHAR* wide, int wide_length) {
  if (!source || source_length == 0 || source_length < -1 || wide_length < 0 ||
      (wide_length > 0 && !wide)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // With -1 the terminator is converted too and counts in the result.
  const std::size_t length =
      source_length == -1 ? std::strlen(source) + 1 : static_cast<std::size_t>(source_length);
  const auto capacity = static_cast<std::size_t>(wide_length);
  // A size query writes nothing, so it skips the overlap check.
  if (capacity > 0 && Overlaps(source, length, wide, capacity * sizeof(WCHAR))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  Page page;
  if (!FindPage(code_page, &page)) return Fail(ERROR_INVALID_PARAMETER);
  // UTF-8 accepts only MB_ERR_INVALID_CHARS; table pages also accept MB_PRECOMPOSED.
  const std::uint32_t allowed =
      page.utf8() ? MB_ERR_INVALID_CHARS : MB_PRECOMPOSED | MB_ERR_INVALID_CHARS;
  if (flags & ~allowed) return Fail(ERROR_INVALID_FLAGS);

  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  // A capacity of 0 makes a counting sink, so the result is the number of units needed.
  OutputSink<char16_t> out(wide, capacity);
  const bool valid = page.utf8()
                         ? text_internal::Utf8ToWide(bytes, length, strict, out)
                         : text_internal::TablePageToWide(*page.table, bytes, length, strict, out);
  if (!valid) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  return Finish(out);
}

int WideCharToMultiByte(std::uint32_t code_page, std::uint32_t flags, const WCHAR* source,
                        int source_length, char* bytes, int byte_length, const char* default_char,
                        BOOL* used_default) {
  if (!source || source_length == 0 || source_length < -1 || byte_length < 0 ||
      (byte_length > 0 && !bytes)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::size_t length =
      source_length == -1 ? WideLength(source) + 1 : static_cast<std::size_t>(source_length);
  const auto capacity = static_cast<std::size_t>(byte_length);
  if (capacity > 0 && Overlaps(source, length * sizeof(WCHAR), bytes, capacity)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  Page page;
  if (!FindPage(code_page, &page)) return Fail(ERROR_INVALID_PARAMETER);
  OutputSink<char> out(bytes, capacity);

  if (page.utf8()) {
    if (flags & ~WC_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
    // For UTF-8, default_char and used_default must both be null.
    if (default_char || used_default) return Fail(ERROR_INVALID_PARAMETER);
    const bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
    if (!text_internal::WideToUtf8(source, length, strict, out)) {
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    return Finish(out);
  }

  if (flags & ~(WC_DEFAULTCHAR | WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS)) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  const CodePageTable& table = *page.table;
  text_internal::DefaultBytes default_bytes;
  // Without default_char the default stays DefaultBytes' single '?'. A second byte is taken only
  // when the first is a lead byte of a double-byte page and the second byte is not NUL.
  if (default_char) {
    default_bytes.bytes[0] = static_cast<unsigned char>(default_char[0]);
    if (table.double_byte && table.lead[default_bytes.bytes[0]] && default_char[1] != '\0') {
      default_bytes.bytes[1] = static_cast<unsigned char>(default_char[1]);
      default_bytes.length = 2;
    }
  }
  bool used = false;
  text_internal::WideToTablePage(table, source, length, (flags & WC_COMPOSITECHECK) != 0,
                                 default_bytes, &used, out);
  // This is written from the conversion's flag even when the output overflowed.
  if (used_default) *used_default = used ? kTrue : kFalse;
  return Finish(out);
}

}  // namespace plat

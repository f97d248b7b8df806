#include <errno.h>
#include <iconv.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>

#include "platform/linux/text_internal.h"

namespace plat::text_internal {
namespace {

struct PageSpec {
  std::uint32_t code_page;
  const char* iconv_name;  // glibc's name of the page
  bool double_byte;
  char16_t unicode_default;
  // Undefined bytes of a single-byte page decode to the code point of the same value (as
  // Windows does for the holes of 1252). Not for US-ASCII, whose upper half is no text at all.
  bool fill_undefined_bytes;
};

constexpr PageSpec kPages[] = {
    {437, "CP437", false, u'?', true},    {850, "CP850", false, u'?', true},
    {874, "CP874", false, u'?', true},    {932, "CP932", true, u'\u30FB', false},
    {936, "CP936", true, u'?', false},    {949, "CP949", true, u'?', false},
    {950, "CP950", true, u'?', false},    {1250, "CP1250", false, u'?', true},
    {1251, "CP1251", false, u'?', true},  {1252, "CP1252", false, u'?', true},
    {1253, "CP1253", false, u'?', true},  {1254, "CP1254", false, u'?', true},
    {1255, "CP1255", false, u'?', true},  {1256, "CP1256", false, u'?', true},
    {1257, "CP1257", false, u'?', true},  {1258, "CP1258", false, u'?', true},
    {20127, "ASCII", false, u'?', false}, {28591, "ISO-8859-1", false, u'?', true},
};
constexpr std::size_t kPageCount = std::size(kPages);

bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// One iconv descriptor that converts each piece on its own: the shift state is reset before
// and flushed after every piece, so pages whose converter holds back a base character to
// combine it with a following mark (1255, 1258) still answer for the piece alone.
class IconvConverter {
 public:
  IconvConverter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~IconvConverter() {
    if (ok()) ::iconv_close(cd_);
  }
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  enum class Result { kConverted, kIncomplete, kInvalid };

  // Converts the whole input; the output bytes go to out (at most kOutputSize of them).
  Result Convert(const unsigned char* input, std::size_t length, unsigned char* out,
                 std::size_t* out_length) {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in_ptr = reinterpret_cast<char*>(const_cast<unsigned char*>(input));
    std::size_t in_left = length;
    char* out_ptr = reinterpret_cast<char*>(out);
    std::size_t out_left = kOutputSize;
    *out_length = 0;
    if (::iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
      return errno == EINVAL ? Result::kIncomplete : Result::kInvalid;
    }
    if (::iconv(cd_, nullptr, nullptr, &out_ptr, &out_left) == static_cast<std::size_t>(-1) ||
        in_left != 0) {
      return Result::kInvalid;
    }
    *out_length = kOutputSize - out_left;
    return Result::kConverted;
  }

  static constexpr std::size_t kOutputSize = 16;

 private:
  iconv_t cd_;
};

// The one UTF-16 unit that the bytes convert to, or kUndefinedChar (and whether the input
// ended inside a character).
char16_t DecodeAlone(IconvConverter& to_wide, const unsigned char* bytes, std::size_t length,
                     bool* incomplete) {
  unsigned char out[IconvConverter::kOutputSize];
  std::size_t out_length = 0;
  IconvConverter::Result result = to_wide.Convert(bytes, length, out, &out_length);
  if (incomplete) *incomplete = result == IconvConverter::Result::kIncomplete;
  if (result != IconvConverter::Result::kConverted || out_length != 2) return kUndefinedChar;
  char16_t unit = static_cast<char16_t>(out[0] | out[1] << 8);  // UTF-16LE
  return IsSurrogate(unit) ? kUndefinedChar : unit;
}

// The code iconv chooses for a unit, or kUnmappable.
std::uint16_t EncodeAlone(IconvConverter& from_wide, char16_t unit) {
  const unsigned char in[2] = {static_cast<unsigned char>(unit & 0xFF),
                               static_cast<unsigned char>(unit >> 8)};
  unsigned char out[IconvConverter::kOutputSize];
  std::size_t out_length = 0;
  if (from_wide.Convert(in, 2, out, &out_length) != IconvConverter::Result::kConverted) {
    return kUnmappable;
  }
  if (out_length == 1) return out[0];
  if (out_length == 2) return static_cast<std::uint16_t>(out[0] << 8 | out[1]);
  return kUnmappable;
}

void BuildForward(const PageSpec& spec, IconvConverter& to_wide, CodePageTable* table,
                  std::array<bool, 256>* filled) {
  if (spec.double_byte) table->pairs.assign(0x10000, kUndefinedChar);
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    bool incomplete = false;
    table->single[b] = DecodeAlone(to_wide, &byte, 1, &incomplete);
    if (table->single[b] != kUndefinedChar) continue;
    if (!spec.double_byte) {
      if (spec.fill_undefined_bytes) {
        table->single[b] = static_cast<char16_t>(b);
        (*filled)[b] = true;
      }
      continue;
    }
    bool any_pair = false;
    for (unsigned t = 0; t < 256; ++t) {
      const unsigned char pair[2] = {byte, static_cast<unsigned char>(t)};
      char16_t unit = DecodeAlone(to_wide, pair, 2, nullptr);
      if (unit == kUndefinedChar) continue;
      table->pairs[b << 8 | t] = unit;
      table->trail[t] = true;
      any_pair = true;
    }
    // A byte that iconv reports as the start of an incomplete character is a lead byte even
    // where the page assigns no pair to it (932's 0x85, for example).
    table->lead[b] = any_pair || incomplete;
  }
}

// Every defined byte and pair in ascending code order, with its unit.
template <typename Visit>
void ForEachCode(const CodePageTable& table, Visit visit) {
  for (unsigned b = 0; b < 256; ++b) {
    if (table.single[b] != kUndefinedChar) visit(static_cast<std::uint16_t>(b), table.single[b]);
  }
  if (!table.double_byte) return;
  for (unsigned code = 0; code < 0x10000; ++code) {
    if (table.pairs[code] != kUndefinedChar) {
      visit(static_cast<std::uint16_t>(code), table.pairs[code]);
    }
  }
}

// The reverse map holds only round-trip entries. Where several codes decode to the same unit,
// the one iconv itself produces wins (when it is one of them), else the lowest; a byte that was
// filled in for a hole loses to a real mapping of the same unit.
void BuildReverse(const std::array<bool, 256>& filled, IconvConverter& from_wide,
                  CodePageTable* table) {
  table->reverse.assign(0x10000, kUnmappable);
  std::vector<std::uint8_t> count(0x10000, 0);
  ForEachCode(*table, [&](std::uint16_t code, char16_t unit) {
    if (code < 256 && filled[code]) return;
    if (count[unit] < 2) ++count[unit];
    if (table->reverse[unit] == kUnmappable) table->reverse[unit] = code;
  });
  for (unsigned b = 0; b < 256; ++b) {
    if (filled[b] && table->reverse[table->single[b]] == kUnmappable) {
      table->reverse[table->single[b]] = static_cast<std::uint16_t>(b);
    }
  }
  if (!from_wide.ok()) return;
  auto decodes_to = [table](std::uint16_t code, char16_t unit) {
    if (code < 256) return table->single[code] == unit;
    return table->double_byte && table->pairs[code] == unit;
  };
  for (unsigned unit = 0; unit < 0x10000; ++unit) {
    if (count[unit] < 2) continue;
    std::uint16_t preferred = EncodeAlone(from_wide, static_cast<char16_t>(unit));
    if (preferred != kUnmappable && decodes_to(preferred, static_cast<char16_t>(unit))) {
      table->reverse[unit] = preferred;
    }
  }
}

std::unique_ptr<CodePageTable> BuildTable(const PageSpec& spec) {
  IconvConverter to_wide("UTF-16LE", spec.iconv_name);
  if (!to_wide.ok()) return nullptr;
  IconvConverter from_wide(spec.iconv_name, "UTF-16LE");
  auto table = std::make_unique<CodePageTable>();
  table->code_page = spec.code_page;
  table->double_byte = spec.double_byte;
  table->unicode_default = spec.unicode_default;
  std::array<bool, 256> filled{};
  BuildForward(spec, to_wide, table.get(), &filled);
  BuildReverse(filled, from_wide, table.get());
  table->ascii_same = true;
  for (unsigned b = 0; b < 0x80; ++b) {
    if (table->single[b] != b || table->lead[b] || table->reverse[b] != b) {
      table->ascii_same = false;
    }
  }
  return table;
}

struct TableSlot {
  std::once_flag once;
  std::unique_ptr<const CodePageTable> table;
};

const PageSpec* FindSpec(std::uint32_t code_page) {
  for (const PageSpec& spec : kPages) {
    if (spec.code_page == code_page) return &spec;
  }
  return nullptr;
}

}  // namespace

bool IsTablePage(std::uint32_t code_page) { return FindSpec(code_page) != nullptr; }

const CodePageTable* FindCodePageTable(std::uint32_t code_page) {
  const PageSpec* spec = FindSpec(code_page);
  if (!spec) return nullptr;
  // Lives until the process ends: conversions may run from other objects' destructors.
  static TableSlot* const slots = new TableSlot[kPageCount];
  TableSlot& slot = slots[spec - kPages];
  std::call_once(slot.once, [&] { slot.table = BuildTable(*spec); });
  return slot.table.get();
}

}  // namespace plat::text_internal

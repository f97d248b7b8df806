// The system code page decoder and encoder, converting through the platform's code pages.
#include <algorithm>
#include <atomic>
#include <cstddef>

#include "common/foundation/codec_chunks.h"
#include "common/foundation/text_codec.h"
#include "common/foundation/utf.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t kInitialEncoderFlags = plat::WC_COMPOSITECHECK | plat::WC_DEFAULTCHAR;

// Written only from their initial values to 0, with an atomic exchange.
std::atomic<std::uint32_t> g_decoder_code_page{plat::CP_THREAD_ACP};
std::atomic<std::uint32_t> g_encoder_code_page{plat::CP_THREAD_ACP};
std::atomic<std::uint32_t> g_encoder_flags{kInitialEncoderFlags};

constexpr char kDefaultChar[] = "~";

// The code page in the setting and its information. When the platform does not know the page,
// the setting becomes 0 (the system ANSI page) for the whole process.
std::uint32_t SetUpCodePage(std::atomic<std::uint32_t>& setting, plat::CPINFO* info) {
  std::uint32_t code_page = setting.load(std::memory_order_relaxed);
  if (plat::GetCPInfo(code_page, info)) return code_page;
  setting.exchange(plat::CP_ACP);
  code_page = plat::CP_ACP;
  if (!plat::GetCPInfo(code_page, info)) {
    *info = plat::CPINFO{};
    info->MaxCharSize = 1;
  }
  return code_page;
}

// The number of the page that 0, 1 or 3 stand for.
std::uint32_t ActualCodePage(std::uint32_t code_page) {
  switch (code_page) {
    case plat::CP_ACP:
      return plat::GetACP();
    case plat::CP_OEMCP:
      return plat::GetOEMCP();
    case plat::CP_THREAD_ACP:
      return plat::GetThreadACP();
    default:
      return code_page;
  }
}

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// UTF-8 as a code page: sequences of two to four bytes; longer lead bytes are invalid bytes.
std::uint32_t UTF8PageSequenceLength(std::uint8_t lead) {
  const int n = UTF8SequenceLengthOrOne(lead);
  return n <= 4 ? static_cast<std::uint32_t>(n) : 1;
}

}  // namespace

std::uint32_t Sys8DecoderCodePage() { return g_decoder_code_page.load(std::memory_order_relaxed); }
std::uint32_t Sys8EncoderCodePage() { return g_encoder_code_page.load(std::memory_order_relaxed); }
std::uint32_t Sys8EncoderFlags() { return g_encoder_flags.load(std::memory_order_relaxed); }

namespace {

// The last answer of Sys8KeepsAscii: the encoder's page << 33 | the decoder's page << 1 | the
// answer; 0 before the first.
std::atomic<std::uint64_t> g_keeps_ascii{0};

bool PageKeepsAscii(std::uint32_t decoder_page, std::uint32_t encoder_page) {
  char bytes[128];
  char16_t units[128];
  for (int i = 0; i < 128; ++i) {
    bytes[i] = static_cast<char>(i);
    units[i] = static_cast<char16_t>(i);
  }
  char16_t decoded[128];
  if (plat::MultiByteToWideChar(decoder_page, 0, bytes, 128, decoded, 128) != 128 ||
      !std::equal(units, units + 128, decoded)) {
    return false;
  }
  char encoded[128];
  return plat::WideCharToMultiByte(encoder_page, 0, units, 128, encoded, 128, nullptr,
                                   nullptr) == 128 &&
         std::equal(bytes, bytes + 128, encoded);
}

}  // namespace

bool Sys8KeepsAscii() {
  // Both settings are usually the same page, looked up once then.
  const std::uint32_t decoder_setting = Sys8DecoderCodePage();
  const std::uint32_t encoder_setting = Sys8EncoderCodePage();
  const std::uint32_t decoder_page = ActualCodePage(decoder_setting);
  const std::uint32_t encoder_page =
      encoder_setting == decoder_setting ? decoder_page : ActualCodePage(encoder_setting);
  const std::uint64_t key =
      (std::uint64_t{encoder_page} << 33) | (std::uint64_t{decoder_page} << 1);
  const std::uint64_t last = g_keeps_ascii.load(std::memory_order_relaxed);
  if (last != 0 && (last & ~std::uint64_t{1}) == key) return (last & 1) != 0;
  const bool keeps = PageKeepsAscii(decoder_page, encoder_page);
  g_keeps_ascii.store(key | (keeps ? 1 : 0), std::memory_order_relaxed);
  return keeps;
}

void ResetSys8SettingsForTesting() {
  g_decoder_code_page.exchange(plat::CP_THREAD_ACP);
  g_encoder_code_page.exchange(plat::CP_THREAD_ACP);
  g_encoder_flags.exchange(kInitialEncoderFlags);
}

// Decoder.

Sys8TextDecoderC::Sys8TextDecoderC(const TextEncodingI* encoding)
    : TextDecoderWithUnusedBytesC(2), encoding_(encoding ? encoding : GetSys8TextEncoding()) {
  plat::CPINFO info{};
  code_page_ = SetUpCodePage(g_decoder_code_page, &info);
  max_char_size_ = info.MaxCharSize;
  utf8_page_ = ActualCodePage(code_page_) == plat::CP_UTF8;
  flags_ = plat::MB_PRECOMPOSED;
  // A UTF-8 character may be cut anywhere in its four bytes.
  if (utf8_page_) capacity_ = 4;
  if (max_char_size_ > 1 && !utf8_page_) FindLeadBytes(info);
}

void Sys8TextDecoderC::FindLeadBytes(const plat::CPINFO& info) {
  // The page's lead-byte ranges, as pairs ended by 0, 0. When every pair but the closing one is
  // used the list may have been cut short, and each byte is asked for instead.
  constexpr std::size_t kMaxRanges = plat::MAX_LEADBYTES / 2 - 1;
  std::size_t ranges = 0;
  for (; ranges < kMaxRanges; ++ranges) {
    const std::uint8_t first = info.LeadByte[2 * ranges];
    const std::uint8_t last = info.LeadByte[2 * ranges + 1];
    if (first == 0 && last == 0) break;
    for (unsigned b = first; b <= last; ++b) lead_bytes_[b] = true;
  }
  if (ranges < kMaxRanges) return;
  for (unsigned b = 0; b < 256; ++b) {
    lead_bytes_[b] = plat::IsDBCSLeadByteEx(code_page_, static_cast<std::uint8_t>(b)) != 0;
  }
}

std::uint32_t Sys8TextDecoderC::MaxOutputBytes(std::uint32_t input_bytes) const {
  return SaturatingMultiply(used_ + input_bytes, 6);
}

std::uint32_t Sys8TextDecoderC::SequenceLength(const std::uint8_t* data,
                                               std::uint32_t available) const {
  if (available == 0) return 1;
  if (utf8_page_) return UTF8PageSequenceLength(*data);
  return lead_bytes_[*data] ? 2 : 1;
}

std::uint32_t Sys8TextDecoderC::CompletePrefix(const std::uint8_t* data,
                                               std::uint32_t length) const {
  if (length == 0) return 0;
  if (utf8_page_) {
    // The last sequence start; the piece ends inside it when fewer bytes follow than it needs.
    const std::uint32_t lowest = length > 4 ? length - 4 : 0;
    for (std::uint32_t i = length; i-- > lowest;) {
      if (IsContinuation(data[i])) continue;
      return length - i < UTF8PageSequenceLength(data[i]) ? i : length;
    }
    return length;
  }
  if (max_char_size_ <= 1) return length;
  // A character is a lead byte with the byte after it (unless that is NUL), or one byte. A byte
  // that is no lead byte (NUL never is) always ends a character, so only the lead bytes at the
  // end need pairing: when there is an odd number of them, the last one has lost its trail byte
  // to the next piece.
  std::uint32_t leads = 0;
  while (leads < length && lead_bytes_[data[length - 1 - leads]]) ++leads;
  return leads % 2 == 1 ? length - 1 : length;
}

std::uint32_t Sys8TextDecoderC::ToWide(const std::uint8_t* data, std::uint32_t length) {
  const std::size_t needed = std::size_t{length} + 1;
  if (wide_.size() < needed) wide_.resize(needed);
  for (;;) {
    const int units = plat::MultiByteToWideChar(
        code_page_, flags_, reinterpret_cast<const char*>(data), static_cast<int>(length),
        wide_.data(), static_cast<int>(std::min<std::size_t>(wide_.size(), 0x7FFFFFFF)));
    if (units > 0) return static_cast<std::uint32_t>(units);
    const plat::DWORD error = plat::GetLastError();
    if (error == plat::ERROR_INSUFFICIENT_BUFFER && wide_.size() < 0x7FFFFFFF) {
      wide_.resize(wide_.size() + wide_.size() / 2 + 1);
    } else if (error == plat::ERROR_INVALID_FLAGS && flags_ != 0) {
      flags_ = 0;  // UTF-8 takes no MB_PRECOMPOSED
    } else {
      return 0;
    }
  }
}

std::uint32_t Sys8TextDecoderC::CountOutput(const std::uint8_t* data, std::uint32_t length,
                                            std::uint32_t* consumed) {
  const std::uint32_t prefix = CompletePrefix(data, length);
  *consumed = prefix;
  if (prefix == 0) return 0;
  const std::uint32_t units = ToWide(data, prefix);
  return UTF16ToUTF8Length(wide_.data(), units, nullptr);
}

std::uint32_t Sys8TextDecoderC::ConvertChunk(const std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t* consumed, std::uint8_t* output,
                                             std::uint32_t capacity, std::int32_t* characters) {
  if (characters) *characters = 0;
  const std::uint32_t prefix = CompletePrefix(data, length);
  *consumed = prefix;
  if (prefix == 0) return 0;
  const std::uint32_t units = ToWide(data, prefix);
  return UTF16ToUTF8(wide_.data(), units, output, capacity, characters, nullptr);
}

// Encoder.

Sys8TextEncoderC::Sys8TextEncoderC(const TextEncodingI* encoding)
    : encoding_(encoding ? encoding : GetSys8TextEncoding()) {
  plat::CPINFO info{};
  code_page_ = SetUpCodePage(g_encoder_code_page, &info);
}

std::uint32_t Sys8TextEncoderC::Convert(const std::uint8_t* data, std::uint32_t length,
                                        std::uint8_t* output, std::uint32_t capacity, bool* lossy,
                                        std::uint32_t* consumed) {
  // The units kept from the last piece go first. Each complete UTF-8 sequence gives at most as
  // many units as it has bytes.
  const std::size_t kept = pending_.size();
  const std::size_t needed = kept + std::size_t{length} + 1;
  if (wide_.size() < needed) wide_.resize(needed);
  std::copy(pending_.begin(), pending_.end(), wide_.begin());
  bool lost = false;
  const std::uint32_t units = static_cast<std::uint32_t>(kept) +
                              UTF8ToUTF16Units(data, length, wide_.data() + kept, &lost, consumed);
  if (lossy) *lossy = lost;
  if (units == 0) return 0;

  std::uint32_t flags = g_encoder_flags.load(std::memory_order_relaxed);
  char* const bytes = reinterpret_cast<char*>(output);
  const int byte_length =
      output ? static_cast<int>(std::min<std::uint32_t>(capacity, 0x7FFFFFFF)) : 0;
  for (;;) {
    // With composition, what a mark in the next piece could still compose with waits for it
    // (Finish writes it), so that the output does not depend on where the input is cut.
    const std::uint32_t keep =
        finishing_ || (flags & plat::WC_COMPOSITECHECK) == 0
            ? 0
            : static_cast<std::uint32_t>(plat::PendingCompositionLength(wide_.data(), units));
    const std::uint32_t count = units - keep;
    pending_.assign(wide_.data() + count, wide_.data() + units);
    // A byte length of 0 would ask for the size instead of converting.
    if (count == 0 || (output && capacity == 0)) return 0;
    plat::BOOL used_default = 0;
    const int written = plat::WideCharToMultiByte(
        code_page_, flags, wide_.data(), static_cast<int>(count), bytes, byte_length,
        use_default_char_ ? kDefaultChar : nullptr, use_default_char_ ? &used_default : nullptr);
    if (written > 0) {
      if (used_default && lossy) *lossy = true;
      return static_cast<std::uint32_t>(written);
    }
    const plat::DWORD error = plat::GetLastError();
    if (error != plat::ERROR_INVALID_PARAMETER && error != plat::ERROR_INVALID_FLAGS) return 0;
    if (flags != 0) {
      // The page takes none of the flags (UTF-8): off for the whole process.
      g_encoder_flags.exchange(0);
      flags = 0;
    } else if (use_default_char_) {
      // Nor a default character (UTF-8, which can hold every character anyway).
      use_default_char_ = false;
    } else {
      return 0;
    }
  }
}

std::uint32_t Sys8TextEncoderC::CountOutput(const std::uint8_t* data, std::uint32_t length,
                                            std::uint32_t* consumed) {
  return Convert(data, length, nullptr, 0, nullptr, consumed);
}

std::uint32_t Sys8TextEncoderC::ConvertChunk(const std::uint8_t* data, std::uint32_t length,
                                             std::uint8_t* output, std::uint32_t capacity,
                                             bool* lossy, std::uint32_t* consumed) {
  std::uint8_t none = 0;
  return Convert(data, length, output ? output : &none, output ? capacity : 0, lossy, consumed);
}

std::uint32_t Sys8TextEncoderC::FinishLength() {
  if (used_ == 0 && pending_.empty()) return 0;
  SaveState();
  std::uint8_t repaired[3 * kMaxCarry];
  const std::uint32_t length = used_ != 0 ? UTF8RepairTail(buffer_, used_, repaired, nullptr) : 0;
  finishing_ = true;
  std::uint32_t consumed = 0;
  const std::uint32_t bytes = Convert(repaired, length, nullptr, 0, nullptr, &consumed);
  finishing_ = false;
  RestoreState();
  return bytes;
}

std::uint32_t Sys8TextEncoderC::Finish(std::uint8_t* output, std::uint32_t capacity, bool* lossy) {
  if (lossy) *lossy = false;
  if (used_ == 0 && pending_.empty()) return 0;
  if (FinishLength() > capacity) return 0;  // the carry stays for a call with room
  std::uint8_t repaired[3 * kMaxCarry];
  const std::uint32_t length = used_ != 0 ? UTF8RepairTail(buffer_, used_, repaired, nullptr) : 0;
  finishing_ = true;
  std::uint32_t consumed = 0;
  bool lost = false;
  std::uint8_t none = 0;
  const std::uint32_t bytes =
      Convert(repaired, length, output ? output : &none, output ? capacity : 0, &lost, &consumed);
  finishing_ = false;
  used_ = 0;
  pending_.clear();
  if (lossy) *lossy = lost;
  return bytes;
}

void Sys8TextEncoderC::SaveState() {
  FromUTF8TextEncoderC::SaveState();
  saved_pending_ = pending_;
}

void Sys8TextEncoderC::RestoreState() {
  FromUTF8TextEncoderC::RestoreState();
  pending_ = saved_pending_;
}

std::uint32_t KeptCharactersStart(const TextEncodingI* encoding, const std::uint8_t* data,
                                  std::uint32_t length) {
  if (encoding != GetSys8TextEncoding() || data == nullptr || length == 0 ||
      (Sys8EncoderFlags() & plat::WC_COMPOSITECHECK) == 0) {
    return length;
  }
  // The kept units are at most kMaxPendingComposition characters of the Basic Multilingual Plane
  // (one unit and at most three bytes each); the window holds them and the character before.
  constexpr std::uint32_t kWindow = 3 * (plat::kMaxPendingComposition + 2) + 2;
  std::uint32_t start = length > kWindow ? length - kWindow : 0;
  // Every byte that is no continuation byte starts a character of the encoder's walk.
  while (start < length && (data[start] & 0xC0) == 0x80) ++start;
  if (start == length) return length;
  char16_t units[kWindow];
  std::uint32_t consumed = 0;
  const std::uint32_t count =
      UTF8ToUTF16Units(data + start, length - start, units, nullptr, &consumed);
  std::size_t kept = plat::PendingCompositionLength(units, count);
  // Each kept unit is a well-formed sequence of its own: step back over that many.
  std::uint32_t at = length;
  while (kept > 0 && at > start) {
    --at;
    while (at > start && (data[at] & 0xC0) == 0x80) --at;
    --kept;
  }
  return at;
}

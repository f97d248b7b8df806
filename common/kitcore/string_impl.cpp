#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <typeinfo>

#include "common/foundation/encoding_names.h"
#include "common/foundation/text_codec.h"
#include "common/foundation/utf.h"
#include "common/foundation/utf_walk.h"
#include "common/kitcore/byte_compare.h"
#include "common/kitcore/string_impl_c.h"
#include "common/kitcore/text_encodings.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/text.h"

namespace {

// The position cache word: index in the high half, byte offset in the low half.
constexpr std::uint64_t kEmptyCache = std::uint64_t{0xFFFFFFFF} << 32;

// Texts are measured in 32-bit byte counts; a size beyond this cannot be held and is treated as
// running out of memory.
constexpr std::uint32_t kMaxTextBytes = 0xFFFFFF00u;

constexpr std::uint8_t kNul = 0;

std::uint32_t AddSizes(std::uint32_t a, std::uint32_t b) {
  if (a > kMaxTextBytes || b > kMaxTextBytes - a) throw std::bad_alloc();
  return a + b;
}

std::int32_t ClampToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t AsciiToLower(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 0x20u : c; }

bool IsUTF8Name(const char* encoding) { return encoding && EncodingNamesEqual(encoding, kEncUtf8); }

const TextEncodingI* LookUpEncoding(const char* encoding) {
  return encoding ? FindTextEncoding(encoding) : nullptr;
}

// Whether a text of ASCII characters only is the same bytes in the encoding, both ways (one
// terminating NUL byte included): such a text is copied instead of converted.
bool KeepsAscii(const TextEncodingI* encoding) {
  return encoding == GetUTF8TextEncoding() || encoding == GetASCIITextEncoding() ||
         (encoding == GetSys8TextEncoding() && Sys8KeepsAscii());
}

bool IsAscii(const std::uint8_t* data, std::uint32_t size) {
  return utf_walk::AsciiPrefix(data, size) == size;
}

// The offset of the next sequence: UTF8SequenceLengthOrOne bytes, cut at the end of the text.
std::uint32_t NextSequence(const std::uint8_t* text, std::uint32_t size, std::uint32_t offset) {
  std::uint32_t step = static_cast<std::uint32_t>(UTF8SequenceLengthOrOne(text[offset]));
  return offset + std::min(step, size - offset);
}

// The code point of the sequence at *offset (one cut off by the end of the text reads as
// U+FFFD); *offset moves to the next sequence. *offset is below size.
std::uint32_t DecodeSequence(const std::uint8_t* text, std::uint32_t size, std::uint32_t* offset) {
  std::uint32_t start = *offset;
  std::uint32_t next = NextSequence(text, size, start);
  *offset = next;
  if (next - start < static_cast<std::uint32_t>(UTF8SequenceLengthOrOne(text[start]))) {
    return kReplacementChar;
  }
  const std::uint8_t* cursor = text + start;
  return UTF8DecodeNext(cursor);
}

bool IsASCII(const std::uint8_t* data, std::uint32_t size) {
  return std::all_of(data, data + size, [](std::uint8_t byte) { return byte < 0x80; });
}

std::string_view AsView(const std::uint8_t* data, std::uint32_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}
std::string_view AsView(const LentUTF8C& text) { return AsView(text.data(), text.size()); }

// The first code point of a non-empty text.
std::uint32_t FirstCodePoint(const LentUTF8C& text) {
  std::uint32_t offset = 0;
  return DecodeSequence(text.data(), text.size(), &offset);
}

bool SetContains(const LentUTF8C& set, std::uint32_t code_point) {
  std::uint32_t offset = 0;
  while (offset < set.size()) {
    if (DecodeSequence(set.data(), set.size(), &offset) == code_point) return true;
  }
  return false;
}

bool IsDigit(std::uint32_t code_point) {
  int value = UnicodeDigitValue(code_point);
  return value >= 0 && value <= 9;
}

// A run of decimal digits: where its significant digits (after leading zeros) start, how many
// there are, and where the run ends.
struct DigitRunC {
  std::uint32_t significant;
  std::uint32_t digits;
  std::uint32_t end;
};

DigitRunC ScanDigitRun(const std::uint8_t* text, std::uint32_t size, std::uint32_t offset) {
  DigitRunC run{offset, 0, offset};
  bool leading = true;
  while (run.end < size) {
    std::uint32_t next = run.end;
    int value = UnicodeDigitValue(DecodeSequence(text, size, &next));
    if (value < 0 || value > 9) break;
    if (leading && value == 0) {
      run.significant = next;
    } else {
      leading = false;
      ++run.digits;
    }
    run.end = next;
  }
  return run;
}

// Compares two digit runs by value without accumulating it, so runs of any length compare
// right: the run with more significant digits is larger, equal counts compare digit by digit.
int CompareDigitRuns(const std::uint8_t* a, std::uint32_t a_size, const DigitRunC& run_a,
                     const std::uint8_t* b, std::uint32_t b_size, const DigitRunC& run_b) {
  if (run_a.digits != run_b.digits) return run_a.digits < run_b.digits ? -1 : 1;
  std::uint32_t offset_a = run_a.significant;
  std::uint32_t offset_b = run_b.significant;
  for (std::uint32_t i = 0; i < run_a.digits; ++i) {
    int digit_a = UnicodeDigitValue(DecodeSequence(a, a_size, &offset_a));
    int digit_b = UnicodeDigitValue(DecodeSequence(b, b_size, &offset_b));
    if (digit_a != digit_b) return digit_a < digit_b ? -1 : 1;
  }
  return 0;
}

// True when one of the last bytes announces a sequence longer than what is left: an encoder
// would carry those bytes to the end of the input. Well-formed text never does.
bool MayEndInCutSequence(const std::uint8_t* data, std::uint32_t size) {
  std::uint32_t from = size > 5 ? size - 5 : 0;
  for (std::uint32_t i = from; i < size; ++i) {
    if (static_cast<std::uint32_t>(UTF8SequenceLengthOrOne(data[i])) > size - i) return true;
  }
  return false;
}

// Byte counts of a text in an encoding: the text itself (including what the end of the input
// turns a cut-off last sequence into) and the terminator.
struct EncodedSizeC {
  std::uint32_t text;
  std::uint32_t terminator;
};

EncodedSizeC MeasureEncoded(const TextEncodingI& encoding, const std::uint8_t* data,
                            std::uint32_t size) {
  std::unique_ptr<TextEncoderI> encoder(encoding.CreateEncoder());
  EncodedSizeC result{encoder->OutputLength(data, size), 0};
  // What Finish adds at the end. Which bytes an encoder carries past a cut-off last sequence
  // depends on how it walks malformed text, so only a real run of the whole text tells; the
  // characters it keeps back for a combining mark that might follow, a run of those alone.
  const std::uint32_t from =
      MayEndInCutSequence(data, size) ? 0 : KeptCharactersStart(&encoding, data, size);
  if (from < size) {
    bool lossy = false;
    const std::uint32_t room =
        from == 0 ? result.text : encoder->OutputLength(data + from, size - from);
    std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[room + 1]);
    encoder->Encode(data + from, size - from, scratch.get(), room, &lossy);
    std::uint32_t finish = encoder->FinishLength();
    if (finish != 0) {
      std::unique_ptr<std::uint8_t[]> tail(new std::uint8_t[finish]);
      encoder->Finish(tail.get(), finish, &lossy);
      result.text = AddSizes(result.text, finish);
    }
  }
  result.terminator = encoder->OutputLength(&kNul, 1);
  return result;
}

// Encodes the text, ends the input and appends the terminator, so the output is terminated even
// when the text ends in a cut-off sequence. The capacity is at least the measured text plus
// terminator. Returns the bytes written; *lossy: whether a character was replaced.
std::uint32_t EncodeTerminated(const TextEncodingI& encoding, const std::uint8_t* data,
                               std::uint32_t size, std::uint8_t* output, std::uint32_t capacity,
                               bool* lossy) {
  std::unique_ptr<TextEncoderI> encoder(encoding.CreateEncoder());
  bool lost = false;
  bool any_lost = false;
  std::uint32_t written = encoder->Encode(data, size, output, capacity, &lost);
  any_lost |= lost;
  lost = false;
  written += encoder->Finish(output + written, capacity - written, &lost);
  any_lost |= lost;
  lost = false;
  written += encoder->Encode(&kNul, 1, output + written, capacity - written, &lost);
  any_lost |= lost;
  *lossy = any_lost;
  return written;
}

}  // namespace

// ---- LentUTF8C

LentUTF8C::LentUTF8C(StringImplI* impl) : impl_(impl), data_(&kNul) {
  if (!impl_) return;
  if (StringImplC* own = StringImplC::FromInterface(impl_)) {
    data_ = own->Bytes();
    size_ = own->Size();
    impl_ = nullptr;  // nothing to give back
    return;
  }
  std::uint32_t size = impl_->ByteLength(kEncUtf8);
  if (impl_->GetBuffer(&buffer_, kEncUtf8) && buffer_) {
    data_ = reinterpret_cast<const std::uint8_t*>(buffer_);
    size_ = size;
  }
}

LentUTF8C::~LentUTF8C() {
  if (impl_ && buffer_) impl_->ReleaseBuffer(buffer_, kEncUtf8);
}

StringImplC* StringImplC::FromOtherInterface(StringImplI* impl) {
  if (impl && (&typeid(*impl) == &typeid(StaticStringImplC) ||
               &typeid(*impl) == &typeid(EmptyStringImplC))) {
    return static_cast<StringImplC*>(impl);
  }
  return nullptr;
}

std::uint32_t StringImplC::DecodeAll(char32_t* out) const {
  std::uint32_t count = 0;
  for (std::uint32_t offset = 0; offset < byte_length_;) {
    if (buffer_[offset] < 0x80) {
      out[count++] = buffer_[offset++];
    } else {
      out[count++] = ReadAt(&offset);
    }
  }
  return count;
}

// ---- Storage

StringImplC::StringImplC() : position_cache_(kEmptyCache) {
  buffer_ = new std::uint8_t[1]{0};
  capacity_ = 1;
  SetCount(0);
}

void* StringImplC::operator new(std::size_t size) { return ::operator new(size); }

void* StringImplC::operator new(std::size_t size, RoomC room) {
  return ::operator new(size + room.bytes);
}

void StringImplC::operator delete(void* object) { ::operator delete(object); }

void StringImplC::operator delete(void* object, RoomC) { ::operator delete(object); }

StringImplC* StringImplC::NewWithText(const std::uint8_t* utf8, std::uint32_t length) {
  if (!utf8 || length == 0) return new StringImplC();
  // The capacity Reserve gives a new buffer: the text and the NUL, rounded up to 8.
  const RoomC room{((AddSizes(length, 1) - 1) | 7) + 1};
  return new (room) StringImplC(utf8, length, room);
}

StringImplC::StringImplC(const std::uint8_t* utf8, std::uint32_t length, RoomC room)
    : buffer_(OwnRoom()),
      byte_length_(length),
      capacity_(room.bytes),
      own_room_(true),
      position_cache_(kEmptyCache) {
  std::memcpy(buffer_, utf8, length);
  buffer_[length] = 0;
}

void StringImplC::DropBuffer(std::uint8_t* buffer) {
  if (own_room_ && buffer == OwnRoom()) {
    own_room_ = false;
    return;
  }
  delete[] buffer;
}

StringImplC::~StringImplC() { DropBuffer(buffer_); }

void StringImplC::Clear() {
  DropBuffer(buffer_);
  buffer_ = nullptr;
  SetCount(-1);
  byte_length_ = 0;
  capacity_ = 0;
  position_cache_.store(kEmptyCache, std::memory_order_relaxed);
}

void StringImplC::Reserve(std::uint32_t bytes) {
  bytes = std::max(bytes, byte_length_ + 1);
  if (bytes <= capacity_) return;
  std::uint64_t grown = 0;
  if (capacity_ != 0) grown = ((std::uint64_t{capacity_} * 3 / 2) | 31) + 1;
  std::uint64_t rounded = ((std::uint64_t{bytes} - 1) | 7) + 1;
  std::uint64_t capacity = std::max(grown, rounded);
  if (capacity > kMaxTextBytes) capacity = std::max<std::uint64_t>(rounded, kMaxTextBytes);
  auto* fresh = new std::uint8_t[capacity];
  if (buffer_) std::memcpy(fresh, buffer_, byte_length_);
  fresh[byte_length_] = 0;
  DropBuffer(buffer_);
  buffer_ = fresh;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

void StringImplC::Assign(const void* bytes, std::uint32_t length, const char* encoding) {
  Clear();
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  const TextEncodingI* text_encoding = nullptr;
  bool unchecked = encoding && EncodingNamesEqual(encoding, kEncVutf8);
  if (data && length != 0 && !unchecked) text_encoding = LookUpEncoding(encoding);
  if (!data || length == 0 || (!unchecked && !text_encoding)) {
    buffer_ = new std::uint8_t[1]{0};
    capacity_ = 1;
    SetCount(0);
    return;
  }
  if (unchecked) {
    Reserve(AddSizes(length, 1));
    std::memcpy(buffer_, data, length);
    byte_length_ = length;
    buffer_[byte_length_] = 0;
    return;
  }
  // ASCII text is its own UTF-8 in every encoding that keeps it.
  if (IsAscii(data, length) && KeepsAscii(text_encoding)) {
    Reserve(AddSizes(length, 1));
    std::memcpy(buffer_, data, length);
    byte_length_ = length;
    buffer_[byte_length_] = 0;
    SetCount(static_cast<std::int32_t>(length));
    return;
  }
  std::unique_ptr<TextDecoderI> decoder(text_encoding->CreateDecoder());
  Reserve(AddSizes(decoder->OutputLength(data, length), 1));
  std::int32_t characters = 0;
  byte_length_ = decoder->Decode(data, length, buffer_, capacity_ - 1, &characters);
  // A whole text is converted here, so an incomplete last character ends the input.
  std::uint32_t finish = decoder->FinishLength();
  if (finish != 0) {
    Reserve(AddSizes(byte_length_, AddSizes(finish, 1)));
    std::int32_t more = 0;
    byte_length_ += decoder->Finish(buffer_ + byte_length_, capacity_ - 1 - byte_length_, &more);
    characters += more;
  }
  buffer_[byte_length_] = 0;
  SetCount(characters);
}

void StringImplC::AssignConcat(StringImplI* first, StringImplI* second) {
  // The characters are counted only where both counts are known already; otherwise the count
  // is left to the first call that needs it (a long path joined with a name is not walked).
  auto known = [](StringImplI* text) -> std::int32_t {
    if (!text) return 0;
    const auto* own = dynamic_cast<const StringImplC*>(text);
    return own ? own->KnownCount() : text->Length();
  };
  const std::int32_t first_count = known(first);
  const std::int32_t second_count = known(second);
  const std::int32_t count = first_count < 0 || second_count < 0 ? -1 : first_count + second_count;
  LentUTF8C a(first);
  LentUTF8C b(second);
  Clear();
  Reserve(AddSizes(AddSizes(a.size(), b.size()), 1));
  std::memcpy(buffer_, a.data(), a.size());
  std::memcpy(buffer_ + a.size(), b.data(), b.size());
  byte_length_ = a.size() + b.size();
  buffer_[byte_length_] = 0;
  SetCount(count);
}

// ---- Walking and the position cache

std::uint32_t StringImplC::NextOffset(std::uint32_t offset) const {
  return NextSequence(buffer_, byte_length_, offset);
}

std::uint32_t StringImplC::PrevOffset(std::uint32_t offset) const {
  if (offset == 0) return 0;
  --offset;
  while (offset > 0 && (buffer_[offset] & 0xC0) == 0x80) --offset;
  return offset;
}

std::uint32_t StringImplC::ReadAt(std::uint32_t* offset) const {
  return DecodeSequence(buffer_, byte_length_, offset);
}

StringImplC::PositionC StringImplC::LoadCache() const {
  std::uint64_t word = position_cache_.load(std::memory_order_relaxed);
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(word >> 32)),
          static_cast<std::uint32_t>(word)};
}

void StringImplC::StoreCache(PositionC position) {
  std::uint64_t word = kEmptyCache;
  if (position.index > 0) {
    word = (std::uint64_t{static_cast<std::uint32_t>(position.index)} << 32) | position.offset;
  }
  position_cache_.store(word, std::memory_order_relaxed);
}

StringImplC::PositionC StringImplC::Seek(std::int32_t index) {
  const std::int32_t count = KnownCount();
  if (count >= 0) {
    // Every character one byte: the index is the offset.
    if (static_cast<std::uint32_t>(count) == byte_length_) {
      std::uint32_t offset = std::min(static_cast<std::uint32_t>(index), byte_length_);
      return {static_cast<std::int32_t>(offset), offset};
    }
    if (index >= count) return {count, byte_length_};
  }
  const PositionC cached = LoadCache();
  PositionC forward{0, 0};
  if (cached.index > 0 && cached.index <= index) forward = cached;
  bool has_backward = true;
  PositionC backward{0, 0};
  if (cached.index > 0 && index < cached.index) {
    backward = cached;
  } else if (count >= 0) {
    backward = {count, byte_length_};
  } else {
    has_backward = false;
  }

  PositionC result;
  if (!has_backward ||
      std::int64_t{index} - forward.index < 2 * (std::int64_t{backward.index} - index)) {
    result = forward;
    while (result.index < index && result.offset < byte_length_) {
      result.offset = NextOffset(result.offset);
      ++result.index;
    }
    // The text ended first: the end, cache unchanged.
    if (result.index < index) return result;
  } else {
    result = backward;
    while (result.index > index) {
      result.offset = PrevOffset(result.offset);
      --result.index;
    }
  }
  if (result.index > 0) StoreCache(result);
  return result;
}

// ---- Reference counts and simple queries

std::int32_t StringImplC::AddRef() { return RefCountC::AddRef(); }

std::int32_t StringImplC::Release() { return RefCountC::Release(); }

bool StringImplC::IsShared() { return RefCount() > 1; }

StringImplFactoryI* StringImplC::GetFactory() { return StringImplFactoryC::Instance(); }

std::int32_t StringImplC::Length() {
  std::int32_t count = KnownCount();
  if (count >= 0) return count;
  PositionC position = LoadCache();
  if (position.index <= 0) position = {0, 0};
  while (position.offset < byte_length_) {
    position.offset = NextOffset(position.offset);
    ++position.index;
  }
  SetCount(position.index);
  return position.index;
}

bool StringImplC::IsEmpty() { return byte_length_ == 0; }

std::uint32_t StringImplC::CharAt(std::int32_t index) {
  if (index < 0) return 0;
  PositionC position = Seek(index);
  if (position.index != index || position.offset >= byte_length_) return 0;
  return ReadAt(&position.offset);
}

// ---- Comparisons

namespace {

// Compare with a representation of another implementation, through its lent UTF-8 text.
[[gnu::noinline]] std::int32_t CompareWithLent(const std::uint8_t* a, std::uint32_t a_size,
                                               StringImplI* other) {
  LentUTF8C text(other);
  return byte_compare::CompareBytes(a, a_size, text.data(), text.size());
}

}  // namespace

std::int32_t StringImplC::Compare(StringImplI* other) {
  // Nearly every text is a plain representation, whose bytes are read here directly; the shared
  // ones and those of another implementation are lent. (A text compared with itself gives 0 from
  // its bytes like any other.)
  if (other && &typeid(*other) == &typeid(StringImplC)) [[likely]] {
    const auto* own = static_cast<const StringImplC*>(other);
    return byte_compare::CompareBytes(buffer_, byte_length_, own->buffer_, own->byte_length_);
  }
  return CompareWithLent(buffer_, byte_length_, other);
}

std::int32_t StringImplC::CompareIgnoreCase(StringImplI* other) {
  LentUTF8C text(other);
  std::uint32_t mine = 0;
  std::uint32_t theirs = 0;
  // Characters are read in step until both texts are used up; a text that is used up reads as
  // its terminator, 0. (Stopping at the shorter byte length would call "\u212A" equal to "kab".)
  while (mine < byte_length_ || theirs < text.size()) {
    // Two ASCII characters compare without decoding.
    if (mine < byte_length_ && theirs < text.size() && buffer_[mine] < 0x80 &&
        text.data()[theirs] < 0x80) {
      const std::uint32_t a = AsciiToLower(buffer_[mine++]);
      const std::uint32_t b = AsciiToLower(text.data()[theirs++]);
      if (a != b) return ClampToInt32(std::int64_t{a} - b);
      continue;
    }
    std::uint32_t a = 0;
    if (mine < byte_length_) a = UnicodeToLower(ReadAt(&mine));
    std::uint32_t b = 0;
    if (theirs < text.size()) b = UnicodeToLower(DecodeSequence(text.data(), text.size(), &theirs));
    if (a != b) return ClampToInt32(std::int64_t{a} - b);
  }
  return ClampToInt32(std::int64_t{byte_length_} - text.size());
}

std::int32_t StringImplC::CompareNatural(StringImplI* other, bool ignore_case) {
  if (other == this) return 0;
  LentUTF8C text(other);
  std::uint32_t mine = 0;
  std::uint32_t theirs = 0;
  while (mine < byte_length_ && theirs < text.size()) {
    const std::uint32_t mine_start = mine;
    const std::uint32_t theirs_start = theirs;
    std::uint32_t a = ReadAt(&mine);
    std::uint32_t b = DecodeSequence(text.data(), text.size(), &theirs);
    bool a_digit = IsDigit(a);
    bool b_digit = IsDigit(b);
    if (a_digit && b_digit) {
      DigitRunC run_a = ScanDigitRun(buffer_, byte_length_, mine_start);
      DigitRunC run_b = ScanDigitRun(text.data(), text.size(), theirs_start);
      int order = CompareDigitRuns(buffer_, byte_length_, run_a, text.data(), text.size(), run_b);
      if (order != 0) return order;
      mine = run_a.end;
      theirs = run_b.end;
      continue;
    }
    if (a_digit != b_digit) return a_digit ? -1 : 1;
    if (ignore_case) {
      a = UnicodeToLower(a);
      b = UnicodeToLower(b);
    }
    if (a != b) return a < b ? -1 : 1;
  }
  bool mine_out = mine >= byte_length_;
  bool theirs_out = theirs >= text.size();
  if (mine_out && theirs_out) return 0;
  return mine_out ? -1 : 1;
}

// ---- Searches

bool StringImplC::SearchStart(std::int32_t after, PositionC* start) {
  std::int64_t first = after < 0 ? 0 : std::int64_t{after} + 1;
  if (first > std::numeric_limits<std::int32_t>::max()) return false;
  *start = Seek(static_cast<std::int32_t>(first));
  return start->index == first && start->offset < byte_length_;
}

StringImplC::PositionC StringImplC::SearchEnd(std::int32_t before) {
  std::int32_t length = Length();
  std::int32_t end = (before < 0 || before > length) ? length : before;
  return Seek(end);
}

StringImplC::MatchC StringImplC::MatchAt(PositionC candidate, const LentUTF8C& pattern,
                                         PositionC* end) const {
  std::uint32_t offset = candidate.offset;
  std::uint32_t pattern_offset = 0;
  std::int32_t matched = 0;
  while (pattern_offset < pattern.size()) {
    if (offset >= byte_length_) return MatchC::kTextEnded;
    if (ReadAt(&offset) != DecodeSequence(pattern.data(), pattern.size(), &pattern_offset)) {
      return MatchC::kDiffers;
    }
    ++matched;
  }
  *end = {candidate.index + matched, offset};
  return MatchC::kFound;
}

bool StringImplC::AllSingleBytes() const {
  return KnownCount() == static_cast<std::int64_t>(byte_length_);
}

std::int32_t StringImplC::Find(StringImplI* other, std::int32_t after) {
  LentUTF8C pattern(other);
  if (pattern.size() == 0) return -1;
  if (AllSingleBytes() && IsASCII(pattern.data(), pattern.size())) {
    // Indices are byte offsets, and ASCII characters match exactly where their bytes do.
    const std::uint64_t first = after < 0 ? 0 : std::uint64_t{std::uint32_t(after)} + 1;
    if (first >= byte_length_) return -1;
    const std::size_t found = AsView(buffer_, byte_length_).find(AsView(pattern), first);
    if (found == std::string_view::npos) return -1;
    const auto end = static_cast<std::int32_t>(found + pattern.size());
    StoreCache({end, static_cast<std::uint32_t>(end)});
    return static_cast<std::int32_t>(found);
  }
  PositionC candidate;
  if (!SearchStart(after, &candidate)) return -1;
  // A character that decodes to anything but U+FFFD has exactly one byte form, so a candidate
  // whose first byte differs from the pattern's cannot match.
  const std::uint8_t first_byte = pattern.data()[0];
  const bool quick_reject = FirstCodePoint(pattern) != kReplacementChar;
  while (candidate.offset < byte_length_) {
    if (quick_reject && buffer_[candidate.offset] != first_byte) {
      candidate.offset = NextOffset(candidate.offset);
      ++candidate.index;
      continue;
    }
    PositionC end;
    switch (MatchAt(candidate, pattern, &end)) {
      case MatchC::kFound:
        StoreCache(end);
        return candidate.index;
      case MatchC::kTextEnded:  // no later candidate can hold the pattern either
        return -1;
      case MatchC::kDiffers:
        break;
    }
    candidate.offset = NextOffset(candidate.offset);
    ++candidate.index;
  }
  return -1;
}

std::int32_t StringImplC::FindLast(StringImplI* other, std::int32_t before) {
  LentUTF8C pattern(other);
  if (pattern.size() == 0) return -1;
  if (AllSingleBytes() && IsASCII(pattern.data(), pattern.size())) {
    const std::uint32_t end = (before < 0 || std::uint32_t(before) > byte_length_)
                                  ? byte_length_
                                  : static_cast<std::uint32_t>(before);
    if (end < pattern.size()) return -1;
    const std::size_t found =
        AsView(buffer_, byte_length_).rfind(AsView(pattern), end - pattern.size());
    if (found == std::string_view::npos) return -1;
    const auto match_end = static_cast<std::int32_t>(found + pattern.size());
    StoreCache({match_end, static_cast<std::uint32_t>(match_end)});
    return static_cast<std::int32_t>(found);
  }
  std::int32_t pattern_length = other->Length();
  PositionC end = SearchEnd(before);
  if (end.index < pattern_length) return -1;
  PositionC candidate = Seek(end.index - pattern_length);
  for (;;) {
    PositionC match_end;
    if (MatchAt(candidate, pattern, &match_end) == MatchC::kFound) {
      StoreCache(match_end);
      return candidate.index;
    }
    if (candidate.index <= 0) return -1;
    candidate.offset = PrevOffset(candidate.offset);
    --candidate.index;
  }
}

std::int32_t StringImplC::FindChar(std::uint32_t code_point, std::int32_t after) {
  if (code_point < 0x80 && AllSingleBytes()) {
    const std::uint64_t first = after < 0 ? 0 : std::uint64_t{std::uint32_t(after)} + 1;
    if (first >= byte_length_) return -1;
    const void* found =
        std::memchr(buffer_ + first, static_cast<int>(code_point), byte_length_ - first);
    if (!found) return -1;
    return static_cast<std::int32_t>(static_cast<const std::uint8_t*>(found) - buffer_);
  }
  PositionC position;
  if (!SearchStart(after, &position)) return -1;
  std::int32_t index = position.index;
  std::uint32_t offset = position.offset;
  while (offset < byte_length_) {
    if (ReadAt(&offset) == code_point) return index;
    ++index;
  }
  return -1;
}

std::int32_t StringImplC::FindLastChar(std::uint32_t code_point, std::int32_t before) {
  PositionC position = SearchEnd(before);
  while (position.index > 0) {
    position.offset = PrevOffset(position.offset);
    --position.index;
    std::uint32_t offset = position.offset;
    if (ReadAt(&offset) == code_point) return position.index;
  }
  return -1;
}

std::int32_t StringImplC::FindFirstInSet(StringImplI* set, std::int32_t after, bool in_set) {
  LentUTF8C members(set);
  PositionC position;
  if (!SearchStart(after, &position)) return -1;
  std::int32_t index = position.index;
  std::uint32_t offset = position.offset;
  while (offset < byte_length_) {
    if (SetContains(members, ReadAt(&offset)) == in_set) return index;
    ++index;
  }
  return -1;
}

std::int32_t StringImplC::FindLastInSet(StringImplI* set, std::int32_t before, bool in_set) {
  LentUTF8C members(set);
  PositionC position = SearchEnd(before);
  while (position.index > 0) {
    position.offset = PrevOffset(position.offset);
    --position.index;
    std::uint32_t offset = position.offset;
    if (SetContains(members, ReadAt(&offset)) == in_set) return position.index;
  }
  return -1;
}

std::int32_t StringImplC::FindFirstOf(StringImplI* set, std::int32_t after) {
  return FindFirstInSet(set, after, true);
}

std::int32_t StringImplC::FindLastOf(StringImplI* set, std::int32_t before) {
  return FindLastInSet(set, before, true);
}

std::int32_t StringImplC::FindFirstNotOf(StringImplI* set, std::int32_t after) {
  return FindFirstInSet(set, after, false);
}

std::int32_t StringImplC::FindLastNotOf(StringImplI* set, std::int32_t before) {
  return FindLastInSet(set, before, false);
}

// ---- Text in other encodings

std::uint32_t StringImplC::ByteLength(const char* encoding) {
  if (IsUTF8Name(encoding)) return byte_length_;
  const TextEncodingI* text_encoding = LookUpEncoding(encoding);
  if (!text_encoding) return 0;
  if (IsAscii(buffer_, byte_length_) && KeepsAscii(text_encoding)) return byte_length_;
  return MeasureEncoded(*text_encoding, buffer_, byte_length_).text;
}

bool StringImplC::GetBuffer(char** buffer, const char* encoding) {
  if (!buffer) return false;
  if (IsUTF8Name(encoding)) {
    *buffer = reinterpret_cast<char*>(buffer_);
    return true;
  }
  *buffer = nullptr;
  const TextEncodingI* text_encoding = LookUpEncoding(encoding);
  if (!text_encoding) return false;
  if (IsAscii(buffer_, byte_length_) && KeepsAscii(text_encoding)) {
    auto* output = new char[AddSizes(byte_length_, 1)];
    std::memcpy(output, buffer_, byte_length_);
    output[byte_length_] = 0;
    *buffer = output;
    return true;
  }
  EncodedSizeC size = MeasureEncoded(*text_encoding, buffer_, byte_length_);
  std::uint32_t capacity = AddSizes(size.text, size.terminator);
  auto* output = new char[capacity];
  bool lossy = false;
  EncodeTerminated(*text_encoding, buffer_, byte_length_, reinterpret_cast<std::uint8_t*>(output),
                   capacity, &lossy);
  *buffer = output;
  return !lossy;
}

void StringImplC::ReleaseBuffer(char* buffer, const char* encoding) {
  if (IsUTF8Name(encoding)) return;
  delete[] buffer;
}

bool StringImplC::CopyTo(char* buffer, std::uint32_t* size, const char* encoding) {
  if (!size) return false;
  const TextEncodingI* text_encoding = LookUpEncoding(encoding);
  if (!text_encoding) {
    *size = 0;
    return false;
  }
  if (IsAscii(buffer_, byte_length_) && KeepsAscii(text_encoding)) {
    const std::uint32_t capacity = buffer ? *size : 0;
    if (capacity > byte_length_) {
      std::memcpy(buffer, buffer_, byte_length_);
      buffer[byte_length_] = 0;
    } else if (capacity != 0) {
      std::memcpy(buffer, buffer_, capacity);  // the first bytes, unterminated
    }
    *size = byte_length_;
    return true;
  }
  EncodedSizeC measured = MeasureEncoded(*text_encoding, buffer_, byte_length_);
  std::uint32_t needed = AddSizes(measured.text, measured.terminator);
  std::uint32_t capacity = buffer ? *size : 0;
  bool lossy = false;
  if (capacity >= needed) {
    EncodeTerminated(*text_encoding, buffer_, byte_length_, reinterpret_cast<std::uint8_t*>(buffer),
                     capacity, &lossy);
  } else {
    // A short buffer gets the first bytes of the whole encoded text, unterminated.
    std::unique_ptr<std::uint8_t[]> whole(new std::uint8_t[needed]);
    EncodeTerminated(*text_encoding, buffer_, byte_length_, whole.get(), needed, &lossy);
    if (capacity != 0) std::memcpy(buffer, whole.get(), capacity);
  }
  *size = measured.text;
  return !lossy;
}

BSTRRecordC* StringImplC::ToBSTR() {
  std::uint32_t bytes = ByteLength(kEncWchar);
  auto* holder = new BSTRRecordC;
  holder->bstr = plat::SysAllocStringLen(nullptr, bytes / 2);
  // Running out of memory ends the process, as it does for every allocation.
  if (!holder->bstr) {
    delete holder;
    throw std::bad_alloc();
  }
  std::uint32_t size = AddSizes(bytes, 2);
  CopyTo(reinterpret_cast<char*>(holder->bstr), &size, kEncWchar);
  return holder;
}

// ---- New texts and changes in place

StringImplI* StringImplC::Substring(std::int32_t start, std::int32_t count) {
  if (start < 0) start = 0;
  if (start == 0 && count < 0) return this;
  PositionC first = Seek(start);
  std::uint32_t end = byte_length_;
  if (count >= 0) {
    if (KnownCount() >= 0 && static_cast<std::uint32_t>(KnownCount()) == byte_length_) {
      end = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{first.offset} + count, byte_length_));
    } else {
      end = first.offset;
      for (std::int32_t i = 0; i < count && end < byte_length_; ++i) end = NextOffset(end);
    }
  }
  return NewWithText(buffer_ + first.offset, end - first.offset);
}

void StringImplC::Erase(std::int32_t start, std::int32_t count) {
  if (start < 0) start = 0;
  PositionC first = Seek(start);
  std::uint32_t end = byte_length_;
  std::int32_t removed = 0;
  if (count >= 0) {
    end = first.offset;
    while (removed < count && end < byte_length_) {
      end = NextOffset(end);
      ++removed;
    }
  }
  if (end > first.offset) {
    std::memmove(buffer_ + first.offset, buffer_ + end, byte_length_ - end + 1);
    byte_length_ -= end - first.offset;
  }
  StoreCache(first);
  std::int32_t known = KnownCount();
  if (count < 0) {
    SetCount(-1);
  } else if (known >= 0) {
    SetCount(known - removed);
  }
}

void StringImplC::AppendChar(std::uint32_t code_point) {
  // Values above 0x7FFFFFFF have no UTF-8 form: nothing is appended and nothing counted.
  std::uint32_t bytes = static_cast<std::uint32_t>(UTF8EncodedLength(code_point));
  if (bytes == 0) return;
  Reserve(AddSizes(byte_length_, bytes + 1));
  std::uint8_t* cursor = buffer_ + byte_length_;
  UTF8EncodeNext(cursor, code_point);
  byte_length_ += bytes;
  buffer_[byte_length_] = 0;
  std::int32_t known = KnownCount();
  if (known >= 0) SetCount(known + 1);
}

void StringImplC::Append(StringImplI* other) {
  if (!other) return;
  std::uint32_t bytes = other->ByteLength(kEncUtf8);
  if (bytes == 0) return;
  Reserve(AddSizes(byte_length_, AddSizes(bytes, 1)));
  // Fetched after the room is made, so appending a text to itself reads the current buffer.
  LentUTF8C text(other);
  std::uint32_t copied = std::min(bytes, text.size());
  std::memmove(buffer_ + byte_length_, text.data(), copied);
  byte_length_ += copied;
  buffer_[byte_length_] = 0;
  SetCount(-1);
}

void StringImplC::Insert(std::int32_t index, StringImplI* other) {
  if (!other) return;
  if (index < 0) index = 0;
  LentUTF8C text(other);
  std::uint32_t bytes = text.size();
  if (bytes == 0) return;
  const std::uint8_t* source = text.data();
  // Inserting a text into itself: making room moves the bytes being inserted.
  std::unique_ptr<std::uint8_t[]> copy;
  if (other == this) {
    copy.reset(new std::uint8_t[bytes]);
    std::memcpy(copy.get(), source, bytes);
    source = copy.get();
  }
  Reserve(AddSizes(byte_length_, AddSizes(bytes, 1)));
  PositionC at = Seek(index);
  std::memmove(buffer_ + at.offset + bytes, buffer_ + at.offset, byte_length_ - at.offset + 1);
  std::memcpy(buffer_ + at.offset, source, bytes);
  byte_length_ += bytes;
  SetCount(-1);
  StoreCache(at);
}

void StringImplC::MapCase(std::uint32_t (*map)(std::uint32_t)) {
  std::uint8_t* old = buffer_;
  std::uint32_t old_length = byte_length_;
  buffer_ = nullptr;
  Clear();
  Reserve(AddSizes(old_length, 7));
  std::uint32_t written = 0;
  std::int32_t characters = 0;
  std::uint32_t offset = 0;
  while (offset < old_length) {
    std::uint32_t code_point = map(DecodeSequence(old, old_length, &offset));
    // Room for the longest sequence and the NUL.
    if (written + 7 >= capacity_) {
      byte_length_ = written;
      Reserve(AddSizes(written, 7));
    }
    std::uint8_t* cursor = buffer_ + written;
    UTF8EncodeNext(cursor, code_point);
    written = static_cast<std::uint32_t>(cursor - buffer_);
    ++characters;
  }
  byte_length_ = written;
  buffer_[written] = 0;
  SetCount(characters);
  DropBuffer(old);
}

void StringImplC::ToLower() { MapCase(&UnicodeToLower); }

void StringImplC::ToUpper() { MapCase(&UnicodeToUpper); }

// ---- The upper-case table

namespace {

struct CaseRangeC {
  std::uint16_t first;
  std::uint16_t last;
  std::int32_t delta;
};

constexpr CaseRangeC kUpperCaseRanges[] = {
#include "common/kitcore/unicode_upper.inc"
};

}  // namespace

std::uint32_t UnicodeToUpper(std::uint32_t code_point) {
  if (code_point > 0xFFFF) return code_point;
  // The first range whose last code point is not below the code point.
  const CaseRangeC* range = std::lower_bound(
      std::begin(kUpperCaseRanges), std::end(kUpperCaseRanges), code_point,
      [](const CaseRangeC& entry, std::uint32_t value) { return entry.last < value; });
  if (range == std::end(kUpperCaseRanges) || code_point < range->first) return code_point;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(code_point) + range->delta);
}

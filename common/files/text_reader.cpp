/*
 * Line, character and whole-text reading built on two abstract operations, ReadChars and PushBack.
 * StreamReaderC supplies them: it reads 1024-byte blocks from an InputStreamC into raw_ and
 * decodes them to UTF-8 in text_. It then cuts whole characters off the front of text_, and
 * pushed-back text is put back at that front. Byte-order mark handling runs once, in place of the
 * first block read.
 */
#include "common/files/text_reader.h"

#include <cstring>
#include <limits>

#include "common/files/file_service.h"
#include "common/files/text_bytes.h"

using files_internal::FromUtf8;
using files_internal::ToUtf8;

namespace {

constexpr std::uint32_t kBlockSize = 1024;
constexpr std::int32_t kLineChunk = 128;

// Byte offset of the character with that index in valid UTF-8 text (the size when it has fewer).
std::size_t OffsetOfChar(const std::string& text, std::int32_t index) {
  std::int32_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == index) return i;
    ++seen;
  }
  return text.size();
}

bool StartsWith(const std::vector<std::uint8_t>& bytes, const std::uint8_t* prefix,
                std::size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
}

}  // namespace

std::int32_t TextReaderC::ReadChar() {
  std::optional<StringC> next = ReadChars(1);
  if (!next || next->IsEmpty()) return -1;
  return static_cast<std::int32_t>(next->CharAt(0));
}

std::uint32_t TextReaderC::ReadLine(StringC* line) {
  std::string out;
  for (;;) {
    // Lines are gathered in chunks of 128 characters. What follows the line end is pushed back, so
    // the next read starts there.
    std::optional<StringC> chunk = ReadChars(kLineChunk);
    if (!chunk) break;
    std::string bytes = ToUtf8(*chunk);
    std::size_t end = bytes.find_first_of("\r\n");
    if (end == std::string::npos) {
      out.append(bytes);
      continue;
    }
    out.append(bytes, 0, end);
    std::size_t rest = end + 1;
    // When a CR ends the chunk, one more character is read. A LF is dropped as part of the same
    // line end; anything else is pushed back. At the end of the input nothing follows and nothing
    // is lost.
    if (bytes[end] == '\r') {
      if (rest < bytes.size()) {
        if (bytes[rest] == '\n') ++rest;
      } else if (std::optional<StringC> next = ReadChars(1)) {
        // The carriage return ended the chunk: a line feed right after it belongs to it.
        if (next->CharAt(0) != '\n') PushBack(*next);
      }
    }
    if (rest < bytes.size()) PushBack(FromUtf8(std::string_view(bytes).substr(rest)));
    *line = FromUtf8(out);
    return 0;
  }
  *line = FromUtf8(out);
  // The input ended: collected text is a last line without a line end, and nothing collected means
  // kTextEnd.
  return out.empty() ? kTextEnd : 0;
}

std::optional<StringC> TextReaderC::ReadLineNew() {
  StringC line;
  if (ReadLine(&line) != 0) return std::nullopt;
  return line;
}

void TextReaderC::ReadToEnd(StringC* text) {
  // The largest count keeps ReadChars reading until the stream ends.
  while (std::optional<StringC> chunk = ReadChars(std::numeric_limits<std::int32_t>::max())) {
    text->Append(*chunk);
  }
}

StreamReaderC::StreamReaderC(InputStreamC* stream, bool detect_mark, const TextEncodingI* encoding,
                             bool owns_stream)
    : stream_(stream), owns_stream_(owns_stream), detect_mark_(detect_mark) {
  // A null encoding means the system code page. An encoding that has a mark turns on skipping that
  // mark once.
  SetEncoding(encoding ? encoding : GetSys8TextEncoding());
  std::uint32_t mark_length = 0;
  encoding_->ByteOrderMark(&mark_length);
  skip_own_mark_ = mark_length > 0;
}

StreamReaderC::~StreamReaderC() { Close(); }

std::uint32_t StreamReaderC::Close() {
  std::uint32_t status = 0;
  // stream_ is set to null even when the reader does not own the stream, so ReadChars never reads
  // again. With text_ cleared, every later read finds nothing.
  if (stream_ && owns_stream_) {
    status = stream_->Close();
    delete stream_;
  }
  stream_ = nullptr;
  decoder_.reset();
  raw_.clear();
  decoded_.clear();
  text_.clear();
  return status;
}

void StreamReaderC::SetEncoding(const TextEncodingI* encoding) {
  // Keeping the decoder when the encoding is unchanged keeps its state.
  if (decoder_ && encoding_ == encoding) return;
  encoding_ = encoding;
  decoder_.reset(encoding->CreateDecoder());
}

bool StreamReaderC::ReadBlock() {
  std::size_t old_size = raw_.size();
  raw_.resize(old_size + kBlockSize);
  std::int32_t got = stream_->Read(raw_.data() + old_size, kBlockSize);
  // A zero or negative read count adds no bytes and shrinks raw_ back to its old size.
  raw_.resize(old_size + (got > 0 ? static_cast<std::size_t>(got) : 0));
  return got > 0;
}

bool StreamReaderC::Fill(std::size_t bytes) {
  while (raw_.size() < bytes) {
    if (!ReadBlock()) return true;
  }
  return false;
}

bool StreamReaderC::DetectByteOrderMark() {
  static const std::uint8_t kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
  static const std::uint8_t kLittleEndianMark[] = {0xFF, 0xFE};
  static const std::uint8_t kBigEndianMark[] = {0xFE, 0xFF};
  // Three bytes cover the longest mark. UTF-8 is checked before the two UTF-16 marks.
  bool ended = Fill(3);
  std::size_t skip = 0;
  if (StartsWith(raw_, kUtf8Mark, 3)) {
    SetEncoding(GetUTF8TextEncoding());
    skip = 3;
  } else if (StartsWith(raw_, kLittleEndianMark, 2)) {
    SetEncoding(GetUTF16LETextEncoding());
    skip = 2;
  } else if (StartsWith(raw_, kBigEndianMark, 2)) {
    SetEncoding(GetUTF16BETextEncoding());
    skip = 2;
  }
  raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(skip));
  return ended;
}

bool StreamReaderC::SkipOwnByteOrderMark() {
  std::uint32_t length = 0;
  const std::uint8_t* mark = encoding_->ByteOrderMark(&length);
  // With no mark the length is 0, so Fill reads nothing and nothing is erased.
  bool ended = Fill(length);
  if (mark && StartsWith(raw_, mark, length)) {
    raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return ended;
}

void StreamReaderC::DecodeRaw(bool at_end) {
  if (!raw_.empty()) {
    auto length = static_cast<std::uint32_t>(raw_.size());
    // raw_ is cleared whole after each decode, and the decoder keeps any incomplete character,
    // which FinishLength and Finish give out at the end.
    decoded_.resize(decoder_->MaxOutputBytes(length) + 4);
    std::uint32_t written = decoder_->Decode(raw_.data(), length, decoded_.data(),
                                             static_cast<std::uint32_t>(decoded_.size()), nullptr);
    text_.append(reinterpret_cast<const char*>(decoded_.data()), written);
    raw_.clear();
  }
  if (at_end) {
    // An incomplete character at the very end still counts: it becomes U+FFFD.
    if (std::uint32_t length = decoder_->FinishLength()) {
      decoded_.resize(length);
      std::uint32_t written = decoder_->Finish(decoded_.data(), length, nullptr);
      text_.append(reinterpret_cast<const char*>(decoded_.data()), written);
    }
  }
}

std::optional<StringC> StreamReaderC::ReadChars(std::int32_t count) {
  // Two thirds of the buffered bytes is a cheap lower bound of the characters they hold.
  while (stream_ && static_cast<std::int64_t>(text_.size()) * 2 / 3 < count) {
    bool ended;
    // The mark step stands in for the first block read, and clearing both flags makes it run only
    // once.
    if (detect_mark_ || skip_own_mark_) {
      ended = detect_mark_ ? DetectByteOrderMark() : SkipOwnByteOrderMark();
      detect_mark_ = false;
      skip_own_mark_ = false;
    } else {
      ended = !ReadBlock();
    }
    DecodeRaw(ended);
    if (ended) break;
  }
  if (text_.empty()) return std::nullopt;
  // A count of 0 or less cuts nothing, so it returns an empty text while text_ still holds
  // characters.
  std::size_t cut = count > 0 ? OffsetOfChar(text_, count) : 0;
  StringC result = FromUtf8(std::string_view(text_).substr(0, cut));
  text_.erase(0, cut);
  return result;
}

void StreamReaderC::PushBack(const StringC& text) { text_.insert(0, ToUtf8(text)); }

std::unique_ptr<StreamReaderC> OpenTextFileReader(const FileNameC& path, bool detect_mark,
                                                  const TextEncodingI* encoding,
                                                  std::uint32_t share, bool flag) {
  std::unique_ptr<IOStreamC> stream =
      GetFileService()->OpenStream(&path, kOpenExisting, kAccessRead, share, flag);
  if (!stream) return nullptr;
  // The reader gets the raw pointer and, with owns_stream true, closes and deletes it in Close.
  InputStreamC* input = stream.release();
  return std::make_unique<StreamReaderC>(input, detect_mark, encoding, true);
}

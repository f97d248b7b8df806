// Text readers: bytes of an encoding in, StringC characters, lines or the whole rest out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/files/file_name.h"
#include "common/files/file_stream.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_codec.h"

class TextReaderC {
 public:
  virtual ~TextReaderC() = default;
  virtual std::uint32_t Close() { return 0; }
  // The code point of the next character, -1 at the end of the input.
  virtual std::int32_t ReadChar();
  // At most count characters; nothing at the end of the input.
  virtual std::optional<StringC> ReadChars(std::int32_t count) = 0;
  // Puts the text in front of what is still to be read.
  virtual void PushBack(const StringC& text) = 0;
  // The next line without its line end (CR LF, LF and CR each end a line) into *line: 0, or
  // kTextEnd (0xE0CB001A) at the end of the input when nothing was read. A last line without a
  // line end is returned normally.
  virtual std::uint32_t ReadLine(StringC* line);
  // The next line, or nothing when ReadLine does not answer 0.
  virtual std::optional<StringC> ReadLineNew();
  // Everything still to be read (possibly empty) appended to *text.
  virtual void ReadToEnd(StringC* text);
};

class StreamReaderC : public TextReaderC {
 public:
  // A null encoding means the system code page. With detect_mark, a leading UTF-8 or UTF-16
  // byte-order mark chooses the encoding and is skipped; otherwise the encoding's own mark is
  // skipped when the input starts with it. With owns_stream, closing the reader closes and
  // deletes the stream.
  StreamReaderC(InputStreamC* stream, bool detect_mark, const TextEncodingI* encoding,
                bool owns_stream);
  ~StreamReaderC() override;
  StreamReaderC(const StreamReaderC&) = delete;
  StreamReaderC& operator=(const StreamReaderC&) = delete;

  // The status of closing an owned stream (0 otherwise). Every later read finds the end.
  std::uint32_t Close() override;
  std::optional<StringC> ReadChars(std::int32_t count) override;
  void PushBack(const StringC& text) override;

  // Decodes what follows with the encoding (nothing changes when it is the current one).
  void SetEncoding(const TextEncodingI* encoding);
  // The encoding the reader decodes with.
  const TextEncodingI* GetEncoding() const { return encoding_; }

 private:
  // Reads blocks until the raw buffer holds at least `bytes` bytes; true when the stream ended
  // first.
  bool Fill(std::size_t bytes);
  // Reads one block into the raw buffer; false at the end of the input (or on failure).
  bool ReadBlock();
  // The mark checks that precede the first decoding; true when the stream ended while filling.
  bool DetectByteOrderMark();
  bool SkipOwnByteOrderMark();
  // Decodes the raw buffer into the text; at the end of the input also what the decoder still
  // carries.
  void DecodeRaw(bool at_end);

  InputStreamC* stream_;
  bool owns_stream_;
  bool detect_mark_;
  bool skip_own_mark_;
  const TextEncodingI* encoding_ = nullptr;
  std::unique_ptr<TextDecoderI> decoder_;
  std::vector<std::uint8_t> raw_;      // bytes read, not yet decoded
  std::vector<std::uint8_t> decoded_;  // one decoding's UTF-8 output
  std::string text_;                   // UTF-8 characters not yet handed out
};

// Opens an existing file through the current file service for reading, shared as asked, and
// reads it as text (by default in the system code page). Null when the file cannot be opened.
// The reader owns the stream.
std::unique_ptr<StreamReaderC> OpenTextFileReader(const FileNameC& path, bool detect_mark = false,
                                                  const TextEncodingI* encoding = nullptr,
                                                  std::uint32_t share = kShareRead | kShareWrite,
                                                  bool flag = false);

// Text writers: StringC text in, line ends normalised, bytes of an encoding out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/file_name.h"
#include "common/files/file_stream.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_codec.h"

class TextWriterC {
 public:
  virtual ~TextWriterC() = default;
  virtual const TextEncodingI* GetEncoding() const = 0;
  virtual std::uint32_t Close() { return 0; }
  virtual std::uint32_t Flush() { return 0; }
  virtual std::uint32_t Write(const StringC& text) = 0;

  // The text with every CR LF, then every remaining CR, turned into LF, and then every LF into
  // the newline text (CR LF).
  std::string NormaliseLineEnds(const StringC& text) const;
  // The same on UTF-8 bytes.
  std::string NormaliseLineEnds(std::string_view bytes) const;

 private:
  std::string newline_ = "\r\n";
};

class StreamWriterC : public TextWriterC {
 public:
  // A null encoding means the system code page. With write_mark, the encoding's byte-order mark
  // goes out before the first non-empty text. With owns_stream, closing the writer closes and
  // deletes the stream.
  StreamWriterC(OutputStreamC* stream, const TextEncodingI* encoding, bool write_mark,
                bool owns_stream);
  ~StreamWriterC() override;
  StreamWriterC(const StreamWriterC&) = delete;
  StreamWriterC& operator=(const StreamWriterC&) = delete;

  const TextEncodingI* GetEncoding() const override;
  // Writes what the encoder still keeps (see WriteKept), then closes: the first failure status,
  // else that of closing an owned stream (0 otherwise). Every later write fails.
  std::uint32_t Close() override;
  // Writes what the encoder still keeps, then flushes the stream.
  std::uint32_t Flush() override;
  // Normalises the line ends, encodes and writes: 0 or the stream's failure status. An empty text
  // writes nothing. After Close: kStreamCannotWrite.
  std::uint32_t Write(const StringC& text) override;
  // Write of a text given as its UTF-8 bytes (valid UTF-8, as ToUtf8 gives), which spares making
  // a StringC of them.
  std::uint32_t WriteUtf8(std::string_view bytes);

 private:
  // Ends the encoder's input: writes what it keeps back for the next text (the system code page
  // keeps a last character that a combining mark at the start of the next text could compose
  // with). A mark written after a Flush therefore no longer composes with the text before it.
  std::uint32_t WriteKept();
  static bool IsAsciiText(std::string_view bytes);
  // Whether the encoding's bytes of ASCII text are that text (found out once).
  bool KeepsAscii();
  enum class AsciiT { kUnknown, kKept, kChanged };
  AsciiT keeps_ascii_ = AsciiT::kUnknown;

  OutputStreamC* stream_;
  bool owns_stream_;
  const TextEncodingI* encoding_;
  std::unique_ptr<TextEncoderI> encoder_;
  bool mark_pending_;
  std::vector<std::uint8_t> conversion_;
};

// Opens the file through the current file service for writing: appended to (append) or created
// or emptied, shared as asked. The mark is written when write_mark is set and the file is being
// replaced or, when appending, is empty. Null when the file cannot be opened. The writer owns the
// stream.
std::unique_ptr<StreamWriterC> OpenTextFileWriter(const FileNameC& path, bool append = false,
                                                  const TextEncodingI* encoding = nullptr,
                                                  bool write_mark = true,
                                                  std::uint32_t share = kShareRead,
                                                  bool flag = false);

/*
 * Turns StringC or UTF-8 text into bytes of the writer's encoding on an output stream. Each write
 * goes through NormaliseLineEnds, then emits the byte-order mark if it is still pending. UTF-8
 * bytes go straight out when the encoding is UTF-8, and so do ASCII texts ending in LF when the
 * encoding maps ASCII to itself and the encoder holds nothing back. Anything else is encoded into
 * the reused conversion_ buffer. WriteKept drains the encoder on Flush and Close; Close also
 * closes and deletes an owned stream and drops the encoder, so later writes fail.
 */
#include "common/files/stream_writer.h"

#include <algorithm>

#include "common/files/file_service.h"
#include "common/files/text_bytes.h"

std::string TextWriterC::NormaliseLineEnds(const StringC& text) const {
  return NormaliseLineEnds(files_internal::ToUtf8(text));
}

std::string TextWriterC::NormaliseLineEnds(std::string_view in) const {
  std::string out;
  // Allows one extra byte in eight for LFs that grow into CR LF; a longer result simply grows the
  // string.
  out.reserve(in.size() + in.size() / 8);
  std::size_t i = 0;
  while (i < in.size()) {
    // The run up to the next line end goes over as it is.
    const std::size_t end = in.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      out.append(in.substr(i));
      break;
    }
    out.append(in.substr(i, end - i));
    out.append(newline_);
    // A CR followed by LF counts as one line end (i advances 2), while a lone CR, a lone LF or a
    // final CR advances 1. For "a\r\nb", the CR at 1 is followed by LF, so i goes to 3.
    i = end + (in[end] == '\r' && end + 1 < in.size() && in[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

// encoder_ is made from encoding_, which works because encoding_ is declared, and so initialised,
// before encoder_.
StreamWriterC::StreamWriterC(OutputStreamC* stream, const TextEncodingI* encoding, bool write_mark,
                             bool owns_stream)
    : stream_(stream),
      owns_stream_(owns_stream),
      encoding_(encoding ? encoding : GetSys8TextEncoding()),
      encoder_(encoding_->CreateEncoder()),
      mark_pending_(write_mark) {}

StreamWriterC::~StreamWriterC() { Close(); }

const TextEncodingI* StreamWriterC::GetEncoding() const {
  // After Close resets the encoder, this falls back to the encoding given at construction.
  return encoder_ ? encoder_->Encoding() : encoding_;
}

std::uint32_t StreamWriterC::WriteKept() {
  if (!stream_ || !encoder_) return 0;
  const std::uint32_t length = encoder_->FinishLength();
  if (length == 0) return 0;
  if (conversion_.size() < length) conversion_.resize(length);
  const std::uint32_t written = encoder_->Finish(conversion_.data(), length, nullptr);
  // Writes only the count Finish reports, which may be less than FinishLength.
  return stream_->Write(conversion_.data(), written);
}

std::uint32_t StreamWriterC::Close() {
  // The kept bytes go out before an owned stream closes, and their failure outranks the close's.
  std::uint32_t status = WriteKept();
  if (stream_ && owns_stream_) {
    const std::uint32_t closed = stream_->Close();
    if (status == 0) status = closed;
    delete stream_;
  }
  stream_ = nullptr;
  encoder_.reset();
  conversion_.clear();
  // Frees the buffer's memory. A second Close finds no stream or encoder and returns 0.
  conversion_.shrink_to_fit();
  return status;
}

std::uint32_t StreamWriterC::Flush() {
  const std::uint32_t status = WriteKept();
  // The stream is flushed even when writing the kept bytes failed, and that earlier failure is the
  // one reported.
  const std::uint32_t flushed = stream_ ? stream_->Flush() : 0;
  return status != 0 ? status : flushed;
}

std::uint32_t StreamWriterC::Write(const StringC& text) {
  return WriteUtf8(files_internal::ToUtf8(text));
}

std::uint32_t StreamWriterC::WriteUtf8(std::string_view text) {
  std::string bytes = NormaliseLineEnds(text);
  // Checked before the stream, so an empty text returns 0 even after Close.
  if (bytes.empty()) return 0;
  if (!stream_ || !encoder_) return kStreamCannotWrite;
  if (mark_pending_) {
    // Cleared before the mark is written, so a failed mark write is not retried on the next text.
    mark_pending_ = false;
    std::uint32_t length = 0;
    const std::uint8_t* mark = encoding_->ByteOrderMark(&length);
    if (mark && length > 0) {
      if (std::uint32_t status = stream_->Write(mark, length)) return status;
    }
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto length = static_cast<std::uint32_t>(bytes.size());
  if (encoder_->Encoding() == GetUTF8TextEncoding()) return stream_->Write(data, length);
  // ASCII lines are their own bytes in an encoding that keeps ASCII as it is, when the encoder
  // keeps nothing back from the text before: nothing can compose with a line end.
  if (bytes.back() == '\n' && IsAsciiText(bytes) && KeepsAscii() &&
      encoder_->FinishLength() == 0) {
    return stream_->Write(data, length);
  }
  std::uint32_t needed = encoder_->OutputLength(data, length);
  // Grows by half again beyond the need, so slightly longer later texts reuse the buffer.
  if (conversion_.size() < needed) conversion_.resize(needed + needed / 2);
  std::uint32_t written = encoder_->Encode(data, length, conversion_.data(),
                                           static_cast<std::uint32_t>(conversion_.size()), nullptr);
  return stream_->Write(conversion_.data(), written);
}

bool StreamWriterC::IsAsciiText(std::string_view bytes) {
  for (const char byte : bytes) {
    if (static_cast<unsigned char>(byte) >= 0x80) return false;
  }
  return true;
}

bool StreamWriterC::KeepsAscii() {
  if (keeps_ascii_ == AsciiT::kUnknown) {
    // Every ASCII character but NUL, through an encoder of its own.
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
    ascii.push_back('\n');
    // A separate encoder, so that the writer's own encoder keeps its held-back state.
    std::unique_ptr<TextEncoderI> encoder(encoder_->Encoding()->CreateEncoder());
    const auto* data = reinterpret_cast<const std::uint8_t*>(ascii.data());
    const auto length = static_cast<std::uint32_t>(ascii.size());
    std::vector<std::uint8_t> out(4 * ascii.size() + 16);
    bool same = false;
    if (encoder) {
      std::uint32_t written = encoder->Encode(data, length, out.data(),
                                              static_cast<std::uint32_t>(out.size()), nullptr);
      if (written <= out.size()) {
        written += encoder->Finish(out.data() + written,
                                   static_cast<std::uint32_t>(out.size() - written), nullptr);
      }
      // The ASCII text must come back at exactly its length and bytes, with nothing appended by
      // Finish.
      same = written == length && std::equal(out.begin(), out.begin() + length, data);
    }
    keeps_ascii_ = same ? AsciiT::kKept : AsciiT::kChanged;
  }
  return keeps_ascii_ == AsciiT::kKept;
}

std::unique_ptr<StreamWriterC> OpenTextFileWriter(const FileNameC& path, bool append,
                                                  const TextEncodingI* encoding, bool write_mark,
                                                  std::uint32_t share, bool flag) {
  std::unique_ptr<IOStreamC> stream = GetFileService()->OpenStream(
      &path, append ? kOpenAppend : kOpenCreateAlways, kAccessWrite, share, flag);
  if (!stream) return nullptr;
  // An appended file gets the mark only when opening for append finds it empty (position 0); a
  // replaced file gets it whenever it is asked for.
  bool mark = write_mark && (!append || stream->GetPosition() == 0);
  // The stream is handed to the writer, which deletes it on Close because owns_stream is true.
  OutputStreamC* output = stream.release();
  return std::make_unique<StreamWriterC>(output, encoding, mark, true);
}

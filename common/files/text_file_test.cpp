/*
 * Tests of the text reader and writer, driven by in-memory streams and by real files under a
 * temporary machine root. The root's system code page is 1252, and the root has C:\work.
 * TrickleInputC hands bytes out a few at a time, so 1024-byte blocks, 128-character line chunks,
 * byte-order marks and multi-byte characters get split at many points. StringSinkC collects the
 * writer's output so the tests can compare exact bytes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/files/file_service.h"
#include "common/files/stream_writer.h"
#include "common/files/testing/file_helpers.h"
#include "common/files/testing/string_sink.h"
#include "common/files/text_reader.h"
#include "common/foundation/testing/text.h"
#include "platform/fs.h"
#include "platform/testing/temp_root.h"

namespace {

using files_testing::P;
using files_testing::ReadFileBytes;
using files_testing::WriteFileBytes;
using foundation_testing::S;
using foundation_testing::Utf8;

// An input stream that hands out its bytes a few at a time.
class TrickleInputC : public InputStreamC {
 public:
  // per_read caps how many bytes each Read hands out.
  TrickleInputC(std::string data, std::uint32_t per_read)
      : data_(std::move(data)), per_read_(per_read) {}
  std::int32_t Read(void* buffer, std::uint32_t count) override {
    // At the end this returns 0, which the reader takes as the end of the input.
    std::size_t n = std::min<std::size_t>({count, per_read_, data_.size() - offset_});
    data_.copy(static_cast<char*>(buffer), n, offset_);
    offset_ += n;
    return static_cast<std::int32_t>(n);
  }
  std::int64_t GetLength() override { return static_cast<std::int64_t>(data_.size()); }

 private:
  std::string data_;
  std::uint32_t per_read_;
  std::size_t offset_ = 0;
};

// Collects lines until ReadLine answers non-zero, and leaves that status in *last_status so
// callers can check it is kTextEnd.
std::vector<std::string> ReadAllLines(TextReaderC* reader, std::uint32_t* last_status) {
  std::vector<std::string> lines;
  StringC line;
  for (;;) {
    std::uint32_t status = reader->ReadLine(&line);
    if (status != 0) {
      *last_status = status;
      return lines;
    }
    lines.push_back(Utf8(line));
  }
}

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With code page 1252, a null encoding maps each byte to one 1252 character, for example 0xE9
    // to é.
    root_.WriteMachineConf("system_code_page = 1252\n");
    ASSERT_TRUE(plat::CreateDirectoryW(u"C:\\work", nullptr));
  }
  plat::testing::TempMachineRoot root_;
};

// "a\r\rb\r" gives three lines: the second CR ends an empty line, and the last CR ends "b" without
// starting another. The 127-'a' cases put a CR last in a 128-character chunk, so the LF, or the
// 'b', must be read separately.
TEST_F(TextFileTest, EveryLineEndEndsALine) {
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"x\r\ny\rz\n", {"x", "y", "z"}},
      {"x", {"x"}},
      {"\n\n", {"", ""}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\rb\r", {"a", "", "b"}},
      {"last\n", {"last"}},
      {"", {}},
      // A carriage return as the 128th character of a chunk and the line feed after it.
      {std::string(127, 'a') + "\r\nb", {std::string(127, 'a'), "b"}},
      {std::string(127, 'a') + "\rb", {std::string(127, 'a'), "b"}},
      {std::string(300, 'c') + "\n", {std::string(300, 'c')}},
  };
  for (const auto& c : cases) {
    // The same cases are read one byte, three bytes and a whole block at a time, so each split
    // point is covered.
    for (std::uint32_t per_read : {1u, 3u, 1024u}) {
      SCOPED_TRACE(testing::Message()
                   << testing::PrintToString(c.bytes) << " per read " << per_read);
      TrickleInputC input(c.bytes, per_read);
      StreamReaderC reader(&input, false, nullptr, false);
      std::uint32_t status = 0;
      EXPECT_EQ(ReadAllLines(&reader, &status), c.lines);
      EXPECT_EQ(status, kTextEnd);
      // After kTextEnd, further line reads keep finding the end.
      EXPECT_FALSE(reader.ReadLineNew().has_value());
    }
  }
}

TEST_F(TextFileTest, SystemCodePageFileIsReadAsText) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\latin.txt", "caf\xe9\r\n\x80 5\r\n"));
  std::unique_ptr<StreamReaderC> reader = OpenTextFileReader(P("C:\\work\\latin.txt"));
  ASSERT_NE(reader, nullptr);
  std::optional<StringC> line = reader->ReadLineNew();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(Utf8(*line), "caf\xc3\xa9");
  line = reader->ReadLineNew();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(Utf8(*line), "\xe2\x82\xac 5");  // 0x80 is the euro sign in 1252
  EXPECT_FALSE(reader->ReadLineNew().has_value());
  // Opening a file that does not exist gives no reader.
  EXPECT_EQ(OpenTextFileReader(P("C:\\work\\missing.txt")), nullptr);
}

// With detection, a UTF-16LE mark wins over the UTF-8 encoding passed in. Without detection, only
// the encoding's own mark is skipped. The 1252 code page has no mark, so the UTF-8 mark's three
// bytes come out as three 1252 characters. "a" is shorter than three bytes, so the mark check ends
// the input early and the byte is still decoded.
TEST_F(TextFileTest, ByteOrderMarksWhenDetectionIsAsked) {
  const struct {
    std::string bytes;
    bool detect;
    const TextEncodingI* encoding;
    const char* text;
  } cases[] = {
      {"\xef\xbb\xbf"
       "caf\xc3\xa9",
       true, nullptr, "caf\xc3\xa9"},
      {std::string("\xff\xfe"
                   "a\0b\0",
                   6),
       true, GetUTF8TextEncoding(), "ab"},  // the mark wins
      {std::string("\xfe\xff\0a\0b", 6), true, nullptr, "ab"},
      {"\xef\xbb\xbf"
       "x",
       false, GetUTF8TextEncoding(), "x"},  // the encoding's own mark
      {"\xef\xbb\xbf"
       "x",
       false, nullptr,
       "\xc3\xaf\xc2\xbb\xc2\xbf"
       "x"},  // 1252: no mark
      {"ab", true, nullptr, "ab"},
      {"a", true, nullptr, "a"},  // shorter than any mark
  };
  for (const auto& c : cases) {
    for (std::uint32_t per_read : {1u, 1024u}) {
      SCOPED_TRACE(testing::Message()
                   << testing::PrintToString(c.bytes) << " per read " << per_read);
      TrickleInputC input(c.bytes, per_read);
      StreamReaderC reader(&input, c.detect, c.encoding, false);
      StringC text;
      reader.ReadToEnd(&text);
      EXPECT_EQ(Utf8(text), c.text);
    }
  }
}

TEST_F(TextFileTest, Utf8FileWithAMarkThroughTheFileService) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\utf8.txt", "\xef\xbb\xbfz\xc3\xbcrich\nline 2"));
  std::unique_ptr<StreamReaderC> reader =
      OpenTextFileReader(P("C:\\work\\utf8.txt"), /*detect_mark=*/true);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(Utf8(*reader->ReadLineNew()), "z\xc3\xbcrich");
  EXPECT_EQ(reader->GetEncoding(), GetUTF8TextEncoding());
  EXPECT_EQ(Utf8(*reader->ReadLineNew()), "line 2");
  EXPECT_FALSE(reader->ReadLineNew().has_value());
}

// Two bytes per read split "é" across reads, and ReadChar still returns its code point 0xE9. The
// pushed-back "XY" goes before the remaining "llo", so three characters give "XYl".
TEST_F(TextFileTest, CharactersAndPushBack) {
  TrickleInputC input("h\xc3\xa9llo", 2);
  StreamReaderC reader(&input, false, GetUTF8TextEncoding(), false);
  EXPECT_EQ(reader.ReadChar(), 'h');
  EXPECT_EQ(reader.ReadChar(), 0xE9);
  reader.PushBack(S("XY"));
  std::optional<StringC> chars = reader.ReadChars(3);
  ASSERT_TRUE(chars.has_value());
  EXPECT_EQ(Utf8(*chars), "XYl");
  StringC rest;
  reader.ReadToEnd(&rest);
  EXPECT_EQ(Utf8(rest), "lo");
  EXPECT_EQ(reader.ReadChar(), -1);
  EXPECT_FALSE(reader.ReadChars(5).has_value());

  TrickleInputC empty("", 1);
  // An empty input with detection on finds the end at once.
  StreamReaderC empty_reader(&empty, true, nullptr, false);
  EXPECT_EQ(empty_reader.ReadChar(), -1);
}

// The lone lead byte 0xC3 at the end becomes U+FFFD, because the decoder is finished when the
// input ends.
TEST_F(TextFileTest, IncompleteLastCharacterBecomesReplacement) {
  TrickleInputC input("ab\xc3", 1);
  StreamReaderC reader(&input, false, GetUTF8TextEncoding(), false);
  StringC text;
  reader.ReadToEnd(&text);
  EXPECT_EQ(Utf8(text), "ab\xef\xbf\xbd");
}

// Close drops the unread "two", so every later read finds the end.
TEST_F(TextFileTest, ClosedReaderIsAtTheEnd) {
  ASSERT_TRUE(WriteFileBytes("C:\\work\\a.txt", "one\ntwo\n"));
  std::unique_ptr<StreamReaderC> reader = OpenTextFileReader(P("C:\\work\\a.txt"));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(Utf8(*reader->ReadLineNew()), "one");
  EXPECT_EQ(reader->Close(), 0u);
  EXPECT_FALSE(reader->ReadLineNew().has_value());
  EXPECT_EQ(reader->ReadChar(), -1);
}

// Each CR, LF or CR LF becomes CR LF: in "a\r\r\nb" the lone CR and the CR LF become two line
// ends.
TEST_F(TextFileTest, WriterNormalisesLineEnds) {
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"a\nb", "a\r\nb"},         {"a\r\nb", "a\r\nb"},         {"a\rb", "a\r\nb"},
      {"a\r\r\nb", "a\r\n\r\nb"}, {"\n\r\n\r", "\r\n\r\n\r\n"}, {"plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    files_testing::StringSinkC output;
    StreamWriterC writer(&output, nullptr, false, false);
    EXPECT_EQ(writer.Write(S(c.text)), 0u);
    // A last letter waits for a combining mark that the next text might start with.
    EXPECT_EQ(writer.Flush(), 0u);
    EXPECT_EQ(output.bytes, c.bytes);
  }
}

// In 1252, "e" followed by a combining acute (0xCC 0x81) is written as one é byte (0xE9). The
// writer therefore holds the last letter until the next text or a flush. A mark written after the
// flush has no letter left to join, has no 1252 byte of its own, and comes out as '~'.
TEST_F(TextFileTest, WriterComposesAMarkWithTheLetterOfTheTextBefore) {
  files_testing::StringSinkC output;
  StreamWriterC writer(&output, nullptr, false, false);
  EXPECT_EQ(writer.Write(S("cafe")), 0u);
  EXPECT_EQ(output.bytes, "caf");  // "e" may still take a mark
  EXPECT_EQ(writer.Write(S("\xcc\x81 and more")), 0u);
  EXPECT_EQ(output.bytes, "caf\xe9 and mor");
  EXPECT_EQ(writer.Flush(), 0u);  // flushing writes it: it waits no longer
  EXPECT_EQ(output.bytes, "caf\xe9 and more");
  EXPECT_EQ(writer.Write(S("\xcc\x81!")), 0u);
  EXPECT_EQ(writer.Write(S("x")), 0u);
  EXPECT_EQ(writer.Close(), 0u);  // so does closing
  EXPECT_EQ(output.bytes, "caf\xe9 and more~!x");
}

// Lines given as UTF-8 bytes come out as the same texts given as StringC would, ASCII lines
// included: in a code page that keeps ASCII, after a letter kept back for a mark, and in an
// encoding that does not keep ASCII.
TEST_F(TextFileTest, WriterTakesUtf8BytesAsItTakesTheirText) {
  // "cafe" followed by a text that starts with a combining mark checks that held letters behave
  // the same on both paths.
  const std::vector<std::string> texts = {"plain line\n", "cafe", "\xcc\x81\n", "ascii\tline\r\n",
                                          "end\n"};
  // The encodings cover the 1252 code page, UTF-8, and UTF-16LE, whose ASCII characters take two
  // bytes.
  for (const TextEncodingI* encoding : {static_cast<const TextEncodingI*>(nullptr),
                                        GetUTF8TextEncoding(), GetUTF16LETextEncoding()}) {
    files_testing::StringSinkC from_text;
    files_testing::StringSinkC from_bytes;
    {
      StreamWriterC text_writer(&from_text, encoding, false, false);
      StreamWriterC bytes_writer(&from_bytes, encoding, false, false);
      for (const std::string& text : texts) {
        EXPECT_EQ(text_writer.Write(S(text.c_str())), 0u);
        EXPECT_EQ(bytes_writer.WriteUtf8(text), 0u);
        // The outputs are compared after every text, not only at the end, so both writers must
        // hold back the same bytes at each step.
        EXPECT_EQ(from_bytes.bytes, from_text.bytes) << testing::PrintToString(text);
      }
    }
    // Compared again after the block ends and both writers are destroyed.
    EXPECT_EQ(from_bytes.bytes, from_text.bytes);
  }
  files_testing::StringSinkC output;
  StreamWriterC writer(&output, nullptr, false, false);
  for (const std::string& text : texts) EXPECT_EQ(writer.WriteUtf8(text), 0u);
  // "cafe", then the mark and the newline, come out as the single byte é followed by CR LF.
  EXPECT_EQ(output.bytes, "plain line\r\ncaf\xe9\r\nascii\tline\r\nend\r\n");
}

TEST_F(TextFileTest, WriterEncodesAndWritesTheMarkBeforeTheFirstText) {
  const struct {
    const TextEncodingI* encoding;
    std::string bytes;
  } cases[] = {
      {nullptr, "caf\xe9\r\n"},  // the system code page has no mark
      {GetUTF8TextEncoding(),
       "\xef\xbb\xbf"
       "caf\xc3\xa9\r\n"},
      {GetUTF16LETextEncoding(), std::string("\xff\xfe"
                                             "c\0a\0f\0\xe9\0\r\0\n\0",
                                             14)},
      {GetUTF16BETextEncoding(), std::string("\xfe\xff\0c\0a\0f\0\xe9\0\r\0\n", 14)},
  };
  for (const auto& c : cases) {
    files_testing::StringSinkC output;
    // write_mark is on, so the first text that is not empty is preceded by the encoding's mark, if
    // the encoding has one.
    StreamWriterC writer(&output, c.encoding, true, false);
    EXPECT_EQ(writer.Write(S("")), 0u);  // nothing, not even the mark
    EXPECT_TRUE(output.bytes.empty());
    EXPECT_EQ(writer.Write(S("caf\xc3\xa9\n")), 0u);
    EXPECT_EQ(output.bytes, c.bytes);
    // A null encoding is reported as the system code page's encoding.
    EXPECT_EQ(writer.GetEncoding(), c.encoding ? c.encoding : GetSys8TextEncoding());
  }
}

// After Close, Write answers kStreamCannotWrite and no byte reaches the sink.
TEST_F(TextFileTest, WriterOfAClosedStreamFails) {
  files_testing::StringSinkC output;
  StreamWriterC writer(&output, nullptr, false, false);
  EXPECT_EQ(writer.Close(), 0u);
  EXPECT_EQ(writer.Write(S("x")), kStreamCannotWrite);
  EXPECT_TRUE(output.bytes.empty());
}

TEST_F(TextFileTest, TextFileWriterCreatesEmptiesAndAppends) {
  FileNameC path = P("C:\\work\\out.txt");
  {
    std::unique_ptr<StreamWriterC> writer = OpenTextFileWriter(path);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->Write(S("first\nline")), 0u);
  }
  EXPECT_EQ(ReadFileBytes("C:\\work\\out.txt"), "first\r\nline");
  {
    // Appending to a file that already holds bytes writes no mark, even with write_mark on.
    std::unique_ptr<StreamWriterC> writer =
        OpenTextFileWriter(path, /*append=*/true, GetUTF8TextEncoding(), /*write_mark=*/true);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->Write(S("\n\xc3\xa9")), 0u);  // no mark: the file holds bytes already
  }
  EXPECT_EQ(ReadFileBytes("C:\\work\\out.txt"), "first\r\nline\r\n\xc3\xa9");
  {
    std::unique_ptr<StreamWriterC> writer =
        OpenTextFileWriter(P("C:\\work\\new.txt"), true, GetUTF8TextEncoding(), true);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->Write(S("x")), 0u);  // an empty file gets the mark
  }
  EXPECT_EQ(ReadFileBytes("C:\\work\\new.txt"), "\xef\xbb\xbfx");
  {
    // Opened without append, the writer empties the existing file.
    std::unique_ptr<StreamWriterC> writer = OpenTextFileWriter(path);  // empties the file
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->Close(), 0u);
  }
  EXPECT_EQ(ReadFileBytes("C:\\work\\out.txt"), "");
  // A path in a folder that does not exist gives no writer.
  EXPECT_EQ(OpenTextFileWriter(P("C:\\work\\missing\\x.txt")), nullptr);
}

TEST_F(TextFileTest, UnmappableCharactersInTheSystemCodePage) {
  files_testing::StringSinkC output;
  StreamWriterC writer(&output, nullptr, false, false);
  // The middle character has no 1252 byte, so it comes out as '~'.
  EXPECT_EQ(writer.Write(S("a\xe4\xb8\x80"
                           "b")),
            0u);
  EXPECT_EQ(writer.Close(), 0u);
  EXPECT_EQ(output.bytes, "a~b");
}

}  // namespace

// The text hot paths against the same work done by iconv (conversions) or by std::string and
// snprintf (copy, compare, find, format). Each pair runs on the same input in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/string_handle.h"
#include "common/foundation/text_codec.h"
#include "platform/testing/iconv_tool.h"
#include "platform/testing/temp_root.h"

namespace {

// About 64 KiB of the text the agent handles: paths, URLs, log lines, some accented Latin text.
std::string SampleUtf8() {
  // The loop appends whole copies of this line until the text reaches 65,536 bytes, so the sample
  // always ends on a line break and its length is the first multiple of the line's length at or
  // above 64 KiB.
  const std::string line =
      "C:\\Program Files\\Veldrane\\cache\\pkg-0042\\setup.msi "
      "http://dist.example.com/packages/caf\xc3\xa9-na\xc3\xafve-r\xc3\xa9sum\xc3\xa9.osd "
      "\xc3\x84rger \xc3\xbc\xc3\xb6\xc3\xa4 \xc3\x9f \xe2\x82\xac 12.50 status=ok\n";
  std::string text;
  while (text.size() < 64 * 1024) text += line;
  return text;
}

// About 64 KiB of Japanese text as a machine with code page 932 handles it: paths, status lines.
std::string SampleJapaneseUtf8() {
  // Built the same way as the UTF-8 sample, from whole lines until 64 KiB, so the text never stops
  // partway through a line.
  const std::string line =
      "C:\\Program Files\\Veldrane\\\xe3\x82\xad\xe3\x83\xa3\xe3\x83\x83\xe3\x82\xb7"
      "\xe3\x83\xa5\\setup.msi \xe3\x83\x80\xe3\x82\xa6\xe3\x83\xb3\xe3\x83\xad\xe3\x83"
      "\xbc\xe3\x83\x89\xe3\x82\x92\xe9\x96\x8b\xe5\xa7\x8b\xe3\x81\x97\xe3\x81\xbe"
      "\xe3\x81\x97\xe3\x81\x9f 12 \xe5\x80\x8b\xe4\xb8\xad 3 \xe5\x80\x8b\xe7\x9b\xae "
      "\xe7\x8a\xb6\xe6\x85\x8b=\xe6\xad\xa3\xe5\xb8\xb8\n";
  std::string text;
  while (text.size() < 64 * 1024) text += line;
  return text;
}

// A private machine whose system code page is the given one, for the codecs made while it lives.
class SystemCodePage {
 public:
  // Constructing one before the system encoding is fetched is what makes the codec the double-byte
  // one; the iconv peers name CP932 directly and need none.
  explicit SystemCodePage(int code_page) {
    root_.WriteMachineConf("system_code_page = " + std::to_string(code_page) + "\n");
    // The reset follows the write, so settings read before this point are not kept for the
    // encoding fetched next.
    ResetSys8SettingsForTesting();
  }
  // Members are destroyed after this body runs, so this reset happens while the private machine's
  // configuration still exists.
  ~SystemCodePage() { ResetSys8SettingsForTesting(); }

 private:
  plat::testing::TempMachineRoot root_;
};

// Used only outside the timed loops, to make the input for the reverse direction once per
// benchmark, for example the UTF-16LE bytes that the UTF-16 decoder is timed on.
std::string Convert(const char* from, const char* to, const std::string& input) {
  plat::testing::IconvConverter converter(from, to);
  // Four output bytes per input byte plus 16 leaves room for UTF-8 to UTF-16LE, where one byte
  // becomes at most two. The string is then cut to what was written, and a negative result from
  // the converter leaves it empty.
  std::string output(input.size() * 4 + 16, '\0');
  long n = converter.Convert(input.data(), input.size(), output.data(), output.size());
  output.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return output;
}

// Views the string's storage as bytes, without copying, in the form the codec interfaces take.
const std::uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// The encoder is made once, outside the loop, so each iteration times only Encode over the whole
// input into the same buffer. The rate counts input bytes, as Iconv's does, so the two rates
// compare directly.
void Encode(benchmark::State& state, const TextEncodingI* encoding, const std::string& input) {
  std::unique_ptr<TextEncoderI> encoder(encoding->CreateEncoder());
  // For a 65,536-byte input this is 4 × 65,536 + 16 = 262,160 bytes.
  std::vector<std::uint8_t> output(input.size() * 4 + 16);
  for (auto _ : state) {
    std::uint32_t n =
        encoder->Encode(Bytes(input), static_cast<std::uint32_t>(input.size()), output.data(),
                        static_cast<std::uint32_t>(output.size()), nullptr);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void Decode(benchmark::State& state, const TextEncodingI* encoding, const std::string& input) {
  std::unique_ptr<TextDecoderI> decoder(encoding->CreateDecoder());
  // Decoding gets six bytes per input byte plus 16, the same size that Iconv uses for every
  // direction: 393,232 bytes for a 65,536-byte input.
  std::vector<std::uint8_t> output(input.size() * 6 + 16);
  for (auto _ : state) {
    std::uint32_t n =
        decoder->Decode(Bytes(input), static_cast<std::uint32_t>(input.size()), output.data(),
                        static_cast<std::uint32_t>(output.size()), nullptr);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// A converter that cannot be opened, such as one for a code page the local iconv lacks, skips the
// benchmark instead of timing failed calls.
void Iconv(benchmark::State& state, const char* from, const char* to, const std::string& input) {
  plat::testing::IconvConverter converter(from, to);
  if (!converter.ok()) {
    state.SkipWithError("iconv cannot convert");
    return;
  }
  std::vector<char> output(input.size() * 6 + 16);
  for (auto _ : state) {
    long n = converter.Convert(input.data(), input.size(), output.data(), output.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Only the output length of the next conversion, as the string representations ask for it first.
void EncodedLength(benchmark::State& state, const TextEncodingI* encoding,
                   const std::string& input) {
  // No output buffer is needed because only OutputLength is called. These rates show what the
  // length pass costs against the full conversions timed above.
  std::unique_ptr<TextEncoderI> encoder(encoding->CreateEncoder());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        encoder->OutputLength(Bytes(input), static_cast<std::uint32_t>(input.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void DecodedLength(benchmark::State& state, const TextEncodingI* encoding,
                   const std::string& input) {
  std::unique_ptr<TextDecoderI> decoder(encoding->CreateDecoder());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        decoder->OutputLength(Bytes(input), static_cast<std::uint32_t>(input.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// UTF-8 -> UTF-16LE
void BM_Utf8ToUtf16_Codec(benchmark::State& state) {
  // SampleUtf8 runs before Encode is entered, so building the sample stays outside the timing.
  Encode(state, GetUTF16LETextEncoding(), SampleUtf8());
}
void BM_Utf8ToUtf16_Iconv(benchmark::State& state) {
  Iconv(state, "UTF-8", "UTF-16LE", SampleUtf8());
}
// UTF-16LE -> UTF-8
void BM_Utf16ToUtf8_Codec(benchmark::State& state) {
  // The UTF-16LE input is made by iconv before Decode is called. Its length, not the UTF-8 text's
  // length, is what the byte rate counts.
  Decode(state, GetUTF16LETextEncoding(), Convert("UTF-8", "UTF-16LE", SampleUtf8()));
}
void BM_Utf16ToUtf8_Iconv(benchmark::State& state) {
  Iconv(state, "UTF-16LE", "UTF-8", Convert("UTF-8", "UTF-16LE", SampleUtf8()));
}
// System code page (1252 by default) -> UTF-8
void BM_Sys8ToUtf8_Codec(benchmark::State& state) {
  // Both sides read CP1252 bytes. The pair compares like with like only while the system code page
  // is the default one, with no SystemCodePage alive.
  Decode(state, GetSys8TextEncoding(), Convert("UTF-8", "CP1252", SampleUtf8()));
}
void BM_Sys8ToUtf8_Iconv(benchmark::State& state) {
  Iconv(state, "CP1252", "UTF-8", Convert("UTF-8", "CP1252", SampleUtf8()));
}
// UTF-8 -> system code page
void BM_Utf8ToSys8_Codec(benchmark::State& state) {
  Encode(state, GetSys8TextEncoding(), SampleUtf8());
}
void BM_Utf8ToSys8_Iconv(benchmark::State& state) { Iconv(state, "UTF-8", "CP1252", SampleUtf8()); }

// UTF-8 -> UTF-8, malformed sequences replaced (iconv checks and copies)
void BM_Utf8ToUtf8_Codec(benchmark::State& state) {
  Decode(state, GetUTF8TextEncoding(), SampleUtf8());
}
void BM_Utf8ToUtf8_Iconv(benchmark::State& state) { Iconv(state, "UTF-8", "UTF-8", SampleUtf8()); }
// Output lengths only, against iconv's whole conversion of the same input
void BM_Utf8ToUtf16_OutputLength(benchmark::State& state) {
  EncodedLength(state, GetUTF16LETextEncoding(), SampleUtf8());
}
void BM_Utf16ToUtf8_OutputLength(benchmark::State& state) {
  DecodedLength(state, GetUTF16LETextEncoding(), Convert("UTF-8", "UTF-16LE", SampleUtf8()));
}
void BM_Sys8ToUtf8_OutputLength(benchmark::State& state) {
  DecodedLength(state, GetSys8TextEncoding(), Convert("UTF-8", "CP1252", SampleUtf8()));
}
void BM_Utf8ToSys8_OutputLength(benchmark::State& state) {
  EncodedLength(state, GetSys8TextEncoding(), SampleUtf8());
}
// Code page 932 (double-byte) as the system code page
void BM_Cp932ToUtf8_Codec(benchmark::State& state) {
  // The page is made in the statement before the fetch, so GetSys8TextEncoding in the next
  // statement is fetched under code page 932. The page lives until Decode returns.
  SystemCodePage page(932);
  Decode(state, GetSys8TextEncoding(), Convert("UTF-8", "CP932", SampleJapaneseUtf8()));
}
void BM_Cp932ToUtf8_Iconv(benchmark::State& state) {
  // No SystemCodePage is needed here, because iconv is told CP932 by name.
  Iconv(state, "CP932", "UTF-8", Convert("UTF-8", "CP932", SampleJapaneseUtf8()));
}
void BM_Utf8ToCp932_Codec(benchmark::State& state) {
  SystemCodePage page(932);
  Encode(state, GetSys8TextEncoding(), SampleJapaneseUtf8());
}
void BM_Utf8ToCp932_Iconv(benchmark::State& state) {
  Iconv(state, "UTF-8", "CP932", SampleJapaneseUtf8());
}

BENCHMARK(BM_Utf8ToUtf16_Codec);
BENCHMARK(BM_Utf8ToUtf16_Iconv);
BENCHMARK(BM_Utf16ToUtf8_Codec);
BENCHMARK(BM_Utf16ToUtf8_Iconv);
BENCHMARK(BM_Sys8ToUtf8_Codec);
BENCHMARK(BM_Sys8ToUtf8_Iconv);
BENCHMARK(BM_Utf8ToSys8_Codec);
BENCHMARK(BM_Utf8ToSys8_Iconv);
BENCHMARK(BM_Utf8ToUtf8_Codec);
BENCHMARK(BM_Utf8ToUtf8_Iconv);
BENCHMARK(BM_Utf8ToUtf16_OutputLength);
BENCHMARK(BM_Utf16ToUtf8_OutputLength);
BENCHMARK(BM_Sys8ToUtf8_OutputLength);
BENCHMARK(BM_Utf8ToSys8_OutputLength);
BENCHMARK(BM_Cp932ToUtf8_Codec);
BENCHMARK(BM_Cp932ToUtf8_Iconv);
BENCHMARK(BM_Utf8ToCp932_Codec);
BENCHMARK(BM_Utf8ToCp932_Iconv);

// A typical preference value or path: longer than std::string's small-string buffer.
constexpr char kPath[] = "C:\\Program Files\\Veldrane\\Launcher\\cache\\pkg-0042\\setup.msi";

void BM_Copy_StringC(benchmark::State& state) {
  // The source is made once. Each iteration times only the copy construction and the copy's
  // destruction at the end of the loop body.
  StringC text = StringC::FromText(kPath, kEncAscii);
  for (auto _ : state) {
    StringC copy = text;
    benchmark::DoNotOptimize(copy.Impl());
  }
}
void BM_Copy_StdString(benchmark::State& state) {
  std::string text = kPath;
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
}
// The path against itself or against text that differs from it only in its last character, as a
// sorted list or a lookup compares them.
void CompareStringC(benchmark::State& state, const std::string& other) {
  // Both strings are made before the loop, so only Compare is timed, with each one passed to
  // DoNotOptimize every round as the std::string version does.
  StringC a = StringC::FromText(kPath, kEncAscii);
  StringC b = StringC::FromText(other.c_str(), kEncAscii);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(a.Compare(b));
  }
}
void CompareStdString(benchmark::State& state, const std::string& other) {
  std::string a = kPath, b = other;
  // The strings are handed to the optimiser each time round, so the comparison is not hoisted
  // out of the loop.
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(a.compare(b));
  }
}
// kPath ends in 'i'. Replacing that with 'j' keeps the length at 59 characters, so both
// comparisons walk the whole common prefix before finding the difference.
std::string DifferingPath() {
  std::string other = kPath;
  other.back() = 'j';
  return other;
}
void BM_Compare_StringC(benchmark::State& state) { CompareStringC(state, kPath); }
void BM_Compare_StdString(benchmark::State& state) { CompareStdString(state, kPath); }
void BM_CompareDiffering_StringC(benchmark::State& state) {
  CompareStringC(state, DifferingPath());
}
void BM_CompareDiffering_StdString(benchmark::State& state) {
  CompareStdString(state, DifferingPath());
}
// The needle begins the file name at offset 50 of the 59-character path, so the search passes most
// of the text before it matches.
void BM_Find_StringC(benchmark::State& state) {
  StringC text = StringC::FromText(kPath, kEncAscii);
  StringC needle = StringC::FromText("setup", kEncAscii);
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(needle);
    benchmark::DoNotOptimize(text.Find(needle, -1));
  }
}
void BM_Find_StdString(benchmark::State& state) {
  std::string text = kPath;
  std::string needle = "setup";
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(needle);
    benchmark::DoNotOptimize(text.find(needle));
  }
}

BENCHMARK(BM_Copy_StringC);
BENCHMARK(BM_Copy_StdString);
BENCHMARK(BM_Compare_StringC);
BENCHMARK(BM_Compare_StdString);
BENCHMARK(BM_CompareDiffering_StringC);
BENCHMARK(BM_CompareDiffering_StdString);
BENCHMARK(BM_Find_StringC);
BENCHMARK(BM_Find_StdString);

// A log line: time, level, component, a message with a text and two numbers.
void BM_Format_StringC(benchmark::State& state) {
  // The positional conversions take the arguments in the order they are added below; %2$c receives
  // the character passed through AddUInt32Arg.
  StringC format = StringC::FromText("%1$s [%2$c] %3$s: Retrieving %4$s %5$d of %6$d", kEncAscii);
  StringC component = StringC::FromText("Download", kEncAscii);
  StringC file = StringC::FromText("setup.msi", kEncAscii);
  for (auto _ : state) {
    // The argument list is built inside the loop, so its cost is timed along with the formatting,
    // as snprintf's argument passing is.
    ArgListC args;
    args.AddTextArg("2026/12/12 13:21:36")
        .AddUInt32Arg('i')
        .AddStringArg(component)
        .AddStringArg(file)
        .AddInt32Arg(3)
        .AddInt32Arg(12);
    StringC line = StringC::Format(format, args);
    benchmark::DoNotOptimize(line.Impl());
  }
}
void BM_Format_Snprintf(benchmark::State& state) {
  std::string component = "Download", file = "setup.msi";
  for (auto _ : state) {
    char buffer[256];
    // The formatted line is 62 characters, well below the 256-byte buffer, so n is the length
    // actually written and the string copies exactly that many bytes.
    int n = std::snprintf(buffer, sizeof buffer, "%s [%c] %s: Retrieving %s %d of %d",
                          "2026/12/12 13:21:36", 'i', component.c_str(), file.c_str(), 3, 12);
    // Building a std::string gives the peer an owned result, as StringC::Format returns one.
    std::string line(buffer, static_cast<size_t>(n));
    benchmark::DoNotOptimize(line.data());
  }
}

BENCHMARK(BM_Format_StringC);
BENCHMARK(BM_Format_Snprintf);

}  // namespace

BENCH_MAIN();

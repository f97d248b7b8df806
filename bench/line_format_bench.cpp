// Digest of a description file: WebAppC::DigestFile over a contents file of 100,000 lines (file,
// icon, registry and header lines with comments and blank lines between them, about 9 MB),
// against md5sum run on the same file in the same run (a process started per iteration, as the
// figure that the agent's own reading is compared with). The digest of the file's effective lines
// is checked once against md5sum of those lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "agent/describe/lines/web_app.h"
#include "bench/bench_run.h"
#include "common/files/digester.h"
#include "common/files/file_name.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/log/testing/log_test_util.h"
#include "platform/fs.h"
#include "platform/testing/run_program.h"

namespace {

constexpr int kLineCount = 100000;
constexpr char kPath[] = "C:\\bench\\contents.krc";

std::string LinuxPath() {
  std::string linux_path;
  std::u16string wide;
  for (const char* p = kPath; *p != '\0'; ++p) wide.push_back(static_cast<char16_t>(*p));
  if (!plat::WindowsPathToLinux(wide, &linux_path)) std::abort();
  return linux_path;
}

// The file's bytes: a header section, then every tenth line a comment or a blank line.
std::string ContentsFile() {
  std::string bytes =
      "Application: com.example.bench\r\nTitle: Bench package\r\nVersion: 1.2\r\n\r\n";
  char line[256];
  for (int i = 4; i < kLineCount; ++i) {
    if (i % 10 == 0) {
      bytes += i % 20 == 0 ? "; group " + std::to_string(i) + "\r\n" : "\r\n";
      continue;
    }
    switch (i % 3) {
      case 0:
        std::snprintf(line, sizeof line,
                      "File: bin\\sub%03d\\file%06d.dll; size=%d; xfersize=%d; encoding=gzip; "
                      "MD5=%032x; href=\"files/file%06d.dll.gz\"\r\n",
                      i % 100, i, i * 7, i * 3, i, i);
        break;
      case 1:
        std::snprintf(line, sizeof line,
                      "Registry: HKLM\\Software\\Example\\Key%06d; name=Value%d; value=\"%d\"; "
                      "type=string\r\n",
                      i, i, i * 11);
        break;
      default:
        std::snprintf(line, sizeof line,
                      "Icon: Program %06d; group=\"Example Group\"; command=\"$(AppDir)\\bin\\"
                      "prog%06d.exe\"; iconNumber=%d \r\n",
                      i, i, i % 5);
        break;
    }
    bytes += line;
  }
  return bytes;
}

class DescriptionFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    environment_ = std::make_unique<log_testing::LogTestEnvironment>();
    environment_->Set("OS", "WinNT");
    environment_->Set("OSVERSION", "5,1,0,0");
    const std::string bytes = ContentsFile();
    if (!log_testing::WriteFile(kPath, bytes)) std::abort();
    linux_path_ = LinuxPath();
    bytes_ = static_cast<std::int64_t>(bytes.size());
  }
  void TearDown(const benchmark::State&) override { environment_.reset(); }

 protected:
  std::string Digest() const {
    WebAppC description;
    DigesterMD5C digester;
    if (!description.DigestFile(FileNameC(StringC::FromText(kPath, kEncSystem8)), &digester)) {
      return {};
    }
    return digester.hex();
  }

  std::unique_ptr<log_testing::LogTestEnvironment> environment_;
  std::string linux_path_;
  std::int64_t bytes_ = 0;
};

BENCHMARK_DEFINE_F(DescriptionFixture, DigestFile)(benchmark::State& state) {
  // Once: the same digest as md5sum of the effective lines.
  const auto expected = plat::testing::RunProgram(
      {"sh", "-c",
       "sed 's/[[:space:]]*$//' \"$0\" | grep -v -e '^;' -e '^$' | tr -d '\\n' | md5sum",
       linux_path_});
  if (!expected || expected->out.compare(0, 32, Digest()) != 0) {
    state.SkipWithError("the digest differs from md5sum's digest of the effective lines");
    return;
  }
  for (auto _ : state) {
    const std::string digest = Digest();
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes_);
}

BENCHMARK_DEFINE_F(DescriptionFixture, Md5sum)(benchmark::State& state) {
  for (auto _ : state) {
    const auto result = plat::testing::RunProgram({"md5sum", "-b", linux_path_});
    if (!result || result->exit_code != 0) state.SkipWithError("md5sum did not run");
  }
  state.SetBytesProcessed(state.iterations() * bytes_);
}

BENCHMARK_REGISTER_F(DescriptionFixture, DigestFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_REGISTER_F(DescriptionFixture, Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCH_MAIN();

// The calling process as a Windows program sees itself: its command line, split and joined by the
// C run time's rules, and its 32-bit exit code handed to the process that started it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/linux/pipe_internal.h"
#include "platform/linux/process_internal.h"

namespace plat::process {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The process's own argument vector, from the kernel.
std::vector<std::u16string> OwnArguments() {
  std::string all;
  fs::ReadWholeFile("/proc/self/cmdline", &all);
  std::vector<std::u16string> argv;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.push_back(fs::FromUtf8(std::string_view(all).substr(start, end - start)));
    start = end + 1;
  }
  return argv;
}

std::u16string ComputeCommandLine() {
  const std::vector<std::u16string> argv = OwnArguments();
  // The text the starter left is this process's only when it splits into this very argv: a
  // variable inherited through a program that started this one some other way does not.
  if (const char* text = std::getenv(std::string(kCommandLineVariable).c_str())) {
    std::u16string wide = fs::FromUtf8(text);
    if (SplitCommandLine(wide) == argv) return wide;
  }
  return JoinCommandLine(argv);
}

// Writes the exit code to the pipe the starter named, when the starter is this process's parent
// (a program that a child of the layer started some other way must not answer for it).
void HandExitCodeToStarter(DWORD code) {
  const char* entry = std::getenv(std::string(kExitCodeVariable).c_str());
  if (!entry) return;
  char* end = nullptr;
  const long fd = std::strtol(entry, &end, 10);
  if (end == entry || *end != ':' || fd < 0 || fd > 65535) return;
  const char* pid_text = end + 1;
  const long starter = std::strtol(pid_text, &end, 10);
  if (end == pid_text || *end != '\0' || starter != static_cast<long>(::getppid())) return;
  struct stat st;
  if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
      static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 24)};
  (void)pipe::WriteWithoutSigpipe(static_cast<int>(fd), bytes, sizeof bytes);
}

}  // namespace

std::string CommandLineEntry(std::u16string_view command_line) {
  return std::string(kCommandLineVariable) + "=" + fs::ToUtf8(command_line);
}

std::string ExitPipeEntry(int child_descriptor) {
  return std::string(kExitCodeVariable) + "=" + std::to_string(child_descriptor) + ":" +
         std::to_string(::getpid());
}

}  // namespace plat::process

namespace plat {

std::vector<std::u16string> SplitCommandLine(std::u16string_view text) {
  std::vector<std::u16string> argv;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // The program name: double quotes group and are dropped; backslashes are plain characters.
  std::u16string word;
  bool quoted = false;
  for (; i < n; ++i) {
    if (text[i] == u'"') {
      quoted = !quoted;
    } else if (!quoted && process::IsBlank(text[i])) {
      break;
    } else {
      word += text[i];
    }
  }
  argv.push_back(std::move(word));
  for (;;) {
    while (i < n && process::IsBlank(text[i])) ++i;
    if (i >= n) break;
    word.clear();
    quoted = false;
    while (i < n) {
      std::size_t backslashes = 0;
      while (i + backslashes < n && text[i + backslashes] == u'\\') ++backslashes;
      if (i + backslashes < n && text[i + backslashes] == u'"') {
        word.append(backslashes / 2, u'\\');
        i += backslashes;
        if (backslashes % 2 == 1) {
          word += u'"';  // an escaped quote
          ++i;
        } else if (quoted && i + 1 < n && text[i + 1] == u'"') {
          word += u'"';  // two quotes inside a quoted part
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      word.append(backslashes, u'\\');
      i += backslashes;
      if (i >= n || (!quoted && process::IsBlank(text[i]))) break;
      word += text[i++];
    }
    argv.push_back(std::move(word));
  }
  return argv;
}

std::u16string QuoteCommandLineArgument(std::u16string_view word, bool always_quote) {
  const bool quote =
      always_quote || word.empty() || word.find_first_of(u" \t") != std::u16string_view::npos;
  std::u16string text;
  if (quote) text += u'"';
  std::size_t backslashes = 0;
  for (char16_t c : word) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    text.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    text += c;
  }
  // Backslashes before the closing quote are doubled so that they do not escape it.
  text.append(quote ? backslashes * 2 : backslashes, u'\\');
  if (quote) text += u'"';
  return text;
}

std::u16string JoinCommandLine(const std::vector<std::u16string>& argv) {
  std::u16string line;
  for (std::size_t index = 0; index < argv.size(); ++index) {
    const std::u16string& word = argv[index];
    if (index > 0) line += u' ';
    if (index == 0) {
      // The program name knows no escapes: only quotes around it.
      const bool quote = word.empty() || word.find_first_of(u" \t") != std::u16string::npos;
      line += quote ? u"\"" + word + u"\"" : word;
      continue;
    }
    line += QuoteCommandLineArgument(word, false);
  }
  return line;
}

const WCHAR* GetCommandLineW() {
  static const std::u16string* const text = new std::u16string(process::ComputeCommandLine());
  return text->c_str();
}

const char* GetCommandLineA() {
  static const std::string* const text = new std::string(fs::WideToAnsi(GetCommandLineW()));
  return text->c_str();
}

void ExitProcess(UINT exit_code) {
  process::HandExitCodeToStarter(exit_code);
  std::exit(static_cast<int>(exit_code & 0xFF));
}

}  // namespace plat

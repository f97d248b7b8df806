/*
 * Reads package description files line by line. JoinedLine joins physical lines continued by a
 * trailing backslash, CreateLine makes a line object from each text by its first character and
 * key, and Accept uses the nesting state of the conditional directives to decide whether a line is
 * taken, passed over, has its following data bytes skipped, or ends the reading. ReadHeaders
 * gathers header and command lines up to the first empty or unusable line and sets the self-update
 * flags; ReadLine then gives the lines after them. DigestFile feeds the lines ReadLine would take
 * to a digester through a read-ahead buffer. The OS name and GUI type used by directives are
 * computed once from the environment's "OS" and "OSVERSION" values and kept.
 */
#include "agent/describe/lines/web_app.h"

#include <algorithm>
#include <cstring>

#include "agent/describe/lines/version_text.h"
#include "agent/describe/lines/web_file.h"
#include "common/files/digester.h"
#include "common/files/file_name.h"
#include "common/files/file_stream.h"
#include "common/files/md5_file.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/runtime/c_text.h"
#include "common/runtime/os_version.h"
#include "common/runtime/paths.h"
#include "common/runtime/text_utils.h"

namespace {

// A physical line is read in pieces of at most this many characters.
constexpr int kPieceLength = 511;

// The keys whose header lines are commands.
constexpr std::string_view kCommandKeys[] = {"Execute", "AppDir", "Installer", "InstExecute",
                                             "Reboot"};

// An "OS" value, matched without regard to case, and the OS name and GUI type it yields.
struct PlatformT {
  std::string_view os;
  const char* name;
  const char* gui_type;
};

// What each "OS" stands for; "Win95" and "WinNT" also depend on the version.
constexpr PlatformT kPlatforms[] = {
    {"Win31", "msw31", "msw31"},     {"Mac OS X", "mac", "mac"},  {"OS/2", "os2", "pm"},
    {"AIX", "aix", "motif"},         {"HP-UX", "hpux", "motif"},  {"Linux", "linux", "motif"},
    {"Solaris", "solaris", "motif"}, {"SunOS", "sunos", "motif"},
};

constexpr VersionNumbersT kWin95Version = {4, 0, 0, 0};
constexpr VersionNumbersT kWin2000Version = {5, 0, 0, 0};

// The directory, a '\' unless it is empty or ends in a separator, then the name.
std::string JoinedPath(const std::string& directory, const char* name) {
  // Room for both texts, one separator and the terminating NUL.
  std::vector<char> buffer(directory.size() + std::strlen(name) + 2);
  // JoinPath takes the directory as a NUL-terminated character array.
  std::vector<char> base(directory.begin(), directory.end());
  base.push_back('\0');
  JoinPath(base.data(), name, buffer.data(), buffer.size());
  return buffer.data();
}

// The version text compared with a version: -1, 0 or 1; an empty or unreadable text counts as
// below every version.
int CompareVersionText(const std::string& text, const VersionNumbersT& version) {
  VersionNumbersT numbers;
  // A refused text gives -1, so WinNT with an empty OSVERSION names "mswnt40", since -1 is not at
  // or above 0.
  if (!ParseVersion(text.c_str(), &numbers)) return -1;
  return CompareVersionNumbers(numbers, version);
}

bool IsCommandKey(const char* key) {
  for (std::string_view command : kCommandKeys) {
    // Compared without regard to case, so "execute" is a command key too.
    if (EqualsAsciiNoCase(key, command)) return true;
  }
  return false;
}

// Null for any line that is not a WebHdrC.
WebHdrC* AsHeader(WebLineC* line) { return dynamic_cast<WebHdrC*>(line); }

// The file line, or null when it names no file.
std::unique_ptr<WebLineC> ValidFileLine(std::unique_ptr<WebFileC> line) {
  // An invalid file line becomes null; NextHeader takes null as the end of the headers, and Accept
  // passes over it.
  if (!line->IsValid()) return nullptr;
  return line;
}

// The next logical line without its line end from pieces read as ReadTextLine reads them (null
// at the end of the input).
template <class ReadPiece>
std::optional<std::string> JoinedLine(ReadPiece read_piece) {
  // Room for kPieceLength characters and the NUL, so read_piece is asked for 512.
  char piece[kPieceLength + 1];
  std::string line;
  std::size_t physical_start = 0;  // where the physical line being read begins in the line
  bool read_any = false;
  while (read_piece(piece, static_cast<int>(sizeof piece)) != nullptr) {
    read_any = true;
    std::size_t length = std::strlen(piece);
    const bool ended = length > 0 && piece[length - 1] == '\n';
    if (ended) --length;
    line.append(piece, length);
    // A full piece without its line end is continued by the next one; a shorter one ended the
    // file (or held a NUL, which ends the physical line's text).
    if (!ended && length == kPieceLength) continue;
    // A physical line ending in '\' continues on the next one: the backslash is dropped and the
    // next text appended. An empty physical line ends the line, so a backslash left over from the
    // previous physical line ("a\\\\" keeps one after its pop) does not continue it again.
    if (line.size() == physical_start || line.back() != '\\') break;
    line.pop_back();
    physical_start = line.size();
  }
  // Null only when nothing at all was read; a last line without a line end, or one still being
  // continued when the input ends, is returned as joined so far.
  if (!read_any) return std::nullopt;
  return line;
}

// A file read ahead in large blocks, for a reader that owns it: the pieces and the skips of the
// stream functions without a library call per byte.
class ReadAheadC {
 public:
  // The file is not owned: the reader closes it, and all reading between Skip calls goes through
  // ReadPiece.
  explicit ReadAheadC(std::FILE* file) : file_(file) {}

  // As ReadTextLine(piece, size, file), copying the text up to a line end at once.
  char* ReadPiece(char* piece, int size) {
    std::size_t stored = 0;
    // One character is kept for the NUL, as ReadTextLine does.
    const std::size_t capacity = size > 0 ? static_cast<std::size_t>(size) - 1 : 0;
    while (stored < capacity) {
      // At the end of the input with nothing stored the result is null; text already stored is
      // returned without a line end.
      if (position_ == end_ && !Fill()) {
        if (stored == 0) {
          if (size > 0) piece[0] = '\0';
          return nullptr;
        }
        break;
      }
      const char* begin = buffer_.data() + position_;
      // Copies at most what fits in the piece and what is buffered; a line end ends the copy
      // early.
      const char* limit = begin + std::min(capacity - stored, end_ - position_);
      const char* at = begin;
      while (at != limit && *at != '\n' && *at != '\r') ++at;
      std::memcpy(piece + stored, begin, at - begin);
      stored += at - begin;
      position_ += at - begin;
      // The buffer ran out (it is refilled on the next round) or the piece is full (the loop
      // ends).
      if (at == limit) continue;
      // A line end: CR, LF, CR LF or LF CR, handed over as one LF.
      const int partner = *at == '\n' ? '\r' : '\n';
      ++position_;
      piece[stored++] = '\n';
      const int next = Get();
      // The byte after a line end is given back unless it completes the pair, so "\r\n" and "\n\r"
      // end one line while "\r\r" ends two; after a refill the step back lands on the new buffer's
      // first byte.
      if (next != partner && next != EOF) --position_;
      break;
    }
    piece[stored] = '\0';
    return piece;
  }

  // As std::fseek(file, length, SEEK_CUR).
  void Skip(std::uint32_t length) {
    // The file position stands at the end of the buffered block, so a skip past the buffered bytes
    // seeks by the remainder only and empties the buffer so that the next read refills from there.
    const std::size_t buffered = end_ - position_;
    if (length <= buffered) {
      position_ += length;
      return;
    }
    std::fseek(file_, static_cast<long>(length - buffered), SEEK_CUR);
    position_ = end_ = 0;
  }

 private:
  bool Fill() {
    position_ = 0;
    // end_ is 0 at the end of the file or on a read error, which ReadPiece and Get take as the end
    // of the input.
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    return end_ != 0;
  }

  int Get() {
    if (position_ == end_ && !Fill()) return EOF;
    // Read as unsigned so that a byte above 127 never equals EOF.
    return static_cast<unsigned char>(buffer_[position_++]);
  }

  std::FILE* file_;
  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  std::size_t position_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

WebAppC::WebAppC(std::uint32_t flags) : flags_(flags) {}

WebAppC::~WebAppC() = default;

// The first character chooses the kind: none (or a null text) makes an empty line, '#' a directive
// given the platform names, ';' a comment; a text without key and value makes no line, and the
// rest go by their key.
std::unique_ptr<WebLineC> WebAppC::CreateLine(const char* text) {
  if (text == nullptr || *text == '\0') return std::make_unique<WebLineC>(text, kWebLineEmpty);
  if (*text == '#') {
    ComputePlatformNames();
    return std::make_unique<WebCondC>(text, os_name_->c_str(), gui_type_->c_str());
  }
  if (*text == ';') return std::make_unique<WebLineC>(text, kWebLineComment);
  if (!WebHdrC::HasKeyAndValue(text)) {
    WebHdrC rejected(text);  // its warnings are still reported
    return nullptr;
  }
  // The kind of line by its key; file and icon lines are read as such at once.
  const std::string_view key(text, std::strchr(text, ':') - text);
  if (EqualsAsciiNoCase(key, "File") || EqualsAsciiNoCase(key, "Font")) {
    return ValidFileLine(std::make_unique<WebFileC>(text, this, nullptr));
  }
  if (EqualsAsciiNoCase(key, "SAFile")) {
    return ValidFileLine(std::make_unique<WebSalesAgentFileC>(text, this, nullptr));
  }
  if (EqualsAsciiNoCase(key, "InstFile")) {
    return ValidFileLine(std::make_unique<WebInstallFileC>(text, this, nullptr));
  }
  if (EqualsAsciiNoCase(key, "Icon")) return std::make_unique<WebIconC>(text, 0);
  auto header = std::make_unique<WebHdrC>(text);
  // An "AppDir: set" line read while the lines are in effect defines the application directory at
  // once from its "directory" attribute, with variables expanded through variables_.
  if (EqualsAsciiNoCase(key, "AppDir") && nesting_.InEffect() &&
      EqualsAsciiNoCase(header->GetValue(), "set")) {
    if (const WebAttributeT* directory = header->FindAttribute("directory")) {
      const std::unique_ptr<char[]> expanded = ExpandVariables(
          &variables_, directory->value ? directory->value->c_str() : nullptr, true, true);
      DefineAppDir(expanded.get(), header.get());
    }
  }
  return header;
}

// Any other text becomes a plain header line without being read by its key.
std::unique_ptr<WebLineC> PlatformSpecificAppC::CreateLine(const char* text) {
  if (text == nullptr || *text == '\0' || *text == '#' || *text == ';') {
    return WebAppC::CreateLine(text);
  }
  return std::make_unique<WebLineC>(text, kWebLineHeader);
}

// The directory and the file directory are kept even when no file is opened; a null file name
// opens none, and a failed open also sets kWebAppNotOpened.
std::FILE* WebAppC::OpenFile(const char* directory, const char* subdirectory,
                             const char* file_name) {
  directory_ = directory != nullptr ? directory : "";
  file_directory_ = subdirectory != nullptr ? JoinedPath(*directory_, subdirectory) : *directory_;
  std::FILE* file = nullptr;
  if (file_name != nullptr) {
    file = OpenFileOrStdStream(JoinedPath(*file_directory_, file_name).c_str(), "rb");
  }
  if (file == nullptr) flags_ |= kWebAppNotOpened;
  return file;
}

std::optional<std::string> WebAppC::RawLine(std::FILE* file) {
  return JoinedLine([file](char* piece, int size) { return ReadTextLine(piece, size, file); });
}

// The headers end at the end of the input, at a text that makes no line, at an empty line or at a
// line without key or value; comments and directive lines are passed over without being applied to
// nesting_.
std::unique_ptr<WebLineC> WebAppC::NextHeader(std::FILE* file) {
  for (;;) {
    const std::optional<std::string> text = RawLine(file);
    if (!text) return nullptr;
    std::unique_ptr<WebLineC> line = CreateLine(text->c_str());
    if (!line || line->GetKind() == kWebLineEmpty) return nullptr;
    if (line->GetKind() == kWebLineComment || line->GetKind() == kWebLineDirective) continue;
    if (line->GetKey() == nullptr || line->GetValue() == nullptr) return nullptr;
    return line;
  }
}

// True when at least one header or command line was read; the self-update and self-patch flags are
// set only after all headers are in.
bool WebAppC::ReadHeaders(std::FILE* file) {
  bool any = false;
  while (std::unique_ptr<WebLineC> line = NextHeader(file)) {
    any = true;
    if (IsCommandKey(line->GetKey())) {
      AddCommandLine(std::move(line));
    } else {
      AddHeaderLine(std::move(line));
    }
  }
  const char* comment = FindHeaderValue("Comment");
  const char* title = FindHeaderValue("Title");
  const char* self_update = FindHeaderValue("SelfUpdate");
  const char* self_patch = FindHeaderValue("SelfPatch");
  const auto reads_true = [](const char* value) {
    return value != nullptr && ParseBoolText(StringC::FromText(value, kEncSystem8), false);
  };
  if (reads_true(self_patch)) flags_ |= kWebAppSelfPatch;
  // The launcher's own package is also recognized by a comment starting with "Self-Update" (first
  // 11 characters, any case) together with that exact title, in any case.
  const bool launcher_update = comment != nullptr && title != nullptr &&
                               CompareTextNoCaseN(comment, "Self-Update", 11) == 0 &&
                               EqualsAsciiNoCase(title, "Korrimat Launcher");
  if (reads_true(self_update) || launcher_update) {
    flags_ |= kWebAppSelfUpdate;
    // Only the first "Application" header that is a WebHdrC has its value cut to its last dotted
    // part.
    for (const std::unique_ptr<WebLineC>& line : headers_) {
      WebHdrC* header = AsHeader(line.get());
      if (header == nullptr || header->GetKey() == nullptr ||
          !EqualsAsciiNoCase(header->GetKey(), "Application")) {
        continue;
      }
      header->SetValue(GetLastDottedPart(header->GetValue()).c_str());
      break;
    }
  }
  return any;
}

// The first header with the key, compared without case, wins; command lines are not searched, and
// the result is null when none matches.
const char* WebAppC::FindHeaderValue(std::string_view key) const {
  for (const std::unique_ptr<WebLineC>& line : headers_) {
    if (line->GetKey() != nullptr && EqualsAsciiNoCase(line->GetKey(), key)) {
      return line->GetValue();
    }
  }
  return nullptr;
}

void WebAppC::AddHeaderLine(std::unique_ptr<WebLineC> line) {
  if (line) headers_.push_back(std::move(line));
}

// A command that is a file line is owned by this description from here on.
void WebAppC::AddCommandLine(std::unique_ptr<WebLineC> line) {
  if (!line) return;
  if (auto* file = dynamic_cast<WebFileC*>(line.get())) file->SetOwner(this);
  commands_.push_back(std::move(line));
}

// A null OS name or GUI type leaves directives to the computed one.
std::unique_ptr<WebLineC> WebAppC::ReadLine(std::FILE* file, const char* os_name,
                                            const char* gui_type) {
  for (;;) {
    const std::optional<std::string> text = RawLine(file);
    if (!text) return nullptr;
    std::unique_ptr<WebLineC> line = CreateLine(text->c_str());
    switch (Accept(line.get(), os_name, gui_type)) {
      case NextT::kTake:
        return line;
      case NextT::kGoOn:
        break;
      case NextT::kSkipData:
        // A line not in effect is followed by GetLength() bytes of data in the file, which are
        // passed over from the current stream position.
        std::fseek(file, line->GetLength(), SEEK_CUR);
        break;
      case NextT::kStop:
        return nullptr;
    }
  }
}

// Null, empty and comment lines are passed over; a directive updates the nesting and stops the
// reading when it is refused; any other line is taken while the lines are in effect and otherwise
// has its data skipped, if it has any.
WebAppC::NextT WebAppC::Accept(WebLineC* line, const char* os_name, const char* gui_type) {
  if (line == nullptr) return NextT::kGoOn;
  const std::int32_t kind = line->GetKind();
  if (kind == kWebLineEmpty || kind == kWebLineComment) return NextT::kGoOn;
  if (auto* directive = dynamic_cast<WebCondC*>(line)) {
    // Given names replace the directive's platform names only when at least one is given; a
    // missing one falls back to the computed name.
    if (os_name != nullptr || gui_type != nullptr) {
      ComputePlatformNames();
      directive->SetPlatformNames(os_name != nullptr ? os_name : os_name_->c_str(),
                                  gui_type != nullptr ? gui_type : gui_type_->c_str());
    }
    return nesting_.Apply(directive) ? NextT::kGoOn : NextT::kStop;
  }
  if (nesting_.InEffect()) return NextT::kTake;
  return line->GetLength() != 0 ? NextT::kSkipData : NextT::kGoOn;
}

std::string WebAppC::GetOsName() {
  ComputePlatformNames();
  return *os_name_;
}

std::string WebAppC::GetGuiType() {
  ComputePlatformNames();
  return *gui_type_;
}

void WebAppC::ComputePlatformNames() {
  // Both are computed together the first time and kept; later calls return at once.
  if (os_name_ && gui_type_) return;
  std::string os;
  std::string version;
  // Without an environment the OS is empty, so the name is empty and the GUI type "unknown".
  if (env_EnvironmentC* store = GetCurrentContext()->GetEnvironment()) {
    EnvPreferencesC preferences(store);
    os = Sys8StringBufC(preferences.GetValueByName(StringC::FromText("OS", kEncSystem8))).Text();
    version =
        Sys8StringBufC(preferences.GetValueByName(StringC::FromText("OSVERSION", kEncSystem8)))
            .Text();
  }
  std::string name = os;
  std::string gui_type = "unknown";
  if (EqualsAsciiNoCase(os, "Win95")) {
    bool above;
    // Without OSVERSION the running system decides: Win32 Windows 4.x with a minor version above 9
    // (4.10) is "msw98".
    if (version.empty()) {
      const OsVersionC& running = GetOsVersion();
      above = running.PlatformCode() == OsVersionC::kWin32Windows && running.MajorVersion() == 4 &&
              running.MinorVersion() > 9;
    } else {
      above = CompareVersionText(version, kWin95Version) > 0;
    }
    name = above ? "msw98" : "msw95";
    gui_type = "msw95";
  } else if (EqualsAsciiNoCase(os, "WinNT")) {
    name = CompareVersionText(version, kWin2000Version) >= 0 ? "msw2000" : "mswnt40";
    gui_type = "msw95";
  } else {
    // An OS not in the table keeps its own text as the name, with GUI type "unknown".
    for (const PlatformT& platform : kPlatforms) {
      if (!EqualsAsciiNoCase(os, platform.os)) continue;
      name = platform.name;
      gui_type = platform.gui_type;
      break;
    }
  }
  if (!os_name_) os_name_ = std::move(name);
  if (!gui_type_) gui_type_ = std::move(gui_type);
}

// Without a header given, the first "AppDir" header that is a WebHdrC is used; with none found and
// a directory given, a new "AppDir: set" header is appended.
void WebAppC::DefineAppDir(const char* directory, WebHdrC* header) {
  if (header == nullptr) {
    for (const std::unique_ptr<WebLineC>& line : headers_) {
      if (line->GetKey() != nullptr && EqualsAsciiNoCase(line->GetKey(), "AppDir")) {
        header = AsHeader(line.get());
        if (header != nullptr) break;
      }
    }
  }
  if (header != nullptr) {
    header->SetValue("set");
  } else if (directory != nullptr) {
    std::unique_ptr<WebHdrC> made = WebHdrC::FromKeyValue("AppDir", "set");
    header = made.get();
    AddHeaderLine(std::move(made));
  }
  // The owner text of variables_ is set in every case, a null directory included.
  variables_.SetOwnerText(directory);
  if (header != nullptr) {
    header->SetAttribute("directory", directory);
    // The header's text is rebuilt from its new value and attribute and marked as expanded.
    header->Format();
    header->SetFlags(kWebLineExpanded);
  }
}

WebAppC::DigestedAsT WebAppC::DigestedAs(const char* text) const {
  if (!WebHdrC::HasKeyAndValue(text)) return DigestedAsT::kDropped;
  // File lines with a value are valid; only an "AppDir" line changes the description (and its
  // own text).
  const std::string_view key(text, std::strchr(text, ':') - text);
  // Any other key's text is digested as it stands, without making a line.
  return EqualsAsciiNoCase(key, "AppDir") ? DigestedAsT::kLine : DigestedAsT::kText;
}

// Every line in effect is digested as its text alone.
PlatformSpecificAppC::DigestedAsT PlatformSpecificAppC::DigestedAs(const char*) const {
  return DigestedAsT::kText;
}

// The same lines as ReadLine gives, read ahead, and a line whose text alone counts is not made.
bool WebAppC::DigestFile(const FileNameC& path, DigesterI* digester) {
  // A missing digester or file gives false, and the digester is then neither reset nor finished.
  if (digester == nullptr) return false;
  std::FILE* file = OpenStdioFileW(path, StringC::FromText("rb", kEncSystem8));
  if (file == nullptr) return false;
  digester->Reset();
  ReadAheadC bytes(file);
  const auto read_piece = [&bytes](char* piece, int size) { return bytes.ReadPiece(piece, size); };
  bool stop = false;
  while (!stop) {
    const std::optional<std::string> text = JoinedLine(read_piece);
    if (!text) break;
    // Empty and comment texts never change the digest or the nesting, so they make no line.
    if (text->empty() || (*text)[0] == ';') continue;
    // The shortcut holds only for lines in effect that are not directives; every other text is
    // made and judged by Accept as ReadLine does.
    if ((*text)[0] != '#' && nesting_.InEffect()) {
      const DigestedAsT treatment = DigestedAs(text->c_str());
      if (treatment == DigestedAsT::kDropped) continue;
      if (treatment == DigestedAsT::kText) {
        // Trailing characters are trimmed before digesting, so the digest does not depend on them.
        const std::string_view kept = TrimRight(*text);
        digester->Update(kept.data(), kept.size());
        continue;
      }
    }
    const std::unique_ptr<WebLineC> line = CreateLine(text->c_str());
    switch (Accept(line.get(), nullptr, nullptr)) {
      case NextT::kTake:
        digester->Update(line->GetText(), std::strlen(line->GetText()));
        break;
      case NextT::kGoOn:
        break;
      case NextT::kSkipData:
        // Skip and not std::fseek, since the read-ahead buffer already holds bytes past the file
        // position.
        bytes.Skip(line->GetLength());
        break;
      case NextT::kStop:
        stop = true;
        break;
    }
  }
  // The digest is finished even when a refused directive stopped the reading early.
  digester->Finish();
  std::fclose(file);
  return true;
}

// Trailing dots are dropped before the last part is taken: "a.b.c." gives "c", a text without a
// dot gives itself, and null gives an empty text.
std::string GetLastDottedPart(const char* text) {
  if (text == nullptr) return {};
  std::string_view rest = text;
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  const std::size_t dot = rest.rfind('.');
  return std::string(dot == std::string_view::npos ? rest : rest.substr(dot + 1));
}

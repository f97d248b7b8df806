// Line-format description files (a package's contents.krc, a staged description, any file of the
// same syntax): the header section at the top, then the effective lines, with the "#if"
// directives applied against the operating-system name and GUI type of the preferences "OS" and
// "OSVERSION".
//
// A logical line is one or more physical lines (ended by LF, CR, CR LF or LF CR), each ending in
// '\' joined to the next without it. A line that a directive excludes and that announces data
// with a "length" attribute is skipped together with that many bytes of data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/describe/lines/web_cond.h"
#include "agent/describe/lines/web_line.h"
#include "common/kit/variables.h"

class DigesterI;
class FileNameC;

// Flags of a description.
inline constexpr std::uint32_t kWebAppNotOpened = 0x8;
inline constexpr std::uint32_t kWebAppSelfUpdate = 0x20;
inline constexpr std::uint32_t kWebAppSelfPatch = 0x40;

class WebAppC {
 public:
  explicit WebAppC(std::uint32_t flags = 0);
  virtual ~WebAppC();
  WebAppC(const WebAppC&) = delete;
  WebAppC& operator=(const WebAppC&) = delete;

  // The line object of a logical line, null for a line that is dropped: an empty line for an
  // empty text, a directive line for '#', a comment line for ';'; else the header line, which
  // must have a key and a value: "File" and "Font" give a WebFileC, "SAFile" a
  // WebSalesAgentFileC, "InstFile" a WebInstallFileC (each only when valid), "Icon" a WebIconC.
  // An "AppDir" line in effect whose value is "set" defines the application directory from its
  // "directory" attribute (DefineAppDir).
  virtual std::unique_ptr<WebLineC> CreateLine(const char* text);

  // Opens directory\subdirectory\file_name for binary reading (a null subdirectory adds
  // nothing) and keeps the directory and the directory joined with the subdirectory. The caller
  // closes the file. Null, and kWebAppNotOpened set, when it cannot be opened.
  std::FILE* OpenFile(const char* directory, const char* subdirectory, const char* file_name);

  // Reads the header section into the command list ("Execute", "AppDir", "Installer",
  // "InstExecute", "Reboot") and the header list (the others), then marks a self-patch
  // ("SelfPatch" true) and a self-update ("SelfUpdate" true, or a "Comment" beginning
  // "Self-Update" with the "Title" "Korrimat Launcher"; the first "Application" value then
  // becomes its last dotted part). True when at least one header line was read.
  bool ReadHeaders(std::FILE* file);
  // The next line of the header section, null at its end: the end of the file, an empty line, or
  // a line that is not a header with a key and a value. Comments and directives are passed over.
  std::unique_ptr<WebLineC> NextHeader(std::FILE* file);
  // The value of the first line of the header list with that key (letter case ignored), or null.
  const char* FindHeaderValue(std::string_view key) const;
  void AddHeaderLine(std::unique_ptr<WebLineC> line);
  // A file line added here gets this description as its owner.
  void AddCommandLine(std::unique_ptr<WebLineC> line);

  // The next line in effect that is neither empty nor a comment nor a directive (the caller owns
  // it), null at the end of the file and after a directive error (the rest of the file is not
  // read). Directives are evaluated against the names given, by default the description's own.
  std::unique_ptr<WebLineC> ReadLine(std::FILE* file, const char* os_name = nullptr,
                                     const char* gui_type = nullptr);
  // The next logical line without its line end, null at the end of the file.
  std::optional<std::string> RawLine(std::FILE* file);

  // The operating-system name and GUI type that conditions compare with, from the preferences
  // "OS" and "OSVERSION", worked out on first use and kept.
  std::string GetOsName();
  std::string GetGuiType();

  // Makes the directory the application directory: the header (null: the first "AppDir" line of
  // the header list; none and a directory given: a new "AppDir" header appended there) gets the
  // value "set" and the directory as its "directory" attribute, final and not expanded again;
  // the variable list's owner text becomes the directory.
  void DefineAppDir(const char* directory, WebHdrC* header);

  // The digest of the file's effective lines: the text of each, in order and without
  // separators. False without a digester or when the file cannot be opened.
  bool DigestFile(const FileNameC& path, DigesterI* digester);

  std::uint32_t GetFlags() const { return flags_; }
  // What a digest needs of a line in effect that is neither empty nor a comment nor a directive.
  enum class DigestedAsT {
    kDropped,  // CreateLine gives no line
    kText,     // CreateLine gives a line of the text without its trailing white space, and does
               // nothing else that the digest depends on
    kLine,     // the line has to be made
  };
  const char* GetDirectory() const { return directory_ ? directory_->c_str() : nullptr; }
  const char* GetFileDirectory() const {
    return file_directory_ ? file_directory_->c_str() : nullptr;
  }
  const std::vector<std::unique_ptr<WebLineC>>& GetHeaderLines() const { return headers_; }
  const std::vector<std::unique_ptr<WebLineC>>& GetCommandLines() const { return commands_; }
  krk_VariableListC& GetVariables() { return variables_; }
  const WebCondStackC& GetNesting() const { return nesting_; }

 protected:
  // How DigestFile treats the text (see DigestedAsT); must agree with CreateLine.
  virtual DigestedAsT DigestedAs(const char* text) const;

 private:
  // What ReadLine does with a line made from the next text.
  enum class NextT { kTake, kGoOn, kSkipData, kStop };
  NextT Accept(WebLineC* line, const char* os_name, const char* gui_type);
  void ComputePlatformNames();

  std::uint32_t flags_;
  std::optional<std::string> directory_;
  std::optional<std::string> file_directory_;
  std::vector<std::unique_ptr<WebLineC>> headers_;
  std::vector<std::unique_ptr<WebLineC>> commands_;
  WebCondStackC nesting_;
  krk_VariableListC variables_;
  std::optional<std::string> os_name_;
  std::optional<std::string> gui_type_;
};

// A description read only for its digest: every line that is not empty, a comment or a directive
// is kept as its text, whatever its meaning.
class PlatformSpecificAppC : public WebAppC {
 public:
  using WebAppC::WebAppC;
  std::unique_ptr<WebLineC> CreateLine(const char* text) override;

 protected:
  DigestedAsT DigestedAs(const char* text) const override;
};

// The part after the last '.' of the text, trailing dots not counted; the whole text when it has
// no '.'; the empty text for null, the empty text and dots only.
std::string GetLastDottedPart(const char* text);

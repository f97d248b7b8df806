// The implementation archive ("krc"): a file in the line format of the package descriptions (a
// header section, an empty line, then the lines in effect) whose file lines ("File", "Font",
// "SAFile", "InstFile") are each followed directly by the bytes of their file, as many as the
// line's "length" attribute announces. A file line names its file by a relative path (the line's
// value, '\' or '/' between folders) and carries the file's digest as its "MD5" attribute.
//
//   Application: HelloSample
//   Title: Hello sample
//   <empty line>
//   File: docs\readme.txt; size=12; MD5=...; length=12<CR LF>
//   <12 bytes>File: ...
//
// A file line ends in CR LF: after a bare LF the reader takes a CR that follows as part of the
// line end, which would cost a file that starts with CR its first byte (and so fail its digest).
// Lines that an "#if" directive excludes are passed over with their bytes.
//
// An archive belongs to a package, and installs only into the package's own application: the
// "Application" header names that application, and the archive is refused unless it is the
// package's (IsOwnApplication).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/describe/lines/web_app.h"
#include "agent/describe/lines/web_file.h"

// Why an archive was not read to its end.
enum class KrcReadStatusE {
  kOk,
  kCannotOpen,        // the file does not open
  kNoHeader,          // no header section, or a file line inside it
  kBadName,           // a file name that is not a plain relative path, or a name given twice
  kNameTooLong,       // a file name longer than kMaxNameLength
  kNoDigest,          // a file line without a 32-digit hexadecimal "MD5"
  kBadLength,         // a file line without "length", or whose "size" disagrees with it
  kTruncated,         // fewer bytes than a file line announces
  kDigestMismatch,    // a file's bytes do not have the line's digest
  kRefused,           // the receiver of the files gave up
  kOtherApplication,  // the header names an application that is not the package's own
};

// A short English text of the status, for log lines.
const char* KrcReadStatusText(KrcReadStatusE status);

// Whether the name is one an archive may give a file: a relative path of one or more folder and
// file names separated by '\' or '/', none empty, "." or "..", none ending in '.' or ' ' (which
// Windows drops), without ':' (a drive, or a stream of a file) and without the characters that
// Windows forbids in names. At most kMaxNameLength characters.
bool IsPlainRelativeName(std::string_view name);
inline constexpr std::size_t kMaxNameLength = 259;

// The package an archive is installed for.
struct KrcPackageT {
  // The package's name (its description's NAME); empty when it is not known.
  std::string name;
  // Whether it goes to the agent's own cache (install profile "Launcher"), where the agent's
  // self-update package lives: a self-update archive names its application by the last dotted
  // part of its "Application" header (WebAppC::ReadHeaders), so there the last dotted part of
  // the package's name is its own too.
  bool launcher_profile = false;
};

// Whether the application name is the package's own: one plain name (IsPlainRelativeName,
// without separator), the name of a folder directly in an application cache, that is the
// package's name, letters compared without regard to case as the agent compares application
// names. For a self-update archive (self_update) in the launcher profile the last dotted part of
// the package's name counts as well. A package without a name owns no application.
bool IsOwnApplication(std::string_view application, const KrcPackageT& package,
                      bool self_update = false);

// Where the bytes of the archive's files go, one file after the other.
class KrcFileSinkI {
 public:
  virtual ~KrcFileSinkI() = default;
  // A file begins; false refuses it (the read stops with kRefused).
  virtual bool BeginFile(const WebFileC& line) = 0;
  // The next bytes of the file; false stops the read with kRefused.
  virtual bool WriteData(const void* data, std::size_t length) = 0;
  // The file's bytes are all there and have its digest; false stops the read with kRefused.
  virtual bool EndFile(const WebFileC& line) = 0;
};

// Reads one archive: the header section, then every file line in effect and its bytes.
class KrcArchiveReaderC {
 public:
  KrcArchiveReaderC() = default;
  ~KrcArchiveReaderC();
  KrcArchiveReaderC(const KrcArchiveReaderC&) = delete;
  KrcArchiveReaderC& operator=(const KrcArchiveReaderC&) = delete;

  // Reads the file at the path (system code page), the archive of the package, and hands each
  // file's bytes to the sink (null: the bytes are checked and dropped). Stops at the first
  // problem. Every "Application" header must name the package's own application
  // (IsOwnApplication), else the read stops with kOtherApplication, the name as the failed name,
  // before any file reaches the sink. The file lines read, with their bytes checked, are kept
  // (GetFileLines) whatever the result, unless SetKeepFileLines(false) says that the sink keeps
  // what it needs of them (so that an archive of many files costs no memory for each).
  KrcReadStatusE Read(const char* path, const KrcPackageT& package, KrcFileSinkI* sink);
  // The same on an open stream, read from where it stands; the caller closes it.
  KrcReadStatusE Read(std::FILE* file, const KrcPackageT& package, KrcFileSinkI* sink);
  // Reads only the header section of the archive at the path and checks its application as Read
  // does: kOk, kCannotOpen, kNoHeader or kOtherApplication.
  KrcReadStatusE ReadHeader(const char* path, const KrcPackageT& package);
  // Reads an application's contents file (contents.krc, ContentsLineText): the header section,
  // then file lines that carry no bytes. Every file line in effect is handed to visit (when
  // given) and kept (unless SetKeepFileLines(false)) as written, whatever its name: whoever acts
  // on a name checks it. kOk, kCannotOpen or kNoHeader.
  KrcReadStatusE ReadContents(const char* path,
                              const std::function<void(const WebFileC&)>& visit = nullptr);
  KrcReadStatusE ReadContents(std::FILE* file,
                              const std::function<void(const WebFileC&)>& visit = nullptr);

  // Whether Read and ReadContents keep the file lines they read (GetFileLines); by default they
  // do.
  void SetKeepFileLines(bool keep) { keep_file_lines_ = keep; }

  // The archive's header section (ReadHeaders) and lines, as read.
  WebAppC& GetDescription() { return description_; }
  const std::vector<std::unique_ptr<WebFileC>>& GetFileLines() const { return files_; }
  // The name of the file line where the read stopped, empty when it did not stop at one.
  const std::string& GetFailedName() const { return failed_name_; }
  // The reason of a read that gave the status, for log lines: its text (KrcReadStatusText) and,
  // when the read stopped at a file line, the line's name in quotation marks.
  std::string ReasonText(KrcReadStatusE status) const;

 private:
  // The header section, with no file line inside it.
  KrcReadStatusE ReadHeaderSection(std::FILE* file);
  // The header section, whose every "Application" header names the package's own application.
  KrcReadStatusE ReadOwnHeaderSection(std::FILE* file, const KrcPackageT& package);
  KrcReadStatusE ReadFile(std::FILE* file, const WebFileC& line, KrcFileSinkI* sink);
  KrcReadStatusE Fail(KrcReadStatusE status, const char* name);

  WebAppC description_;
  std::vector<std::unique_ptr<WebFileC>> files_;
  bool keep_file_lines_ = true;
  std::string failed_name_;
};

// The archive's file line as contents.krc keeps it: without its "length", since the bytes stay
// in the archive.
std::string ContentsLineText(const WebFileC& line);

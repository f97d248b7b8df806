/*
 * Reads and checks krc archives. Each path overload opens the file, hands the stream to its stream
 * overload and closes it, whatever the result. ReadHeaderSection fills description_ with the
 * header section, and ReadOwnHeaderSection adds the application check on top of it. Read then
 * takes the lines in effect one by one: a file line's name, digest and length are checked before
 * ReadFile streams its bytes through MD5 and the optional sink, and every other line only has its
 * announced bytes skipped. Only Fail sets failed_name_, which GetFailedName and ReasonText report.
 */
#include "agent/describe/archive/krc_archive.h"

#include <cstring>
#include <set>

#include "agent/describe/lines/web_line.h"
#include "common/files/md5.h"
#include "common/files/md5_file.h"

namespace {

// The bytes of a file are read in pieces of this size.
constexpr std::size_t kChunkSize = 64 * 1024;

// Windows forbids these in names, with every control character.
constexpr std::string_view kForbiddenCharacters = "<>:\"|?*";

// Both separators split a path the same way, so "docs/sub/x.bin" and "docs\guide.txt" are checked
// alike.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// An empty component catches doubled separators ("docs\\\\x.txt"), a leading one ("\\x.txt") and a
// trailing one ("docs\\").
bool IsPlainComponent(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  if (component.back() == '.' || component.back() == ' ') return false;
  for (const char c : component) {
    // The cast keeps bytes above 0x7F, which are negative as a signed char, from being taken for
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    // ':' is among the forbidden characters, which rules out drives such as "C:\\x.txt" or
    // "Z:x.txt" and streams such as "x.txt:stream".
    if (kForbiddenCharacters.find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Only exactly 32 hexadecimal digits, in either case, pass; a null or "abc" digest makes Read
// return kNoDigest.
bool IsHexDigest(const char* digest) {
  if (digest == nullptr || std::strlen(digest) != 32) return false;
  for (const char* c = digest; *c != '\0'; ++c) {
    const bool hex =
        (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool SameDigest(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    // Only ASCII letters are folded, so a digest written in upper case still matches the computed
    // hex text.
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  // Both strings are at their terminator only when they have the same length, so a prefix never
  // counts as equal.
  return *a == *b;
}

// The name as files compare on Windows: '\' between folders, letters in lower case.
std::string FoldedName(std::string_view name) {
  // The folded name is Read's duplicate key, so "Docs/X.txt" and "docs\\x.TXT" count as the same
  // file.
  std::string folded(name);
  for (char& c : folded) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The "size" attribute as written, or null when the line has none.
const char* SizeText(const WebFileC& line) {
  const WebAttributeT* size = line.FindAttribute("size");
  // The attribute may be present without a value; that is treated like no "size", and Read then
  // skips the size-length comparison.
  return size != nullptr && size->value ? size->value->c_str() : nullptr;
}

bool HasLength(const WebFileC& line) {
  const WebAttributeT* length = line.FindAttribute("length");
  // An empty "length=" value counts as missing, which gives kBadLength.
  return length != nullptr && length->value && !length->value->empty();
}

// Takes the line when it is a file line.
std::unique_ptr<WebFileC> AsFileLine(std::unique_ptr<WebLineC>& line) {
  // When the kind check or the cast fails, the caller still owns the line, so Read can still ask
  // for its length and value to skip its bytes.
  if (line == nullptr || line->GetKind() != kWebLineFile) return nullptr;
  auto* file = dynamic_cast<WebFileC*>(line.get());
  if (file == nullptr) return nullptr;
  // Ownership moves to the returned pointer only after the cast succeeded; releasing first and
  // casting afterwards would leak a line of the wrong type.
  line.release();
  return std::unique_ptr<WebFileC>(file);
}

// Passes over the bytes that a line other than a file line announces.
bool SkipData(std::FILE* file, std::uint32_t length) {
  char buffer[4096];
  while (length > 0) {
    // With a length of 10000 the pieces are 4096, 4096 and 1808.
    const std::size_t piece = length < sizeof buffer ? length : sizeof buffer;
    // A short read means the archive ends before the announced bytes; Read reports this as
    // kTruncated.
    if (std::fread(buffer, 1, piece, file) != piece) return false;
    length -= static_cast<std::uint32_t>(piece);
  }
  return true;
}

}  // namespace

const char* KrcReadStatusText(KrcReadStatusE status) {
  switch (status) {
    case KrcReadStatusE::kOk:
      return "read";
    case KrcReadStatusE::kCannotOpen:
      return "cannot be opened";
    case KrcReadStatusE::kNoHeader:
      return "has no header section";
    case KrcReadStatusE::kBadName:
      return "names a file outside its application's folder, or twice";
    case KrcReadStatusE::kNameTooLong:
      // The assertion keeps the 259 in the text in step with kMaxNameLength.
      static_assert(kMaxNameLength == 259);
      return "names a file by a name longer than 259 characters";
    case KrcReadStatusE::kNoDigest:
      return "has a file without MD5 digest";
    case KrcReadStatusE::kBadLength:
      return "has a file whose length is missing or disagrees with its size";
    case KrcReadStatusE::kTruncated:
      return "is truncated";
    case KrcReadStatusE::kDigestMismatch:
      return "has a file whose bytes do not match its MD5 digest";
    case KrcReadStatusE::kRefused:
      return "could not be unpacked";
    case KrcReadStatusE::kOtherApplication:
      return "names another application";
  }
  // Reached only for a value outside the enumerators.
  return "cannot be read";
}

bool IsPlainRelativeName(std::string_view name) {
  // The limit applies to the whole name, separators included: 259 characters pass, 260 fail.
  if (name.empty() || name.size() > kMaxNameLength) return false;
  std::size_t start = 0;
  // Each pass checks one component up to the next separator; a name that ends in a separator
  // leaves an empty last component and fails.
  for (;;) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (!IsPlainComponent(name.substr(start, end - start))) return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

bool IsOwnApplication(std::string_view application, const KrcPackageT& package, bool self_update) {
  // A package without a name owns no application.
  if (package.name.empty() || !IsPlainRelativeName(application)) return false;
  // IsPlainRelativeName allows separators, but an application must be a single folder name
  // directly in the cache.
  if (application.find_first_of("\\/") != std::string_view::npos) return false;
  if (EqualsAsciiNoCase(application, package.name)) return true;
  // For example, a launcher-profile package "x.y.agent" with self_update also owns "agent";
  // without either condition only the full name matches.
  return self_update && package.launcher_profile &&
         EqualsAsciiNoCase(application, GetLastDottedPart(package.name.c_str()));
}

KrcArchiveReaderC::~KrcArchiveReaderC() = default;

KrcReadStatusE KrcArchiveReaderC::Read(const char* path, const KrcPackageT& package,
                                       KrcFileSinkI* sink) {
  std::FILE* file = OpenFileOrStdStream(path, "rb");
  if (file == nullptr) return KrcReadStatusE::kCannotOpen;
  const KrcReadStatusE status = Read(file, package, sink);
  std::fclose(file);
  return status;
}

KrcReadStatusE KrcArchiveReaderC::ReadHeader(const char* path, const KrcPackageT& package) {
  std::FILE* file = OpenFileOrStdStream(path, "rb");
  if (file == nullptr) return KrcReadStatusE::kCannotOpen;
  // Only the header section is read; no file bytes are touched.
  const KrcReadStatusE status = ReadOwnHeaderSection(file, package);
  std::fclose(file);
  return status;
}

std::string KrcArchiveReaderC::ReasonText(KrcReadStatusE status) const {
  std::string reason = KrcReadStatusText(status);
  // For example, kTruncated after a failure at "x.txt" gives: is truncated ("x.txt").
  if (!failed_name_.empty()) reason += " (\"" + failed_name_ + "\")";
  return reason;
}

KrcReadStatusE KrcArchiveReaderC::Fail(KrcReadStatusE status, const char* name) {
  // A null name is stored as empty, so ReasonText adds no quoted part.
  failed_name_ = name != nullptr ? name : "";
  return status;
}

KrcReadStatusE KrcArchiveReaderC::ReadHeaderSection(std::FILE* file) {
  // ReadHeaders failing, as on an empty file, gives kNoHeader without a failed name.
  if (!description_.ReadHeaders(file)) return KrcReadStatusE::kNoHeader;
  // A file line among the headers means the empty line after them is missing: its bytes would be
  // read as lines.
  for (const auto* lines : {&description_.GetHeaderLines(), &description_.GetCommandLines()}) {
    // Both header and command lines are checked. An archive that starts directly with "File:
    // good.txt" gives kNoHeader, with "good.txt" as the failed name.
    for (const std::unique_ptr<WebLineC>& line : *lines) {
      if (line->GetKind() == kWebLineFile) return Fail(KrcReadStatusE::kNoHeader, line->GetValue());
    }
  }
  return KrcReadStatusE::kOk;
}

KrcReadStatusE KrcArchiveReaderC::ReadOwnHeaderSection(std::FILE* file,
                                                       const KrcPackageT& package) {
  const KrcReadStatusE status = ReadHeaderSection(file);
  if (status != KrcReadStatusE::kOk) return status;
  // The self-update flag comes from the header section just read.
  const bool self_update = (description_.GetFlags() & kWebAppSelfUpdate) != 0;
  for (const std::unique_ptr<WebLineC>& line : description_.GetHeaderLines()) {
    const char* key = line->GetKey();
    // Every "Application" header is checked, not only the first, so a second one naming another
    // application also fails. An archive with none passes.
    if (key == nullptr || !EqualsAsciiNoCase(key, "Application")) continue;
    // A missing value becomes empty, which IsOwnApplication refuses.
    const char* value = line->GetValue() != nullptr ? line->GetValue() : "";
    if (!IsOwnApplication(value, package, self_update)) {
      return Fail(KrcReadStatusE::kOtherApplication, value);
    }
  }
  return KrcReadStatusE::kOk;
}

KrcReadStatusE KrcArchiveReaderC::ReadContents(const char* path,
                                               const std::function<void(const WebFileC&)>& visit) {
  std::FILE* file = OpenFileOrStdStream(path, "rb");
  if (file == nullptr) return KrcReadStatusE::kCannotOpen;
  const KrcReadStatusE status = ReadContents(file, visit);
  std::fclose(file);
  return status;
}

KrcReadStatusE KrcArchiveReaderC::ReadContents(std::FILE* file,
                                               const std::function<void(const WebFileC&)>& visit) {
  const KrcReadStatusE status = ReadHeaderSection(file);
  if (status != KrcReadStatusE::kOk) return status;
  // No bytes follow any line here, whatever "length" a line announces.
  while (std::unique_ptr<WebLineC> line = description_.ReadLine(file)) {
    // Lines other than file lines are dropped. No announced bytes are skipped, because a contents
    // file carries none.
    std::unique_ptr<WebFileC> file_line = AsFileLine(line);
    if (file_line == nullptr) continue;
    if (visit) visit(*file_line);
    if (keep_file_lines_) files_.push_back(std::move(file_line));
  }
  return KrcReadStatusE::kOk;
}

KrcReadStatusE KrcArchiveReaderC::Read(std::FILE* file, const KrcPackageT& package,
                                       KrcFileSinkI* sink) {
  // The application check comes before any line after the header section is read, so an archive of
  // another application hands no file to the sink.
  const KrcReadStatusE header_status = ReadOwnHeaderSection(file, package);
  if (header_status != KrcReadStatusE::kOk) return header_status;

  std::set<std::string> names;
  while (std::unique_ptr<WebLineC> line = description_.ReadLine(file)) {
    std::unique_ptr<WebFileC> file_line = AsFileLine(line);
    if (file_line == nullptr) {
      // A line of another kind, such as "Blob: b; length=100", is followed by its bytes, which are
      // skipped; too few bytes stop the read with kTruncated, with the line's value as the failed
      // name.
      if (line->GetLength() != 0 && !SkipData(file, line->GetLength())) {
        return Fail(KrcReadStatusE::kTruncated, line->GetValue());
      }
      continue;
    }
    const char* name = file_line->GetDestination();
    // Length is checked first, so an overlong name reports kNameTooLong even when its components
    // would also be refused.
    if (name != nullptr && std::strlen(name) > kMaxNameLength) {
      return Fail(KrcReadStatusE::kNameTooLong, name);
    }
    // insert returns false in second when the folded name was already seen, which makes a
    // duplicate a kBadName.
    if (name == nullptr || !IsPlainRelativeName(name) || !names.insert(FoldedName(name)).second) {
      return Fail(KrcReadStatusE::kBadName, name);
    }
    // The checks run in a fixed order: digest, then "length" present, then "size" agreeing with
    // "length" only when "size" is written.
    if (!IsHexDigest(file_line->GetDigest())) return Fail(KrcReadStatusE::kNoDigest, name);
    if (!HasLength(*file_line)) return Fail(KrcReadStatusE::kBadLength, name);
    if (SizeText(*file_line) != nullptr && file_line->GetSize() != file_line->GetLength()) {
      return Fail(KrcReadStatusE::kBadLength, name);
    }
    // A failed file gets its name recorded through Fail. It is kept only after success, so
    // GetFileLines holds only files whose bytes were whole and matched.
    const KrcReadStatusE status = ReadFile(file, *file_line, sink);
    if (status != KrcReadStatusE::kOk) return Fail(status, name);
    if (keep_file_lines_) files_.push_back(std::move(file_line));
  }
  return KrcReadStatusE::kOk;
}

KrcReadStatusE KrcArchiveReaderC::ReadFile(std::FILE* file, const WebFileC& line,
                                           KrcFileSinkI* sink) {
  // BeginFile is called before any byte is read, and a refusal stops the read before the data.
  if (sink != nullptr && !sink->BeginFile(line)) return KrcReadStatusE::kRefused;
  Md5C digest;
  std::unique_ptr<char[]> buffer(new char[kChunkSize]);
  std::uint32_t left = line.GetLength();
  while (left > 0) {
    // The length is unsigned 32-bit; 150000 bytes are read as 65536, 65536 and 18928.
    const std::size_t piece = left < kChunkSize ? left : kChunkSize;
    if (std::fread(buffer.get(), 1, piece, file) != piece) return KrcReadStatusE::kTruncated;
    digest.Update(buffer.get(), piece);
    // The sink receives each piece before the whole digest is known, so it may be given bytes of a
    // file that later fails.
    if (sink != nullptr && !sink->WriteData(buffer.get(), piece)) return KrcReadStatusE::kRefused;
    left -= static_cast<std::uint32_t>(piece);
  }
  digest.Final();
  char hex[Md5C::kHexSize];
  digest.ToHex(hex);
  // A mismatch returns before EndFile, so the sink sees that file begun and written but never
  // ended.
  if (!SameDigest(hex, line.GetDigest())) return KrcReadStatusE::kDigestMismatch;
  if (sink != nullptr && !sink->EndFile(line)) return KrcReadStatusE::kRefused;
  return KrcReadStatusE::kOk;
}

std::string ContentsLineText(const WebFileC& line) {
  // The line is parsed again from its text without "length" and reformatted; the test shows the
  // result as "size = 3" with spaces around '='.
  WebHdrC copy(line.GetText());
  copy.RemoveAttribute("length");
  copy.Format();
  return copy.GetText();
}

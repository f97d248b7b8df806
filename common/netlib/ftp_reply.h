// The parsing side of an FTP control connection: the command table, the reply reader (codes,
// multi-line replies, listing lines of a STAT answer) and the values taken from replies (the
// 227 passive address, SIZE and listing sizes, the quoted directory of a 257), plus the decoding
// of a URL path into the argument of RETR.
//
// Everything here reads text a server or a URL supplies, so every number is checked: a reply code
// is exactly three digits, sizes are 64-bit decimal without sign and refused on overflow, and the
// six numbers of a 227 reply are each 0-255. A path whose decoded bytes hold a control character
// is refused, since CR LF inside it would end the command and start another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Status codes of the FTP connection.
inline constexpr std::uint32_t kFtpServerClosed = 0xE050000A;
inline constexpr std::uint32_t kFtpBadGreeting = 0xE050001C;
inline constexpr std::uint32_t kFtpNotReady = 0xE050001D;
inline constexpr std::uint32_t kFtpNoReplyCode = 0xE050001E;
inline constexpr std::uint32_t kFtpBadReply = 0xE0500020;
inline constexpr std::uint32_t kFtpTransferRefused = 0xE05003EC;
inline constexpr std::uint32_t kFtpLoginRefused = 0xE05003F8;
inline constexpr std::uint32_t kFtpBadPath = 0x80070057;

// The commands, by their index in the table.
enum FtpCommandE : std::int32_t {
  kFtpNone = 0,
  kFtpAllo,
  kFtpAbor,
  kFtpCwd,
  kFtpDele,
  kFtpList,
  kFtpMkd,
  kFtpNlst,
  kFtpNoop,
  kFtpPass,
  kFtpPasv,
  kFtpPort,
  kFtpPwd,
  kFtpQuit,
  kFtpRein,
  kFtpRest,
  kFtpRetr,
  kFtpRmd,
  kFtpSite,
  kFtpSize,
  kFtpStat,
  kFtpStor,
  kFtpSyst,
  kFtpType,
  kFtpUser,
};
inline constexpr std::int32_t kFtpCommandCount = 25;
// The command's text ("" for kFtpNone); null outside the table.
const char* FtpCommandName(std::int32_t index);

// The longest reply line read whole (without its line end).
inline constexpr std::int32_t kFtpLineCapacity = 513;
// The most bytes the reply to one command (or the greeting) may take, all its lines together
// (a multi-line reply, a STAT listing, dropped over-long lines); a longer one is malformed.
inline constexpr std::size_t kFtpReplyLimit = 64 * 1024;

// The reply code of a line: three digits at its start, the first 1-5, not followed by a fourth;
// 0 otherwise.
std::int32_t FtpReplyCode(std::string_view line);

// Reads the lines of replies one at a time and tells when a reply is complete.
class FtpReplyReaderC {
 public:
  enum ResultE : std::int32_t {
    kContinues = 0,  // a line inside an open multi-line reply (or a greeting's first line)
    kListing = 1,    // a listing line of an open 21x reply, when listings are wanted
    kFinal = 2,      // the reply is complete: Code() and Text() hold it
    kNoCode = 3,     // a reply that does not start with a code (or an over-long first line)
  };

  // One line without its line end. over_long: the line was longer than a line may be and its
  // bytes are gone; it can only continue an open reply. listing: the caller wants the lines of
  // an open 210-219 reply that carry another code as listing lines.
  ResultE Feed(std::string_view line, bool over_long, bool listing);

  // The code of the multi-line reply in progress, 0 when none.
  std::int32_t OpenCode() const { return open_code_; }
  // The last complete reply's code and the text after its code (blank skipped).
  std::int32_t Code() const { return code_; }
  const std::string& Text() const { return text_; }

 private:
  std::int32_t open_code_ = 0;
  std::int32_t code_ = 0;
  std::string text_;
};

// The port of a 227 reply's text: six numbers 0-255 separated by commas, from the text's first
// digit on; none when they are not there or the port would be 0. The address the reply names is
// not returned: the data connection goes to the control connection's peer.
std::optional<std::uint16_t> ParsePasvPort(std::string_view text);
// The dotted address of a 227 reply (for logs and tests), none when the reply does not parse.
std::optional<std::string> ParsePasvAddress(std::string_view text);

// A non-negative decimal number at the start of the text (blanks before it skipped), at most
// INT64_MAX; none otherwise. What follows the digits must be a blank or the end.
std::optional<std::int64_t> ParseFtpSize(std::string_view text);
// The size of a plain file's listing line ("-rw-r--r-- 1 owner group 123456 ..."): the fourth
// field after the mode, or, when that is no number, the third; none for any other line.
std::optional<std::int64_t> ParseListingSize(std::string_view line);

// The quoted directory name of a 257 reply's text: from the first double quote to the next one
// that is not doubled, a doubled one standing for one; none without a closing quote.
std::optional<std::string> ParseQuotedName(std::string_view text);

// The RETR argument of a URL path: a leading '/' dropped, %XX decoded (a pair giving 0 stays as
// written). None when the result holds a control character (below 0x20, or 0x7F).
std::optional<std::string> DecodeFtpPath(std::string_view path);

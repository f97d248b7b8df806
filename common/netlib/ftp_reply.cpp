/*
 * Turns the lines and fields of an FTP control connection into checked values. Helpers in the
 * unnamed namespace do the scanning. LeadingNumber reads bounded decimals for both the 227 numbers
 * and the sizes. SkipBlanks and SkipFields walk blank-separated fields, and HexValue serves the
 * path decoder. FtpReplyReaderC::Feed keeps one open reply code from call to call, so a
 * connection's lines must reach one reader in arrival order. Code and Text change only when Feed
 * returns kFinal.
 */
#include "common/netlib/ftp_reply.h"

#include <array>
#include <limits>

namespace {

// Indexed by FtpCommandE, so the order here must follow the enum. The empty first entry belongs to
// kFtpNone, and the array length is tied to kFtpCommandCount.
constexpr std::array<const char*, kFtpCommandCount> kCommands = {
    "",     "ALLO", "ABOR", "CWD",  "DELE", "LIST", "MKD",  "NLST", "NOOP",
    "PASS", "PASV", "PORT", "PWD",  "QUIT", "REIN", "REST", "RETR", "RMD",
    "SITE", "SIZE", "STAT", "STOR", "SYST", "TYPE", "USER",
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsReplyBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsReplyBlank(text[i])) ++i;
  return text.substr(i);
}

// Leading decimal digits as a value of at most `limit`; the count of digits read goes to *used.
std::optional<std::int64_t> LeadingNumber(std::string_view text, std::int64_t limit,
                                          std::size_t* used) {
  std::int64_t value = 0;
  std::size_t i = 0;
  while (i < text.size() && IsDigit(text[i])) {
    const std::int64_t digit = text[i] - '0';
    // Checked before multiplying, so value * 10 + digit never passes limit or overflows int64.
    // With limit 255, value 25 and digit 6 give (255 - 6) / 10 = 24 < 25, so 256 is refused. Digit
    // 5 gives 25, which is not above 25, so 255 is accepted.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++i;
  }
  // Text with no leading digit fails, and *used is written only on success.
  if (i == 0) return std::nullopt;
  *used = i;
  return value;
}

// The six numbers of a 227 reply.
std::optional<std::array<std::int32_t, 6>> PasvNumbers(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && !IsDigit(text[i])) ++i;
  text = text.substr(i);
  std::array<std::int32_t, 6> numbers{};
  for (std::size_t n = 0; n < numbers.size(); ++n) {
    if (n > 0) {
      // Numbers must be joined by a single comma with no blank. In "(10, 0,..." the blank reaches
      // LeadingNumber and fails there.
      if (text.empty() || text[0] != ',') return std::nullopt;
      text = text.substr(1);
    }
    std::size_t used = 0;
    const auto value = LeadingNumber(text, 255, &used);
    if (!value) return std::nullopt;
    numbers[n] = static_cast<std::int32_t>(*value);
    text = text.substr(used);
  }
  return numbers;
}

// The text after `count` blank-separated fields.
std::string_view SkipFields(std::string_view text, std::int32_t count) {
  for (std::int32_t f = 0; f < count; ++f) {
    text = SkipBlanks(text);
    // Fewer fields than count leave an empty view, which the callers' number parse then refuses.
    if (text.empty()) return text;
    std::size_t i = 0;
    while (i < text.size() && !IsReplyBlank(text[i])) ++i;
    text = text.substr(i);
  }
  return SkipBlanks(text);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char* FtpCommandName(std::int32_t index) {
  // The range is checked before the cast, so a negative index cannot wrap into a huge size_t.
  if (index < 0 || index >= kFtpCommandCount) return nullptr;
  return kCommands[static_cast<std::size_t>(index)];
}

std::int32_t FtpReplyCode(std::string_view line) {
  if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return 0;
  // A fourth digit means a longer number, not a code: "5501 x" gives 0.
  if (line.size() > 3 && IsDigit(line[3])) return 0;
  if (line[0] < '1' || line[0] > '5') return 0;  // reply classes are 1 to 5
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

FtpReplyReaderC::ResultE FtpReplyReaderC::Feed(std::string_view line, bool over_long,
                                               bool listing) {
  // An over-long line's bytes are lost, so it can neither start a reply nor end one. It only keeps
  // an open reply open.
  if (over_long) return open_code_ != 0 ? kContinues : kNoCode;
  const std::int32_t code = FtpReplyCode(line);
  if (open_code_ == 0) {
    // A reply must start with its code; there is nothing to continue.
    if (code == 0) return kNoCode;
    // The first line opens the reply, and the test below may close it at once, as with "220
    // hello".
    open_code_ = code;
  } else if (listing && open_code_ >= 210 && open_code_ <= 219 && code != open_code_) {
    return kListing;
  }
  // Only a line of the open code with a blank after it (or nothing) ends the reply; "220-" and
  // other texts continue it.
  if (code != open_code_ || (line.size() > 3 && !IsReplyBlank(line[3]))) return kContinues;
  // Only here do Code and Text change. Resetting open_code_ to 0 lets the next line start a new
  // reply.
  code_ = open_code_;
  open_code_ = 0;
  text_.assign(SkipBlanks(line.substr(3)));
  return kFinal;
}

std::optional<std::uint16_t> ParsePasvPort(std::string_view text) {
  const auto numbers = PasvNumbers(text);
  if (!numbers) return std::nullopt;
  // The fifth number times 256 plus the sixth: (…,19,137) gives 19 * 256 + 137 = 5001. Both are at
  // most 255, so the result is at most 65535 and fits in 16 bits.
  const std::int32_t port = (*numbers)[4] * 256 + (*numbers)[5];
  if (port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::optional<std::string> ParsePasvAddress(std::string_view text) {
  const auto numbers = PasvNumbers(text);
  if (!numbers) return std::nullopt;
  return std::to_string((*numbers)[0]) + "." + std::to_string((*numbers)[1]) + "." +
         std::to_string((*numbers)[2]) + "." + std::to_string((*numbers)[3]);
}

std::optional<std::int64_t> ParseFtpSize(std::string_view text) {
  text = SkipBlanks(text);
  std::size_t used = 0;
  const auto value = LeadingNumber(text, std::numeric_limits<std::int64_t>::max(), &used);
  if (!value) return std::nullopt;
  // The digits must end at a blank or at the end of the text, so "12abc" fails. A leading '-' is
  // no digit and fails in LeadingNumber.
  if (used < text.size() && !IsReplyBlank(text[used])) return std::nullopt;
  return value;
}

std::optional<std::int64_t> ParseListingSize(std::string_view line) {
  // Only lines whose mode starts with '-' and that run past the ten mode characters count.
  // Directories and a bare mode give none.
  if (line.size() <= 10 || line[0] != '-') return std::nullopt;
  const std::string_view fields = line.substr(10);
  // For "-rw-r--r-- 1 owner group 123456 ...", skipping 1, owner and group leaves "123456 ...".
  // Without a group column the fourth field is the month, which fails, so the third is tried.
  if (auto size = ParseFtpSize(SkipFields(fields, 3))) return size;
  return ParseFtpSize(SkipFields(fields, 2));
}

std::optional<std::string> ParseQuotedName(std::string_view text) {
  const std::size_t open = text.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  std::string name;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      name.push_back(text[i]);
      continue;
    }
    // A doubled quote stands for one literal quote, and both characters are consumed. Any other
    // quote closes the name.
    if (i + 1 < text.size() && text[i + 1] == '"') {
      name.push_back('"');
      ++i;
      continue;
    }
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> DecodeFtpPath(std::string_view path) {
  // Only one leading slash is dropped, so "//x" becomes "/x".
  if (!path.empty() && path[0] == '/') path = path.substr(1);
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    // Both hex digits must be present and valid. Otherwise the '%' is kept as written, as in "%zz"
    // or a trailing "%4".
    if (c == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 &&
        HexValue(path[i + 2]) >= 0) {
      const int byte = HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]);
      // A pair that decodes to 0 is not consumed: the '%' and its two digits are copied as they
      // stand.
      if (byte != 0) {
        c = static_cast<char>(byte);
        i += 2;
      }
    }
    const auto u = static_cast<unsigned char>(c);
    // Checked on every output byte, decoded or raw. Both "%0D%0A" and a literal CR LF are refused,
    // and so is a tab.
    if (u < 0x20 || u == 0x7F) return std::nullopt;
    decoded.push_back(c);
  }
  return decoded;
}

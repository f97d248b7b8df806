/*
 * Formats the progress screen's remaining time, transfer rate, done-of-total amount and
 * percentage. Each text is built by message id through FormatMessageById into a local
 * ngi_OutputStringC, whose text is returned. The helpers OneDecimal and Amount turn the numbers
 * into strings first, and those strings go in as "%1$s" arguments.
 */
#include "agent/ui/progress_texts.h"

#include <cstdio>

#include "common/interact_api/output_string.h"

namespace {

constexpr std::uint32_t kSecondsText = 0xE07B001C;
constexpr std::uint32_t kMinutesText = 0xE07B001D;
constexpr std::uint32_t kHoursText = 0xE07B001E;
constexpr std::uint32_t kKilobyteRateText = 0xE07B0019;
constexpr std::uint32_t kMegabyteRateText = 0xE07B001A;
constexpr std::uint32_t kKilobytesOfKilobytesText = 0xE07B0016;
constexpr std::uint32_t kKilobytesOfMegabytesText = 0xE07B0017;
constexpr std::uint32_t kMegabytesOfMegabytesText = 0xE07B0018;
constexpr std::uint32_t kPercentText = 0xE07B0020;

// Used for rates, so 2.5 KB/sec gives "2.5".
std::string OneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Below 1024 the kilobytes are shown whole; from 1024 on, as megabytes with one decimal, so 1536
// gives "1.5".
std::string Amount(std::int64_t kilobytes) {
  char text[64];
  if (kilobytes < 1024) {
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(kilobytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(kilobytes) / 1024);
  }
  return text;
}

}  // namespace

std::int64_t RemainingSeconds(std::int64_t position, std::int64_t maximum, double rate) {
  if (rate == 0) return 0;
  // Adding 0.5 before truncating rounds to the nearest second for a non-negative remainder. For
  // example, 10000 bytes left at 3000 bytes/sec gives 3.33 + 0.5, which becomes 3.
  return static_cast<std::int64_t>(static_cast<double>(maximum - position) / rate + 0.5);
}

std::string RemainingTimeText(ngi_StringManagerI* strings, std::int64_t seconds) {
  ngi_OutputStringC out;
  const int s = static_cast<int>(seconds);
  // A zero or negative count gives an empty text. The int copy above is used only past this check.
  if (seconds <= 0) return "";
  if (seconds < 60) {
    FormatMessageById(strings, &out, 0, kSecondsText, "%1$d sec", s);
  } else if (seconds < 3600) {
    FormatMessageById(strings, &out, 0, kMinutesText, "%1$d min %2$d sec", s / 60, s % 60);
  } else {
    // For example, 3725 seconds gives 1 hr, 2 min and 5 sec.
    FormatMessageById(strings, &out, 0, kHoursText, "%1$d hr %2$d min %3$d sec", s / 3600,
                      s % 3600 / 60, s % 60);
  }
  return out.GetText();
}

std::string RateText(ngi_StringManagerI* strings, double rate) {
  if (rate == 0) return "";
  ngi_OutputStringC out;
  const double kilobytes = rate / 1024;
  // The rate arrives in bytes per second. For example, 1048576 gives 1024 KB, which is not below
  // 512, so the text is "1.0 MB/sec".
  if (kilobytes < 512) {
    FormatMessageById(strings, &out, 0, kKilobyteRateText, "%1$s KB/sec",
                      OneDecimal(kilobytes).c_str());
  } else {
    FormatMessageById(strings, &out, 0, kMegabyteRateText, "%1$s MB/sec",
                      OneDecimal(kilobytes / 1024).c_str());
  }
  return out.GetText();
}

std::string ByteCountText(ngi_StringManagerI* strings, std::int64_t done_kb,
                          std::int64_t total_kb) {
  ngi_OutputStringC out;
  const std::string done = Amount(done_kb);
  const std::string total = Amount(total_kb);
  // The label is chosen by both counts. For example, 512 done of 2048 gives "512 KB of 2.0 MB".
  if (done_kb < 1024 && total_kb < 1024) {
    FormatMessageById(strings, &out, 0, kKilobytesOfKilobytesText, "%1$s KB of %2$s KB",
                      done.c_str(), total.c_str());
  } else if (done_kb < 1024) {
    FormatMessageById(strings, &out, 0, kKilobytesOfMegabytesText, "%1$s KB of %2$s MB",
                      done.c_str(), total.c_str());
  } else {
    FormatMessageById(strings, &out, 0, kMegabytesOfMegabytesText, "%1$s MB of %2$s MB",
                      done.c_str(), total.c_str());
  }
  return out.GetText();
}

std::string PercentText(ngi_StringManagerI* strings, int percent) {
  // A negative percentage, such as -1, gives an empty text, so the bar shows none.
  if (percent < 0) return "";
  ngi_OutputStringC out;
  FormatMessageById(strings, &out, 0, kPercentText, "%1$d%%", percent);
  return out.GetText();
}

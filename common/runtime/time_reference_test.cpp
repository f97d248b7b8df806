// The date and time types against Python's datetime and zoneinfo, run by the test itself: the
// test makes the instants, Python converts them, and every field and text must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/runtime/calendar.h"
#include "common/runtime/iso_date_time.h"
#include "common/runtime/testing/time_test_util.h"
#include "common/runtime/timestamp.h"
#include "platform/testing/run_program.h"

namespace {

using foundation_testing::Sys8;
using time_testing::RecordedErrors;
using time_testing::ZoneTest;

// The zone tests that check the conversions against Python's: a suite of their own, so that the
// runs that leave out tests of third-party programs can name it.
class ZoneReferenceTest : public ZoneTest {};

// Per input line "seconds fraction" (seconds since 1970, 10-nanosecond units within the second):
// the UTC fields, weekday (0 = Sunday), day of the year (from 0), the time value or "x" beyond
// its range, the FILETIME or "x", and the ISO 8601 basic text.
constexpr char kUtcScript[] = R"PY(
import sys, datetime
U = datetime.timezone.utc
E = datetime.datetime(1970, 1, 1, tzinfo=U)
ORIGIN = 0x461214C300C78000
out = []
for line in sys.stdin:
    s, f = map(int, line.split())
    d = E + datetime.timedelta(seconds=s)
    value = (d.toordinal() * 86400 + d.hour * 3600 + d.minute * 60 + d.second) * 10**8 + f
    fits = value <= 2**63 - 1
    v = str(value) if fits else 'x'
    ft = str((value - ORIGIN) // 10) if fits and value >= ORIGIN else 'x'
    text = '%04d%02d%02dT%02d%02d%02dZ' % (d.year, d.month, d.day, d.hour, d.minute, d.second)
    out.append('%d %d %d %d %d %d %d %d %s %s %s' % (
        d.year, d.month, d.day, d.hour, d.minute, d.second, d.isoweekday() % 7,
        d.timetuple().tm_yday - 1, v, ft, text))
print('\n'.join(out))
)PY";

// For the zone named by the argument: lines "U t Y M D h m s dst offset text" for instants t
// (seconds since 1970) in both seasons, around every change of the clocks in some years, and
// those read from the input; text is the local ISO 8601 basic text with the offset, or "-" when
// the offset is not whole minutes. Lines "W w Y M D h m s t Y M D h m s" for wall-clock times
// around the changes (w: seconds since 1970 as though the wall-clock time were UTC), with the
// UTC instant t that the first pass of that time (fold 0) gives. "SKIP" when there is no
// zoneinfo or no such zone.
constexpr char kZoneScript[] = R"PY(
import sys, datetime
try:
    import zoneinfo
    z = zoneinfo.ZoneInfo(sys.argv[1])
except Exception as e:
    print('SKIP', type(e).__name__)
    sys.exit(0)
U = datetime.timezone.utc
E = datetime.datetime(1970, 1, 1, tzinfo=U)
N = datetime.datetime(1970, 1, 1)
def at(t): return (E + datetime.timedelta(seconds=t)).astimezone(z)
def off(t): return at(t).utcoffset()
def seconds(d): return int((d - E).total_seconds())
def transitions(year):
    t = seconds(datetime.datetime(year, 1, 1, tzinfo=U))
    end, found = seconds(datetime.datetime(year + 1, 1, 1, tzinfo=U)), []
    while t < end:
        n = t + 86400
        if off(t) != off(n):
            lo, hi = t, n
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if off(mid) == off(lo): lo = mid
                else: hi = mid
            found.append(hi)
        t = n
    return found
lines = []
def fields(d): return '%d %d %d %d %d %d' % (d.year, d.month, d.day, d.hour, d.minute, d.second)
def instant(t):
    l = at(t)
    o = int(l.utcoffset().total_seconds())
    m = abs(o) // 60
    text = '-'
    if o % 60 == 0:
        text = '%04d%02d%02dT%02d%02d%02d%s%02d%02d' % (
            l.year, l.month, l.day, l.hour, l.minute, l.second, '-' if o < 0 else '+',
            m // 60, m % 60)
    lines.append('U %d %s %d %d %s' % (t, fields(l), 1 if l.dst() else 0, o, text))
def wall(w):
    n = N + datetime.timedelta(seconds=w)
    u = n.replace(tzinfo=z).astimezone(U)
    lines.append('W %d %s %d %s' % (w, fields(n), seconds(u), fields(u)))
for year in (1970, 1985, 1996, 2007, 2024, 2037, 2038, 2050, 2100):
    for month, day in ((1, 15), (7, 1)):
        instant(seconds(datetime.datetime(year, month, day, 12, tzinfo=U)))
    for T in transitions(year):
        for d in (-3601, -3600, -1800, -1, 0, 1, 1800, 3599, 3600, 7200): instant(T + d)
        before = int(off(T - 1).total_seconds())
        for d in (-3600, -1800, -1, 0, 1, 1800, 3599, 3600, 5400): wall(T + before + d)
for line in sys.stdin: instant(int(line))
print('\n'.join(lines))
)PY";

constexpr std::int64_t kFirstSecond = -62135596800;  // 0001-01-01 00:00:00
constexpr std::int64_t kLastSecond = 253402300799;   // 9999-12-31 23:59:59

bool HavePython() { return plat::testing::HaveProgram("python3"); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const Civil&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Civil& c) {
  return out << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
             << c.second;
}

std::istream& operator>>(std::istream& in, Civil& c) {
  return in >> c.year >> c.month >> c.day >> c.hour >> c.minute >> c.second;
}

Civil CivilOf(const DateTimeC& t) {
  return {t.Year(), t.Month(), t.Day(), t.Hour(), t.Minute(), t.Second()};
}

Civil CivilOf(const IsoDateTimeC& t) {
  return {t.Date().Year(), t.Date().Month(),  t.Date().Day(),
          t.Time().Hour(), t.Time().Minute(), t.Time().Second()};
}

std::string TextOf(const IsoDateTimeC& t) {
  StringC text;
  if (t.ToString(&text, true) != 0) return "<error>";
  return Sys8(text);
}

TEST_F(ZoneReferenceTest, RandomInstantsFromYear1To9999ConvertAsPythonDoes) {
  ASSERT_TRUE(HavePython()) << "python3 is missing: tools/setup installs it";
  ASSERT_TRUE(UseZone("UTC"));
  std::mt19937_64 random(0x5EED2111);
  std::uniform_int_distribution<std::int64_t> second(kFirstSecond, kLastSecond);
  std::uniform_int_distribution<std::int64_t> fraction(0, kTimeUnitsPerSecond - 1);
  struct Instant {
    std::int64_t seconds, fraction;
  };
  std::vector<Instant> instants = {{kFirstSecond, 0},
                                   {kLastSecond, kTimeUnitsPerSecond - 1},
                                   {0, 0},
                                   {-1, 99999999},
                                   {951782400, 0},
                                   {4107542399, 5}};
  while (instants.size() < 10000) instants.push_back({second(random), fraction(random)});
  std::string input;
  for (const Instant& i : instants) {
    input += std::to_string(i.seconds) + " " + std::to_string(i.fraction) + "\n";
  }
  const auto result = plat::testing::RunProgram({"python3", "-c", kUtcScript}, input);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->exit_code, 0) << result->err;
  const std::vector<std::string> lines = Lines(result->out);
  ASSERT_EQ(lines.size(), instants.size());

  int in_range = 0;
  RecordedErrors errors;
  for (std::size_t n = 0; n < instants.size(); ++n) {
    const Instant& instant = instants[n];
    std::istringstream in(lines[n]);
    Civil expected;
    int weekday = 0;
    int day_of_year = 0;
    std::string value_text, filetime_text, iso_text;
    in >> expected >> weekday >> day_of_year >> value_text >> filetime_text >> iso_text;
    ASSERT_FALSE(in.fail()) << lines[n];
    SCOPED_TRACE(lines[n]);

    IsoDateTimeC iso;
    iso.FromTimeT(instant.seconds);
    ASSERT_TRUE(iso.IsValid());
    EXPECT_EQ(CivilOf(iso), expected);
    EXPECT_EQ(iso.Date().Weekday(), weekday);
    EXPECT_EQ(iso.Date().DayOfYear(), day_of_year + 1);
    EXPECT_EQ(iso.Time().Kind(), kZoneKindUtc);
    EXPECT_EQ(TextOf(iso), iso_text);

    if (value_text == "x") continue;
    ++in_range;
    const std::int64_t value = std::stoll(value_text);
    const DateTimeC time = DateTimeC::FromValue(TimeValueC(value), false);
    EXPECT_EQ(CivilOf(time), expected);
    EXPECT_EQ(time.Weekday(), weekday);
    const std::int64_t whole = value - instant.fraction;
    EXPECT_EQ(DateTimeC::FromUnixSeconds(instant.seconds).Value().Count(), whole);
    EXPECT_EQ(DateTimeC::FromFields(expected.year, expected.month, expected.day, expected.hour,
                                    expected.minute, expected.second, false)
                  .Value()
                  .Count(),
              whole);
    if (filetime_text != "x") {
      const std::uint64_t filetime = std::stoull(filetime_text);
      EXPECT_EQ(plat::FileTimeToUInt64(time.ToFileTime()), filetime);
      EXPECT_EQ(DateTimeC::FromFileTime(plat::UInt64ToFileTime(filetime)).Value().Count(),
                value - value % 10);
    }
  }
  EXPECT_GT(in_range, 2000);
  EXPECT_TRUE(errors.Codes().empty());
}

void CheckZoneAgainstPython(const char* zone) {
  std::mt19937_64 random(0x2111);
  // Years 2 to 9998, so that local times stay within Python's years.
  std::uniform_int_distribution<std::int64_t> second(kFirstSecond + 366 * 86400,
                                                     kLastSecond - 366 * 86400);
  std::string input;
  for (int i = 0; i < 2000; ++i) input += std::to_string(second(random)) + "\n";
  const auto result = plat::testing::RunProgram({"python3", "-c", kZoneScript, zone}, input);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->exit_code, 0) << result->err;
  ASSERT_NE(result->out.rfind("SKIP", 0), 0u) << "Python has no zoneinfo for " << zone;
  const std::vector<std::string> lines = Lines(result->out);
  ASSERT_GT(lines.size(), 2000u);

  int walls = 0;
  int instants_checked = 0;
  for (const std::string& line : lines) {
    SCOPED_TRACE(std::string(zone) + ": " + line);
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "U") {
      std::int64_t t = 0;
      Civil local;
      int daylight = 0;
      std::int64_t offset = 0;
      std::string text;
      in >> t >> local >> daylight >> offset >> text;
      ASSERT_FALSE(in.fail());
      ++instants_checked;
      const DateTimeC time = DateTimeC::FromUnixSeconds(t);
      if (time.Value().Count() < std::numeric_limits<std::int64_t>::max() - 2 * kTimeUnitsPerDay) {
        const DateTimeC converted = time.ToLocal();
        EXPECT_TRUE(converted.IsLocal());
        EXPECT_EQ(CivilOf(converted), local);
        EXPECT_EQ(converted.Difference(time).Count(), offset * kTimeUnitsPerSecond);
      }
      if (text == "-") continue;  // local mean time in seconds: the zone kinds hold minutes
      IsoDateTimeC iso;
      iso.FromTimeT(t);
      EXPECT_EQ(iso.Time().Daylight(), daylight != 0);
      iso.ConvertToZone(kZoneKindLocal);
      EXPECT_EQ(CivilOf(iso), local);
      EXPECT_EQ(TextOf(iso), text);
    } else if (kind == "W") {
      std::int64_t wall = 0;
      std::int64_t t = 0;
      Civil local;
      Civil utc;
      in >> wall >> local >> t >> utc;
      ASSERT_FALSE(in.fail());
      ++walls;
      plat::crt::TimeFields tm{};
      tm.tm_year = local.year - 1900;
      tm.tm_mon = local.month - 1;
      tm.tm_mday = local.day;
      tm.tm_hour = local.hour;
      tm.tm_min = local.minute;
      tm.tm_sec = local.second;
      tm.tm_isdst = -1;
      IsoDateTimeC iso;
      iso.FromTm(&tm, kZoneKindLocal, kLocalZoneOffset);
      ASSERT_TRUE(iso.IsValid());
      EXPECT_EQ(CivilOf(iso), local);  // the fields stay as given
      iso.ConvertToZone(kZoneKindUtc);
      EXPECT_EQ(CivilOf(iso), utc);
      const std::int64_t seconds =
          (DaysFromCivil(utc.year, utc.month, utc.day) - kUnixEpochDay) * 86400 + utc.hour * 3600 +
          utc.minute * 60 + utc.second;
      EXPECT_EQ(seconds, t);
    }
  }
  EXPECT_GT(walls, 100);
  EXPECT_GT(instants_checked, 2000);
}

TEST_F(ZoneReferenceTest, BerlinLocalTimesAgreeWithPythonZoneinfo) {
  ASSERT_TRUE(HavePython()) << "python3 is missing: tools/setup installs it";
  ASSERT_TRUE(UseZone("Europe/Berlin")) << "no time-zone data: tools/setup installs tzdata";
  CheckZoneAgainstPython("Europe/Berlin");
}

TEST_F(ZoneReferenceTest, NewYorkLocalTimesAgreeWithPythonZoneinfo) {
  ASSERT_TRUE(HavePython()) << "python3 is missing: tools/setup installs it";
  ASSERT_TRUE(UseZone("America/New_York")) << "no time-zone data: tools/setup installs tzdata";
  CheckZoneAgainstPython("America/New_York");
}

}  // namespace

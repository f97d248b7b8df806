/*
 * Runs the three truncators over tables of source, maximum and expected text. Each case goes
 * through one helper that truncates into a heap buffer the size of the source plus its NUL, so
 * every case also checks that nothing is written past that size. Further tests sweep the URL
 * truncator over a range of maxima, and check that null arguments leave the destination alone and
 * that a buffer may be truncated into itself. The last test checks that the process truncators are
 * single objects of their kinds.
 */
#include "common/files/truncators.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace {

// One table row; the label names the case in a failure message, beside its maximum.
struct TruncationCase {
  const char* label;
  std::string source;
  int maximum;
  std::string expected;
};

// Truncates into a heap buffer of exactly the source's length plus one byte, the size the
// contract promises to stay within, so the address sanitizer sees any byte written past it.
std::string Truncated(krk_StringTruncatorI* truncator, const std::string& source, int maximum) {
  const std::unique_ptr<char[]> destination(new char[source.size() + 1]);
  // Filling with '#' leaves no NUL in the buffer, so the check below passes only if the truncator
  // wrote one.
  std::memset(destination.get(), '#', source.size() + 1);
  truncator->Truncate(source.c_str(), destination.get(), maximum);
  EXPECT_NE(std::memchr(destination.get(), '\0', source.size() + 1), nullptr)
      << "no NUL within the source's length";
  // strnlen stops at the buffer's end, so a missing NUL gives the whole buffer to compare rather
  // than a read past it.
  return std::string(destination.get(), strnlen(destination.get(), source.size() + 1));
}

// Every case runs even after a failure, because EXPECT_EQ does not stop the loop.
void ExpectTruncations(krk_StringTruncatorI* truncator, const TruncationCase* cases,
                       std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const TruncationCase& c = cases[i];
    EXPECT_EQ(Truncated(truncator, c.source, c.maximum), c.expected)
        << c.label << " (maximum " << c.maximum << ")";
  }
}

// A count of zero or less gives the empty text.
std::string RepeatText(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

constexpr char kThreeDirectories[] = "http://example.com/one/two/three/setup.exe";  // 42
constexpr char kLongName[] = "http://example.com/one/two/three/installer-package.msi";

TEST(URLTruncatorTest, DropsDirectoriesFromTheLeftThenShortensTheName) {
  // Each of these sources is over 1024 bytes; long_directory_url holds 60 directories of 21 bytes.
  const std::string long_dirs = RepeatText(std::string(20, 'd') + "/", 60);
  const std::string long_directory_url = "http://example.com/" + long_dirs + "package.msi";
  const std::string long_name_url = "http://h/d/" + std::string(2000, 'a') + ".msi";
  const std::string long_host_url = "http://" + std::string(1500, 'h') + "/d/f.cab";
  const TruncationCase cases[] = {
      {"fits", kThreeDirectories, 42, kThreeDirectories},
      {"one directory dropped is no shorter", kThreeDirectories, 41,
       "http://example.com/.../three/setup.exe"},
      {"two directories dropped", kThreeDirectories, 38, "http://example.com/.../three/setup.exe"},
      {"all directories dropped", kThreeDirectories, 37, "http://example.com/.../setup.exe"},
      {"all directories dropped, exact", kThreeDirectories, 32, "http://example.com/.../setup.exe"},
      {"name shortened, extension kept", kLongName, 40, "http://example.com/.../installer....msi"},
      {"no room for the name: the host gives way", kThreeDirectories, 31,
       "http://example..../.../....exe"},
      {"prefix too short to give way: the text without directories, cut at the source's length",
       "x://h/d/verylongfilename.txt", 3, "x://h/.../verylongfilename.t"},
      {"no directory", "http://example.com/setup.exe", 5, "http://example.com/setup.exe"},
      {"no directory, long host", "http://" + std::string(2000, 'h') + "/f.txt", 10,
       "http://" + std::string(2000, 'h') + "/f.txt"},
      {"host only", "http://example.com", 5, "http://example.com"},
      {"no scheme", "example.com/one/two/setup.exe", 5, "example.com/one/two/setup.exe"},
      {"empty", "", 0, ""},
      {"directories of a URL over 1024 bytes", long_directory_url, 60,
       "http://example.com/.../" + std::string(20, 'd') + "/package.msi"},
      {"name over 1024 bytes", long_name_url, 50,
       "http://h/.../" + std::string(29, 'a') + "....msi"},
      {"host over 1024 bytes", long_host_url, 100,
       "http://" + std::string(77, 'h') + ".../.../....cab"},
  };
  ExpectTruncations(GetURLTruncator(), cases, std::size(cases));
}

TEST(URLTruncatorTest, ShortenedNamesAndHostsComeToOneLessThanTheMaximum) {
  // kLongName: prefix of 19 characters, no directory left at 44, extension of 4.
  const std::string without_directories = "http://example.com/.../installer-package.msi";
  krk_URLTruncatorC truncator;
  // Starting at -1 also sends a negative maximum through the signed arithmetic of the name and
  // host cuts.
  for (int maximum = -1; maximum < 44; ++maximum) {
    const std::string result = Truncated(&truncator, kLongName, maximum);
    // Above 16, the 19-byte prefix can lose the 35 - maximum bytes asked of it. For example, at 40
    // name_room is 40 - 31 = 9, giving 19 + 4 + 9 + 3 + 4 = 39 bytes.
    if (maximum > 16) {
      EXPECT_EQ(result.size(), static_cast<std::size_t>(maximum - 1)) << maximum << ": " << result;
      EXPECT_EQ(result.substr(result.size() - 4), ".msi") << maximum << ": " << result;
    } else {
      // The host cannot give way the 35 - maximum characters asked of it.
      EXPECT_EQ(result, without_directories) << maximum;
    }
  }
}

TEST(FilePathTruncatorTest, KeepsTheDriveAndTheLastComponentsOrTheExtension) {
  const std::string kPath = "C:\\alpha\\beta\\gamma\\file.txt";  // 28
  const std::string kFolderFile = "C:\\folder\\averylongfilename.txt";
  const std::string long_path = "C:\\" + RepeatText(std::string(19, 'd') + "\\", 60) + "setup.msi";
  // For "last component" at 20, the first '\' is at 2 and the length is 28. The '\' at 19 before
  // "file.txt" is the first split where 28 + 2 + 4 <= 20 + 19, giving "C:\...\file.txt", 15 bytes.
  const TruncationCase cases[] = {
      {"fits", kPath, 28, kPath},
      {"last component", kPath, 20, "C:\\...\\file.txt"},
      {"three components", kPath, 26, "C:\\...\\beta\\gamma\\file.txt"},
      {"two components", kPath, 25, "C:\\...\\gamma\\file.txt"},
      {"drive, name beginning, extension", kFolderFile, 16, "C:...\\ave....txt"},
      {"name without folders keeps its extension", "averylongfilename.txt", 12, "avery....txt"},
      {"no room for the name", kFolderFile, 10, "C:\\fold..."},
      {"three dots", kFolderFile, 3, "..."},
      {"two dots", kFolderFile, 2, ".."},
      {"nothing", kFolderFile, 0, ""},
      {"negative maximum counts as 0", kFolderFile, -5, ""},
      {"name shorter than its room is not read past", std::string(20, 'a') + "\\b", 21,
       "...\\b..."},
      {"path over 1024 bytes", long_path, 40, "C:\\...\\" + std::string(19, 'd') + "\\setup.msi"},
      {"name over 1024 bytes", std::string(1500, 'n') + ".txt", 20,
       std::string(13, 'n') + "....txt"},
  };
  ExpectTruncations(GetFilePathTruncator(), cases, std::size(cases));
}

TEST(SimpleStringTruncatorTest, KeepsBothEnds) {
  const std::string long_text = "head" + std::string(2000, '-') + "tail";
  // At a maximum of 7, 4 bytes are kept, 2 from the head and 2 from the end. At 8, the 5 bytes
  // split as 2 and 3.
  const TruncationCase cases[] = {
      {"odd room", "0123456789", 7, "01...89"},
      {"even room: the end gets the extra character", "0123456789", 8, "01...789"},
      {"room for the dots only", "0123456789", 3, "..."},
      {"maximum 2 leaves the text whole", "0123456789", 2, "0123456789"},
      {"negative maximum leaves the text whole", "0123456789", -1, "0123456789"},
      {"fits", "0123456789", 10, "0123456789"},
      {"text over 1024 bytes", long_text, 11, "head...tail"},
  };
  krk_SimpleStringTruncatorC truncator;
  ExpectTruncations(&truncator, cases, std::size(cases));
}

TEST(TruncatorTest, NullTextsWriteNothing) {
  krk_URLTruncatorC url;
  krk_FilePathTruncatorC path;
  krk_SimpleStringTruncatorC simple;
  for (krk_StringTruncatorI* truncator :
       {static_cast<krk_StringTruncatorI*>(&url), static_cast<krk_StringTruncatorI*>(&path),
        static_cast<krk_StringTruncatorI*>(&simple)}) {
    // The array holds its own NUL, so STREQ shows any write into it.
    char destination[] = "untouched";
    truncator->Truncate(nullptr, destination, 3);
    EXPECT_STREQ(destination, "untouched");
    // A null destination leaves nothing to inspect; the call must only return.
    truncator->Truncate("http://example.com/one/two/setup.exe", nullptr, 3);
  }
}

// Source and destination are one buffer here, so these cases depend on each result being built
// aside before it is moved in.
TEST(TruncatorTest, TruncatesInPlace) {
  char text[] = "C:\\alpha\\beta\\gamma\\file.txt";
  GetFilePathTruncator()->Truncate(text, text, 20);
  EXPECT_STREQ(text, "C:\\...\\file.txt");
  char url[] = "http://example.com/one/two/three/setup.exe";
  GetURLTruncator()->Truncate(url, url, 37);
  EXPECT_STREQ(url, "http://example.com/.../setup.exe");
}

// The dynamic_cast checks show that each getter returns the class of its kind, not just some
// krk_StringTruncatorI.
TEST(TruncatorTest, ProcessTruncatorsAreMadeOnceAndOfTheirKind) {
  EXPECT_EQ(GetURLTruncator(), GetURLTruncator());
  EXPECT_EQ(GetFilePathTruncator(), GetFilePathTruncator());
  EXPECT_NE(dynamic_cast<krk_URLTruncatorC*>(GetURLTruncator()), nullptr);
  EXPECT_NE(dynamic_cast<krk_FilePathTruncatorC*>(GetFilePathTruncator()), nullptr);
}

}  // namespace

// An archive installed again over its installed files (a repair, or a re-install): what is in its
// place with the archive's bytes stays untouched, only missing or damaged files are written, a
// link in a file's place is replaced and never read through, and a repair killed at any moment
// leaves every file whole, old or repaired, for the next run to finish.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/launchers/testing/launchers_test_util.h"
#include "common/kit/pkg_summary.h"
#include "platform/testing/child_process.h"

namespace krc_repair_test {
namespace {

namespace fs = std::filesystem;
using launchers_testing::ReadBytes;

constexpr char kApplication[] = "C:\\cache\\Common\\HelloSample";
constexpr char kSource[] = "C:\\src\\hello.krc";
// Files the generated part of the package has (files\f0000.txt ...).
constexpr int kGeneratedFiles = 40;

void WriteFile(const std::string& linux_path, const std::string& bytes) {
  std::ofstream(linux_path, std::ios::binary | std::ios::trunc) << bytes;
}

class KrcRepairTest : public launchers_testing::SampleCacheTest {
 protected:
  // Makes the sample with that many generated files, installs it, and keeps the bytes of every
  // file it installed by its path relative to the application's folder.
  void InstallFresh(int generated) {
    ASSERT_TRUE(launchers_testing::MakeSample(
        Linux("C:\\src"), {"--files", std::to_string(generated), "--no-dependency"}));
    ASSERT_EQ(Install(), plat::S_OK);
    installed_.clear();
    for (const auto& entry : fs::recursive_directory_iterator(Application())) {
      if (!entry.is_regular_file() || entry.path().filename() == "contents.krc") continue;
      installed_[entry.path().lexically_relative(Application()).string()] =
          ReadBytes(entry.path().string());
    }
    ASSERT_GT(installed_.size(), static_cast<std::size_t>(generated));
  }

  plat::HRESULT Install() {
    PkgSummaryC summary;
    summary.SetName("HelloSample");
    return InstallArchive({{"stageName", kSource}}, &summary);
  }

  std::string Application() const { return Linux(kApplication); }

  // Dates every installed file far back, so that a file the install writes again stands out.
  void DateBack() {
    for (const auto& [name, bytes] : installed_) {
      fs::last_write_time(Application() + "/" + name, kLongAgo);
    }
  }
  // The installed files that are not dated back any more.
  std::vector<std::string> Rewritten() const {
    std::vector<std::string> rewritten;
    for (const auto& [name, bytes] : installed_) {
      std::error_code error;
      if (fs::last_write_time(Application() + "/" + name, error) != kLongAgo) {
        rewritten.push_back(name);
      }
    }
    return rewritten;
  }
  void ExpectAllInstalled() const {
    for (const auto& [name, bytes] : installed_) {
      EXPECT_EQ(ReadBytes(Application() + "/" + name), bytes) << name;
    }
  }

  const fs::file_time_type kLongAgo =
      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  std::map<std::string, std::string> installed_;
};

TEST_F(KrcRepairTest, WritesOnlyTheFilesThatAreMissingOrDamaged) {
  const struct {
    const char* what;
    // Damages the application's files; the names it damaged, relative.
    std::vector<std::string> (*damage)(const std::string& application);
  } cases[] = {
      {"nothing damaged", [](const std::string&) { return std::vector<std::string>{}; }},
      {"one file's bytes changed, its size kept",
       [](const std::string& application) {
         const std::string file = application + "/files/f0003.txt";
         std::string bytes = ReadBytes(file);
         bytes[0] = bytes[0] == 'x' ? 'y' : 'x';
         WriteFile(file, bytes);
         return std::vector<std::string>{"files/f0003.txt"};
       }},
      {"one file shorter, one longer",
       [](const std::string& application) {
         WriteFile(application + "/readme.txt", "short");
         std::ofstream(application + "/files/f0010.txt", std::ios::binary | std::ios::app) << "+";
         return std::vector<std::string>{"files/f0010.txt", "readme.txt"};
       }},
      {"one file missing, one in a missing folder",
       [](const std::string& application) {
         fs::remove(application + "/files/f0020.txt");
         fs::remove_all(application + "/docs");
         return std::vector<std::string>{"docs/guide.txt", "files/f0020.txt"};
       }},
  };
  InstallFresh(kGeneratedFiles);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DateBack();
    const std::vector<std::string> damaged = c.damage(Application());
    ASSERT_EQ(Install(), plat::S_OK);
    ExpectAllInstalled();
    EXPECT_EQ(Rewritten(), damaged);
  }
}

TEST_F(KrcRepairTest, ALinkInAFilesPlaceIsReplacedAndWhatItLeadsToIsNotRead) {
  InstallFresh(kGeneratedFiles);
  // The link leads to a file with the package file's very bytes: a repair that judged the file by
  // what the link leads to would keep the link, and with it whatever it may lead to later.
  const std::string victim = outside_ + "/victim.txt";
  const std::string readme = Application() + "/readme.txt";
  WriteFile(victim, installed_.at("readme.txt"));
  fs::remove(readme);
  fs::create_symlink(victim, readme);
  ASSERT_EQ(Install(), plat::S_OK);
  EXPECT_FALSE(fs::is_symlink(readme));
  ExpectAllInstalled();
  EXPECT_EQ(ReadBytes(victim), installed_.at("readme.txt"));
}

TEST_F(KrcRepairTest, ARepairKilledAtAnyMomentLeavesEveryFileWholeAndTheNextRunFinishesIt) {
  constexpr int kFiles = 150;
  InstallFresh(kFiles);
  // The time a whole repair of every generated file takes here, to kill the next ones within it.
  const auto damage_all = [&] {
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "files/f%04d.txt", i);
      WriteFile(Application() + "/" + name, "damaged " + std::to_string(i));
    }
  };
  damage_all();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Install(), plat::S_OK);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();

  const unsigned seed = std::random_device()();
  std::cout << "kill seed " << seed << std::endl;
  RecordProperty("kill_seed", static_cast<int>(seed & 0x7FFFFFFF));
  std::mt19937 random(seed);
  for (int round = 0; round < 3; ++round) {
    const auto delay = std::uniform_int_distribution<long long>(0, whole + 1)(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                 ", killed after " + std::to_string(delay) + " us");
    damage_all();
    plat::testing::ChildProcess repair([&](const plat::testing::ChildChannel& parent) {
      parent.Send('s');
      return Install() == plat::S_OK ? 0 : 1;
    });
    ASSERT_TRUE(repair.started());
    ASSERT_TRUE(repair.channel().Expect('s'));
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    repair.Kill();

    // Every file is there, either as it was before the repair or as the package has it.
    for (const auto& [name, bytes] : installed_) {
      const std::string now = ReadBytes(Application() + "/" + name);
      if (name.rfind("files/", 0) == 0 && now != bytes) {
        EXPECT_EQ(now, "damaged " + std::to_string(std::stoi(name.substr(7, 4)))) << name;
      } else {
        EXPECT_EQ(now, bytes) << name;
      }
    }
    ASSERT_EQ(Install(), plat::S_OK);
    ExpectAllInstalled();
  }
}

}  // namespace
}  // namespace krc_repair_test

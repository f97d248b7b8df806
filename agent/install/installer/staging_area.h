// The staging area of an application cache: a directory "stage" in which files wait under
// numbered temporary names (stg00000.exe, stg00001.dll, ...) until they can be moved to their
// final destinations, and the index "stage.idx" beside it that maps each destination to its
// temporary name, the file's digest and the offset from which an interrupted download resumes.
// The index is read at the first request and written in full when the area is destroyed, so
// temporary names stay the same across runs.
//
// Several runs (of different users, through the service) may use one area at once, and a run
// that is killed never writes the files it staged into the index. A new temporary name therefore
// carries the process id of the run that made it (stg4711-00000.exe), and the first request of a
// run removes the staged files that the index does not list and whose run has ended, with their
// compressed downloads (stz4711-00000.exe); a file of a run that still goes on, and a name without
// an owner, are left alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class WebFileC;
class ngi_InformInteractionI;
class ngi_StringManagerI;

inline constexpr std::uint32_t kCannotReadStagingIndex = 0xE06B0321;
inline constexpr char kCannotReadStagingIndexText[] = "\1\1e\1Cannot read staging index \"%1$s\"";
inline constexpr std::uint32_t kCannotOpenStagingIndex = 0xE06B0322;
inline constexpr char kCannotOpenStagingIndexText[] = "\1\1e\1Cannot open staging index \"%1$s\"";
// A destination holding a tab, CR or LF would break its index line (or add one), so it gets no
// temporary name.
inline constexpr std::uint32_t kCannotStageDestination = 0xE06B0323;
inline constexpr char kCannotStageDestinationText[] =
    "\1\1e\1Cannot stage \"%1$s\": the name holds a tab or a line break";
// An empty application-cache preference would put the area at the root of the current drive, so
// the area has no directory and hands out no temporary names.
inline constexpr std::uint32_t kStagingCacheNotSet = 0xE06B0324;
inline constexpr char kStagingCacheNotSetText[] =
    "\1\1e\1The application cache preference \"%1$s\" is empty";

// The digest of a file that cannot be read.
inline constexpr char kUnknownDigest[] = "00000000000000000000000000000000";

// The launcher cache's places of a self-update: the upgrade agent's program file
// ("system\upgrader.exe"), which the self-update stages and the agent moves into place and starts,
// and the index of the "Launcher" staging area ("Launcher\stage.idx"), whose folder holds the
// self-update's package.
std::string UpgraderPath(const std::string& launcher_cache);
std::string StageIndexPath(const std::string& launcher_cache);

// The file line by which a staging area knows the file of a destination: the keyword "File" and
// the path quoted and escaped as a description file writes a quoted value, so that the line reads
// back the path whole.
std::string StagingFileLine(const std::string& destination);

// What every staging area offers; each operation that takes a file line looks the file up by
// the line's final destination path.
class zud_StageI {
 public:
  // Reported errors are shown through the inform interaction; the string manager is kept for
  // implementations. Neither is owned.
  zud_StageI(ngi_InformInteractionI* inform, ngi_StringManagerI* string_manager)
      : inform_(inform), string_manager_(string_manager) {}
  virtual ~zud_StageI() = default;
  zud_StageI(const zud_StageI&) = delete;
  zud_StageI& operator=(const zud_StageI&) = delete;

  virtual void SetUp(const char* cache_name) { (void)cache_name; }
  // The file's temporary name, which also becomes the line's stage name; it belongs to the
  // staging area.
  virtual const char* GetTemporaryName(WebFileC* line) = 0;
  // Null without an entry.
  virtual const char* GetDigest(const WebFileC* line) = 0;
  // 0 without an entry.
  virtual std::int64_t GetResumeOffset(const WebFileC* line) = 0;
  // Nothing without an entry.
  virtual void SetDigest(const WebFileC* line, const char* digest) = 0;
  virtual void SetResumeOffset(const WebFileC* line, std::int64_t offset) = 0;
  virtual const char* GetStageDirectory() const { return nullptr; }

 protected:
  ngi_InformInteractionI* inform_;
  ngi_StringManagerI* string_manager_;
};

class zud_StagingAreaC : public zud_StageI {
 public:
  // The area of the application cache of the current InstallProfile ("Callout", "Private",
  // else the public one), in its subdirectory named by the cache name.
  zud_StagingAreaC(const char* cache_name, ngi_InformInteractionI* inform,
                   ngi_StringManagerI* string_manager);
  // Writes the index when the stage directory exists and there is an entry, through a temporary
  // file renamed over it, so that the index holds either its old or its whole new content.
  ~zud_StagingAreaC() override;

  void SetUp(const char* cache_name) override;
  // Null for a line without a destination, for a destination holding a tab, CR or LF (reported
  // and shown), and for an area without an application cache.
  const char* GetTemporaryName(WebFileC* line) override;
  const char* GetDigest(const WebFileC* line) override;
  std::int64_t GetResumeOffset(const WebFileC* line) override;
  void SetDigest(const WebFileC* line, const char* digest) override;
  void SetResumeOffset(const WebFileC* line, std::int64_t offset) override;
  const char* GetStageDirectory() const override { return stage_directory_.c_str(); }

  // The application cache's directory (ending in '\') and the index path; all three paths are
  // empty when the application-cache preference is.
  const std::string& GetCacheDirectory() const { return cache_directory_; }
  const std::string& GetIndexPath() const { return index_path_; }

 private:
  struct EntryT {
    std::string destination;
    std::string temporary_name;
    std::string digest;
    std::int64_t resume_offset = 0;
  };

  // The entry of the destination (letter case ignored), or null.
  EntryT* FindEntry(const char* destination);
  EntryT* FindEntry(const WebFileC* line);
  bool ReadIndex();
  // Removes the staged files of ended runs that no entry names, and their compressed downloads;
  // the number removed.
  int RemoveUnlistedFiles();
  void KeepIndexLine(const std::vector<std::string>& fields);
  // Writes the header and the entries through a temporary file renamed over the index.
  [[nodiscard]] bool WriteIndex();
  // Reports the error with the argument (the index path by default) and shows it.
  void ReportAreaError(std::uint32_t id, const char* text, const char* argument = nullptr);

  std::string cache_directory_;
  std::string stage_directory_;
  std::string index_path_;
  // Owned one by one, so that the texts handed out stay where they are.
  std::vector<std::unique_ptr<EntryT>> entries_;
  std::int32_t next_number_ = 0;
  bool index_read_ = false;
  std::string last_destination_;
  std::int32_t last_index_ = -1;
};

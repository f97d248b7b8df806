// The file retriever: fetches one URL into one local file on the caller's thread and keeps the
// user informed while it does (progress texts, a cancel handler, log lines under category 'N').
// One retriever is made per retrieval and deleted afterwards.
//
// The source is a URL of a scheme the network library fetches (http, https, ftp, file) or a
// local path, which is fetched as its file URL. The network library must have been started
// (StartNetworkLibrary) and the interaction manager must hand out an authentication-request
// interaction. The bytes go through the URL retrieval watcher (URLDumpC) into a file writer; the
// log lines name the URL without the password it may carry.
#pragma once

#include <cstdint>
#include <string>

#include "common/foundation/string_handle.h"
#include "common/netlib/gui_stream.h"

class ngi_InformInteractionI;
class ngi_InteractionManagerI;
class zud_FileWriterI;

// Results of Retrieve.
inline constexpr int kRetrieveFailed = 0;
inline constexpr int kRetrieveDone = 1;
inline constexpr int kRetrieveCancelled = 2;

// Messages of the retriever: log lines (category 'N', level 0) and progress texts.
inline constexpr std::uint32_t kRetrieveStarting = 0xE0030001;
inline constexpr char kRetrieveStartingText[] =
    "\1\1i\1Downloading \u201c%1$s\u201d to \u201c%2$s\u201d";
inline constexpr std::uint32_t kRetrieveOk = 0xE0030002;
inline constexpr char kRetrieveOkText[] = "\1\1i\1Download OK for \u201c%1$s\u201d";
inline constexpr std::uint32_t kRetrieveCancelledLine = 0xE0030003;
inline constexpr char kRetrieveCancelledText[] = "\1\1w\1Download CANCELLED for \u201c%1$s\u201d";
inline constexpr std::uint32_t kRetrieveFailedLine = 0xE0030004;
inline constexpr char kRetrieveFailedText[] = "\1\1e\1Download FAILED for \u201c%1$s\u201d";
inline constexpr std::uint32_t kRetrievedOneRange = 0xE003000A;
inline constexpr char kRetrievedOneRangeText[] =
    "\1\1i\1  Retrieved %2$lu bytes starting from offset %1$lu";
inline constexpr std::uint32_t kRetrievedRanges = 0xE003000B;
inline constexpr char kRetrievedRangesText[] =
    "\1\1i\1  Retrieved %1$d ranges totaling %3$lu bytes starting from offset %2$lu";

// What is retrieved, shown while retrieving. Passed by value.
class RetrievalOptionsC {
 public:
  static constexpr std::size_t kLabelSize = 32;

  // An empty label, one file of one, no sizes.
  RetrievalOptionsC();
  // Copies at most kLabelSize - 1 bytes of the text (null: empty) and ends the label with NUL.
  void SetLabel(const char* text);

  char label[kLabelSize];  // empty: the default label
  std::int32_t fileCount;  // files in the batch this file belongs to
  std::int32_t fileIndex;  // 1-based position of this file in the batch
  std::int64_t fileSize;   // expected size of this file; 0 when not given
  std::int64_t totalSize;  // bytes of the whole batch
  std::int64_t doneSize;   // bytes of the batch retrieved before this file
};

class zud_FileRetrieverI {
 public:
  virtual ~zud_FileRetrieverI() = default;
  // kRetrieveDone, kRetrieveCancelled or kRetrieveFailed (also for a missing or empty local
  // path). The inform interaction (may be null) receives the reports meant for the user.
  virtual int Retrieve(const char* url, const char* local_path, ngi_InformInteractionI* inform,
                       RetrievalOptionsC options) = 0;

 protected:
  ngi_InteractionManagerI* interaction_manager_ = nullptr;
};

class zud_FileRetrieverC : public zud_FileRetrieverI {
 public:
  // The manager (not owned; may be null) hands out the progress, query and
  // authentication-request interactions and the string manager.
  explicit zud_FileRetrieverC(ngi_InteractionManagerI* manager);

  int Retrieve(const char* url, const char* local_path, ngi_InformInteractionI* inform,
               RetrievalOptionsC options) override;

 private:
  int RetrieveUrl(const char* url, zud_FileWriterI* writer, ngi_InformInteractionI* inform,
                  const RetrievalOptionsC& options);
};

// The window-message stream of a retrieval: instead of taking the thread's messages itself it
// asks the interaction manager (not owned; may be null) to serve them, and has nothing to wait
// on. In the loop's list but never active.
class zud_GUIStreamC : public GUIStreamC {
 public:
  explicit zud_GUIStreamC(ngi_InteractionManagerI* manager);
  std::intptr_t GetSocket(std::uint32_t wanted) override;

 private:
  ngi_InteractionManagerI* manager_;
};

// The progress interaction's cancel handler during a retrieval: ends the running retrieval,
// which then answers kRetrieveCancelled.
void CancelRetrieval();

// The transfer-rate limit in bytes per second for a link of `speed` bits per second: no change
// when either speed is 0; else the low usage percentage when the speed is below the high speed,
// the high usage otherwise; 100 percent is 0 (no limit), any other the rate of BandwidthRate
// (at least 1). 0 on success with *rate set; 0x80070057 (rate unchanged) for a percentage outside
// 0 to 100.
std::uint32_t ComputeNetworkMaxRate(StringC speed, StringC high_speed, StringC low_usage,
                                    StringC high_usage, StringC* rate);

// The local path a source text names: a local path as it is, a "file" URL's path (with its host
// as a UNC server). False for a URL of another scheme and for an empty text.
bool LocalPathOfSource(const char* source, std::string* path);

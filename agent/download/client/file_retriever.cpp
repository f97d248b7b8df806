/*
 * Fetches one source text into one local file while keeping the progress interaction and the log
 * up to date. Retrieve first checks that the requester may take the source. It then opens a file
 * writer on the target with the progress interaction and passes it to RetrieveUrl. RetrieveUrl
 * refreshes the rate limit, fills the caption and status, and starts a URLDumpC watcher on the
 * request URL. It then runs the event loop until the loop ends; CancelRetrieval can end it early
 * by setting the loop's done flag, and a flag still set afterwards means cancelled. Interactions
 * and the string manager taken from the manager are given back before each retrieval returns.
 */
#include "agent/download/client/file_retriever.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "agent/download/client/bandwidth_limit.h"
#include "agent/download/client/file_writer.h"
#include "agent/download/client/krk_authoriser.h"
#include "agent/download/client/net_prefs.h"
#include "agent/download/client/network_library.h"
#include "agent/download/client/trust_check.h"
#include "agent/download/client/url_dump.h"
#include "common/files/file_name.h"
#include "common/files/file_service.h"
#include "common/files/truncators.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/kit/file_helpers.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/log/log_manager.h"
#include "common/netlib/net_library.h"
#include "common/netlib/url_record.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_param.h"
#include "common/prefs/kit_context.h"

namespace {

constexpr std::int32_t kLogCategory = 'N';
constexpr std::int32_t kLogLevel = 0;
// Returned by ComputeNetworkMaxRate when the chosen usage percentage lies outside 0 to 100.
constexpr std::uint32_t kInvalidArgument = 0x80070057;
// The source shown in the progress caption holds at most this many characters.
constexpr int kSourceDisplayLength = 30;
constexpr std::int32_t kDisplayModeTransfer = 1;

// A string-table id together with its default text; both are handed to the message formatter.
struct MessageT {
  std::uint32_t id;
  const char* text;
};
// The batch status fills the label, the index and the count as arguments 1 to 3, while the
// one-file status fills only the label.
constexpr MessageT kStatusOfBatch{0xE06B02BF, "\1\1i\1Retrieving %1$s %2$d of %3$d"};
constexpr MessageT kStatusOfOne{0xE06B02C0, "\1\1i\1Retrieving %1$s"};
constexpr MessageT kCaptionFrom{0xE06B02C1, "\1\1i\1from "};
// These verbs are matched against the start of the package title to pick the caption's verb;
// Installing is used when none of them matches.
constexpr MessageT kVerbRetrieving{0xE06B02C2, "\1\1i\1Retrieving "};
constexpr MessageT kLabelOneFile{0xE06B02C3,
                                 "\1\1i\1"
                                 "1 file"};
constexpr MessageT kLabelFile{0xE06B02C4,
                              "\1\1i\1"
                              "file"};
constexpr MessageT kVerbInstalling{0xE06B02C5, "\1\1i\1Installing "};
constexpr MessageT kVerbUpgrading{0xE06B02C6, "\1\1i\1Upgrading "};
constexpr MessageT kVerbDowngrading{0xE06B02C7,
                                    "\1\1i\1"
                                    "Downgrading "};

StringC Sys(const char* text) { return StringC::FromText(text, kEncSystem8); }

// Formats the message with no arguments.
std::string Formatted(ngi_StringManagerI* strings, const MessageT& message) {
  ngi_OutputStringC out;
  FormatMessageById(strings, &out, 0, message.id, message.text);
  return out.GetText();
}

// A scheme is two or more characters before the first ':' (one letter is a drive).
bool HasScheme(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  const std::size_t slash = text.find_first_of("/\\");
  return slash == std::string::npos || slash > colon;
}

// Null on either side is unequal, and the texts match only if both end together, so "file" and
// "files" differ.
bool EqualsNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

// Gives the whole text when the separator is absent and an empty text when it is the last
// character; "a/b/c" with '/' gives "c".
std::string AfterLast(const std::string& text, char separator) {
  const std::size_t at = text.rfind(separator);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// Where the data comes from, as the caption names it: the directory of a local source, the host
// of any other.
std::string SourceOfUrl(const char* url) {
  // Example: "C:\\src\\lic.txt" shows as "C:\\src". A source with no host, and a local path
  // without a backslash, show as given, and both pass through the truncator.
  std::string shown;
  std::string path;
  if (url != nullptr && LocalPathOfSource(url, &path)) {
    const std::size_t at = path.rfind('\\');
    shown = at == std::string::npos ? path : path.substr(0, at);
  } else if (url != nullptr) {
    URLRecordC record(url, nullptr);
    if (record.Host() != nullptr) shown = record.Host();
  }
  // The buffer has room for the untruncated text and its NUL.
  std::vector<char> buffer(shown.size() + 1);
  GetFilePathTruncator()->Truncate(shown.c_str(), buffer.data(), kSourceDisplayLength);
  return buffer.data();
}

// Empty for a null store; the value is converted back to system-8 text.
std::string StoreText(env_EnvironmentI* store, const char* name) {
  if (store == nullptr) return std::string();
  return ToSystem8(store->Get(env_EnvOptsC(Sys(name), 0))->GetValue());
}

// The rate limit from the network-speed preferences, written back to NetworkMaxRate when it can
// be computed; the library then reads it again.
void RefreshRateLimit() {
  env_EnvironmentI* store = env_GetCurrentStore();
  if (store != nullptr) {
    // Starts from the stored limit, so a computation that succeeds without touching the rate
    // writes the same value back.
    StringC rate = Sys(StoreText(store, "NetworkMaxRate").c_str());
    const StringC high_usage = Sys(StoreText(store, "NetworkHighUsage").c_str());
    const StringC low_usage = Sys(StoreText(store, "NetworkLowUsage").c_str());
    const StringC high_speed = Sys(StoreText(store, "NetworkHighSpeed").c_str());
    const StringC speed = Sys(StoreText(store, "NetworkSpeed").c_str());
    // A percentage out of range gives a nonzero status, so the stored limit stays as it was (the
    // test keeps 2048).
    if (ComputeNetworkMaxRate(speed, high_speed, low_usage, high_usage, &rate) == 0) {
      store->Get(env_EnvOptsC(Sys("NetworkMaxRate"), 0))->SetValue(Sys(ToSystem8(rate).c_str()));
    }
  }
  // Runs even without a store, so the host always re-reads the limit before a transfer.
  if (zud_NetPrefsC* host = GetNetworkHost()) host->RefreshRate();
}

// The URL as the log shows it: without the password it may carry.
std::string LoggedUrl(const char* url) {
  // Only a URL with a scheme and a password is rebuilt. Anything else is logged exactly as given,
  // and null is logged as empty.
  if (url == nullptr) return std::string();
  if (!HasScheme(url)) return url;
  const URLRecordC record(url, nullptr);
  if (record.Password() == nullptr) return url;
  const std::unique_ptr<char[]> text = record.ToText(false);
  return text != nullptr ? text.get() : std::string();
}

// The URL that is asked for: a local path as its file URL, any other text as it is.
std::string RequestText(const char* url) {
  std::string path;
  // Only non-empty text without a scheme reaches the conversion below; URLs of every scheme, and
  // empty text, are returned unchanged.
  if (HasScheme(url) || !LocalPathOfSource(url, &path)) return url;
  // A relative path is the caller's: resolved against the current directory of the file
  // service (the requester's in a worker), since a file URL has no room for a relative path.
  if (std::unique_ptr<FileNameC> full = GetFileService()->GetFullPath(Sys(path.c_str()), nullptr)) {
    // If the file service gives no full path, the path is used as given.
    path = ToSystem8(full->GetText());
  }
  URLRecordC record;
  record.SetFromFilePath(path.c_str());
  const std::unique_ptr<char[]> text = record.ToText(true);
  return text != nullptr ? text.get() : std::string();
}

// The Basic authoriser of a retrieval, asking through the authentication-request interaction.
std::unique_ptr<zud_BasicAuthoriserI> MakeBasicAuthoriser(ngi_InteractionI* auth,
                                                          ngi_StringManagerI* strings) {
  // The cast relies on auth being the interaction taken under InteractionIdAuthRequest.
  return std::make_unique<krkAuthoriserC>(static_cast<ngi_AuthRequestInteractionI*>(auth), strings);
}

template <typename InteractionT>
InteractionT* Take(ngi_InteractionManagerI* manager, std::int32_t id) {
  // A null manager gives null, so callers need only test the result.
  return manager != nullptr ? static_cast<InteractionT*>(manager->GetInteraction(id)) : nullptr;
}

void GiveBack(ngi_InteractionManagerI* manager, ngi_InteractionI* interaction) {
  // Skips null on either side, so it can be paired with whatever Take returned.
  if (manager != nullptr && interaction != nullptr) manager->ReleaseInteraction(interaction);
}

}  // namespace

// With index equal to count, a lone retrieval counts as the last of its batch and resets the
// progress at its end.
RetrievalOptionsC::RetrievalOptionsC()
    : label{}, fileCount(1), fileIndex(1), fileSize(0), totalSize(0), doneSize(0) {}

void RetrievalOptionsC::SetLabel(const char* text) {
  // Zero-filling first and copying at most kLabelSize - 1 bytes keeps the last byte NUL; a
  // 40-character text keeps its first 31.
  std::memset(label, 0, sizeof label);
  if (text != nullptr) std::strncpy(label, text, kLabelSize - 1);
}

zud_FileRetrieverC::zud_FileRetrieverC(ngi_InteractionManagerI* manager) {
  interaction_manager_ = manager;
}

zud_GUIStreamC::zud_GUIStreamC(ngi_InteractionManagerI* manager) : manager_(manager) {}

std::intptr_t zud_GUIStreamC::GetSocket(std::uint32_t) {
  // Each call lets the manager serve window messages, which is where a user's cancel arrives;
  // kNetNoSocket gives the loop nothing to wait on.
  if (manager_ != nullptr) manager_->PumpMessages();
  return kNetNoSocket;
}

int zud_FileRetrieverC::Retrieve(const char* url, const char* local_path,
                                 ngi_InformInteractionI* inform, RetrievalOptionsC options) {
  // Fails before anything is logged or any interaction is taken.
  if (local_path == nullptr || local_path[0] == '\0') return kRetrieveFailed;
  // Whatever a run for a requester without administrators' rights fetches, a description, an
  // archive, a dependency or an image, comes only from a location the machine trusts.
  if (!MayRetrieveForRequester(url)) {
    GetLogManager()->LogMessage(kLogCategory, kLogLevel, kRetrieveFailedLine, kRetrieveFailedText,
                                LoggedUrl(url).c_str());
    return kRetrieveFailed;
  }
  ngi_InteractionManagerI* manager = interaction_manager_;
  ngi_StringManagerI* strings = manager != nullptr ? manager->GetStringManager() : nullptr;
  // Taken here because the writer needs it; RetrieveUrl reads it back through GetProgress.
  auto* progress = Take<ngi_ProgressInteractionI>(manager, InteractionIdProgress);
  int result = kRetrieveFailed;
  {
    // The writer is destroyed at the closing brace, before the progress it was given is released.
    zud_FileWriterC writer(local_path, progress, inform, strings);
    result = RetrieveUrl(url, &writer, inform, options);
  }
  GiveBack(manager, progress);
  if (strings != nullptr) manager->ReleaseStringManager();
  return result;
}

int zud_FileRetrieverC::RetrieveUrl(const char* url, zud_FileWriterI* writer,
                                    ngi_InformInteractionI* inform,
                                    const RetrievalOptionsC& options) {
  log_LogManagerI* log = GetLogManager();
  // A null URL is treated as empty, so it is logged as empty and fails.
  const char* url_text = url != nullptr ? url : "";
  // The log never shows a password that the URL carries.
  const std::string logged = LoggedUrl(url_text);
  log->LogMessage(kLogCategory, kLogLevel, kRetrieveStarting, kRetrieveStartingText, logged.c_str(),
                  writer != nullptr ? writer->GetTargetName() : "");
  // Both the start line and the failure line are logged, but nothing is taken from the manager on
  // this path.
  if (url_text[0] == '\0' || GetNetworkHost() == nullptr) {
    log->LogMessage(kLogCategory, kLogLevel, kRetrieveFailedLine, kRetrieveFailedText,
                    logged.c_str());
    return kRetrieveFailed;
  }

  ngi_InteractionManagerI* manager = interaction_manager_;
  ngi_StringManagerI* strings = manager != nullptr ? manager->GetStringManager() : nullptr;
  auto* query = Take<ngi_QueryInteractionI>(manager, InteractionIdQuery);
  auto* auth = Take<ngi_InteractionI>(manager, InteractionIdAuthRequest);
  ngi_ProgressInteractionI* progress = writer != nullptr ? writer->GetProgress() : nullptr;
  RefreshRateLimit();

  int result = kRetrieveFailed;
  // Without the authentication-request interaction or a writer, the result stays failed, yet the
  // failure is still logged and everything taken is given back.
  if (auth != nullptr && writer != nullptr) {
    // Clears a cancel left over from an earlier retrieval, because the flag decides between
    // cancelled and failed below.
    SetEventLoopDone(false);
    writer->SetOffset(0);

    std::string status;
    if (progress != nullptr) {
      const std::string tail = AfterLast(url_text, '/');
      const std::string title = progress->GetPackageTitle()->GetText();
      std::string verb = Formatted(strings, kVerbInstalling);
      // Example: the title "Upgrading Foo" starts with the formatted "Upgrading ", so the caption
      // reads "Upgrading from C:\\src"; the title "Something else" keeps Installing.
      for (const MessageT& candidate : {kVerbRetrieving, kVerbUpgrading, kVerbDowngrading}) {
        const std::string text = Formatted(strings, candidate);
        if (title.compare(0, text.size(), text) == 0) {
          verb = text;
          break;
        }
      }
      const std::string caption = verb + Formatted(strings, kCaptionFrom) + SourceOfUrl(url);
      ngi_OutputStringC out;
      if (options.fileCount > 1) {
        const std::string label =
            options.label[0] != '\0' ? options.label : Formatted(strings, kLabelFile);
        FormatMessageById(strings, &out, 0, kStatusOfBatch.id, kStatusOfBatch.text, label.c_str(),
                          std::max(options.fileIndex, 1), options.fileCount);
      } else {
        const std::string label =
            options.label[0] != '\0' ? options.label : Formatted(strings, kLabelOneFile);
        FormatMessageById(strings, &out, 0, kStatusOfOne.id, kStatusOfOne.text, label.c_str());
      }
      status = out.GetText();
      // Only a given size appends a tab and the name. The name is the part after the last '/' and
      // then after the last '\\', so "C:\\src\\lic.txt" gives "lic.txt".
      if (options.fileSize > 0) status += "\t" + AfterLast(tail, '\\');

      progress->SetCancelHandler(CancelRetrieval);
      ngi_OutputStringC caption_text;
      // The caption text carries the URL truncator's address as its flags.
      FormatMessageByFacility(strings, &caption_text,
                              reinterpret_cast<std::uintptr_t>(GetURLTruncator()), 0, 0, "%s",
                              caption.c_str());
      progress->SetLocationText(&caption_text);
      progress->SetDisplayMode(kDisplayModeTransfer);
      progress->SetRangeStart(0);
      // A batch shows the whole batch's bytes with the position at the bytes already done; a lone
      // file ranges over its size, with a negative size clamped to 0.
      if (options.fileCount > 1) {
        progress->SetRangeEnd(options.totalSize);
        progress->SetPosition(options.doneSize);
      } else {
        progress->SetRangeEnd(std::max<std::int64_t>(options.fileSize, 0));
        progress->SetPosition(0);
      }
      progress->RefreshProgress(true);
    }

    {
      // Window messages are served while the loop waits, so the user can cancel.
      zud_GUIStreamC pump(manager);
      URLDumpC watcher(writer, MakeBasicAuthoriser(auth, strings), inform, query, strings);
      // The whole file: no ranges, and no conditional transfer (the writer has no date).
      watcher.Start(RequestText(url_text).c_str(), nullptr, nullptr);
      // A URL that names nothing starts no transfer, and no file is had from it.
      if (watcher.GetStream() == nullptr) writer->Fail(nullptr);
      if (!writer->IsOk()) {
        // A cancel that arrived while the transfer was starting counts as cancelled.
        result = IsEventLoopDone() ? kRetrieveCancelled : kRetrieveFailed;
      } else {
        if (progress != nullptr) {
          ngi_OutputStringC status_text;
          FormatMessageByFacility(strings, &status_text, 0, 0, 0, "%s", status.c_str());
          progress->SetStatusText(&status_text);
          // The rate is measured from now and from the current position, which in a batch is
          // doneSize.
          progress->SetRateBase(static_cast<std::int64_t>(std::time(nullptr)),
                                progress->GetPosition());
          progress->SetByteMode(true);
          progress->RefreshProgress(true);
        }
        RunEventLoopUntilDone();
        // A done flag still set after the loop is read as a cancel; otherwise the writer's state
        // decides the result.
        if (IsEventLoopDone()) {
          result = kRetrieveCancelled;
        } else {
          result = writer->IsOk() ? kRetrieveDone : kRetrieveFailed;
        }
        const std::uint64_t bytes = watcher.GetBytesReceived();
        // More than one start means the file came in ranges. Otherwise a failure with no bytes
        // logs no byte line, which is why failed tests show only the start and FAILED lines.
        if (watcher.GetStartCount() > 1) {
          log->LogMessage(kLogCategory, kLogLevel, kRetrievedRanges, kRetrievedRangesText,
                          static_cast<int>(watcher.GetStartCount()),
                          static_cast<unsigned long>(watcher.GetFirstStartOffset()),
                          static_cast<unsigned long>(bytes));
        } else if (result == kRetrieveDone || bytes != 0) {
          log->LogMessage(kLogCategory, kLogLevel, kRetrievedOneRange, kRetrievedOneRangeText,
                          static_cast<unsigned long>(watcher.GetFirstStartOffset()),
                          static_cast<unsigned long>(bytes));
        }
      }
      // A cancelled transfer is let go here; the writer is closed by its owner.
      watcher.Stop();
    }
  }

  // Only the last file of a batch clears the cancel handler and byte mode; earlier files leave
  // both set for the files that follow.
  if (progress != nullptr && options.fileCount == options.fileIndex) {
    progress->SetCancelHandler(nullptr);
    progress->SetByteMode(false);
    progress->RefreshProgress(true);
  }
  switch (result) {
    case kRetrieveDone:
      log->LogMessage(kLogCategory, kLogLevel, kRetrieveOk, kRetrieveOkText, logged.c_str());
      break;
    case kRetrieveCancelled:
      log->LogMessage(kLogCategory, kLogLevel, kRetrieveCancelledLine, kRetrieveCancelledText,
                      logged.c_str());
      break;
    default:
      log->LogMessage(kLogCategory, kLogLevel, kRetrieveFailedLine, kRetrieveFailedText,
                      logged.c_str());
      break;
  }
  GiveBack(manager, auth);
  GiveBack(manager, query);
  if (strings != nullptr) manager->ReleaseStringManager();
  return result;
}

// Sets the flag that both ends RunEventLoopUntilDone and makes RetrieveUrl answer cancelled.
void CancelRetrieval() { SetEventLoopDone(true); }

std::uint32_t ComputeNetworkMaxRate(StringC speed, StringC high_speed, StringC low_usage,
                                    StringC high_usage, StringC* rate) {
  const auto link = static_cast<std::uint32_t>(speed.ToInt32());
  const auto fast = static_cast<std::uint32_t>(high_speed.ToInt32());
  // A zero speed on either side leaves *rate untouched and still reports success.
  if (link == 0 || fast == 0) return 0;
  // Equal speeds use the high usage, and only the chosen percentage is validated, so an empty
  // unchosen one is accepted.
  const std::int32_t usage = link < fast ? low_usage.ToInt32() : high_usage.ToInt32();
  // Converts bits to bytes. Example: 1000000 bits per second against 2000000 takes the low usage
  // of 50, gives 125000 bytes per second, and BandwidthRate yields 62500.
  const std::uint32_t bytes_per_second = link >> 3;
  if (usage < 0 || usage > 100) return kInvalidArgument;
  // 100 percent is no limit (0); any other usage is a limit, so never 0.
  const std::uint32_t limit =
      usage == 100 ? 0 : BandwidthRate(bytes_per_second, static_cast<std::uint32_t>(usage));
  if (rate != nullptr) *rate = Sys(std::to_string(limit).c_str());
  return 0;
}

bool LocalPathOfSource(const char* source, std::string* path) {
  if (source == nullptr || source[0] == '\0') return false;
  const std::string text(source);
  if (!HasScheme(text)) {
    *path = text;
    return true;
  }
  URLRecordC record(source, nullptr);
  // Scheme matching ignores case, so "FILE:" is accepted.
  if (!EqualsNoCase(record.Scheme(), "file")) return false;
  std::unique_ptr<char[]> file_path = record.GetFilePath();
  // Fails when the record yields no file path; the tests show this for a host containing a blank
  // or a line break.
  if (file_path == nullptr) return false;
  std::string local = file_path.get();
  // A host names the server of a share.
  if (record.Host() != nullptr && record.Host()[0] != '\0') {
    local = std::string("\\\\") + record.Host() + (local[0] == '\\' ? "" : "\\") + local;
  }
  *path = local;
  return true;
}

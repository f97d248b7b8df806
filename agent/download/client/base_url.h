// The base-URL failover: a package URL is a root (the server, share or reference where the
// package tree starts) and a path relative to it; the same relative path can be fetched from
// several roots. The failover keeps the candidate roots, the root in use and the discarded ones,
// composes the URL to use next and moves to the next candidate when the caller reports the
// current root as unusable. All its state lives in preferences of the current context's store,
// so that every part of the agent sees, and can expand, the same state:
//   BaseURL-Good      candidate roots not yet used, in the order they were added (unique)
//   BaseURL-Bad       roots discarded by MarkCurrentAsBad (unique)
//   BaseURL-Root      the root in use; empty or absent while none is chosen
//   BaseURL-Relative  the package's path relative to a root, without a leading '/'
//   BaseURL-Current   root followed by relative path
// Values compare as exact texts. zud_BaseUrlC has no state of its own: callers make one where
// they need it. No operation reports an error.
//
// Roots keep the password of their URL, which the retrieval needs; the log and trace lines of the
// failover show them without it.
#pragma once

#include <cstdint>

#include "common/foundation/string_handle.h"

class KrlEnvParamI;
class StringArrayC;
class URLRecordC;
class UrlTargetC;

// Messages of the failover (logged under category 'G', level 1).
inline constexpr std::uint32_t kBaseUrlWillBeUsed = 0xE002003C;
inline constexpr std::uint32_t kBaseUrlDiscarded = 0xE002003D;
inline constexpr std::uint32_t kBaseUrlAppended = 0xE002003F;
inline constexpr std::uint32_t kBaseUrlAdjusted = 0xE0020040;

class zud_BaseUrlC {
 public:
  // The number of candidate roots still to try.
  std::int32_t CountCandidateRoots();
  // The root in use; when none is, the first candidate is taken off the list and becomes it
  // (the empty root when no candidate is left), and that choice is logged.
  StringC GetCurrentRoot();
  // The root that GetCurrentRoot answers, without choosing one: the root in use, else the first
  // candidate (empty when there is none), with its references expanded. Nothing is logged.
  StringC PeekCurrentRoot();
  // The raw relative path.
  StringC GetRelative();
  // The URL to use for the target: the current root and the relative path, with the target's
  // name appended when that text is empty or ends with '/'. The text (system code page) lives in
  // one process-wide buffer that the next call replaces.
  const char* GetCurrentBase(const UrlTargetC* target);
  // Discards the root in use (it joins BaseURL-Bad, with a warning); the next GetCurrentRoot
  // takes the next candidate.
  void MarkCurrentAsBad();
  // AddBase with the record's text, password included (the lines logged show it without).
  void AddBaseUrl(const URLRecordC& url);
  // Adds the root of the package URL (RewriteWithDownloadRoot) as a candidate and makes the rest
  // of the URL the relative path. A URL without a recognisable root changes nothing.
  void AddBase(const char* url);
  void AddBase(const StringC& url);
  // Adds one candidate root: false for an empty root and for one already a candidate, in use or
  // discarded (a discarded root never comes back).
  bool AddRoot(const StringC& root);
  // Moves the relative path: a whole URL starts the failover again from that URL alone; a text
  // beginning with '/' replaces the relative path (without the '/'); anything else is resolved
  // against it.
  void AdjustBasesRelative(const char* text);
  // Writes InstallURL (root + relative), BaseURL (InstallURL up to its last '/'),
  // CurrentRootURL (the root) and AllPkgBaseURL (the root plus the first segment of the
  // relative path, with its '/').
  void SetLocationPreferences();
  // Sets the package's relative path from its URL and adds as candidates the download roots of
  // DownloadRootURL (each with '/' appended, resolved against the current directory) and the
  // download server locations with a numeric priority; with a list, the roots added are
  // appended to it. With AllowPeerToPeer true the peer cache is the one candidate added, and the
  // download roots and server locations go to the list only (for the peer-to-peer download
  // service). Defined in candidate_roots.cpp.
  void InitialiseRoots(const char* package_url, StringArrayC* list);
  // Removes every failover preference.
  void ClearFailover();
  // Removes the first value of the parameter equal to the text.
  void RemoveValue(KrlEnvParamI* parameter, const StringC& text);
  // One log line of the failover with the argument, any URL password in it left out.
  void LogEvent(std::uint32_t id, const char* default_text, const StringC& argument);

 private:
  // GetCurrentRoot; with url, also the root followed by the raw relative path.
  StringC ChooseRoot(StringC* url);
  // Whether AddRoot's trace and log lines are written: asked once for a run of roots.
  struct AddLinesT {
    bool trace;
    bool log;
  };
  static AddLinesT AddLines();
  bool AddRoot(const StringC& root, AddLinesT lines);
  // One log line of the failover, once the log has been found to take it.
  static void WriteLogEvent(std::uint32_t id, const char* default_text, const StringC& argument);
  // A download root for InitialiseRoots: a candidate, or with peer_to_peer (AllowPeerToPeer,
  // read once by the caller) for the peer-to-peer service only.
  void OfferRoot(const StringC& root, StringArrayC* list, bool peer_to_peer, AddLinesT lines);
};

// The root part of a package URL, the leading part that ends where the package's own path
// begins: a leading "$(DownloadRootURL)" reference (with its '/'), else for a URL text the part up
// to the '/' that starts its kind folder ("/packages/", "/schedules/", "/policies/",
// "/clientsettings/", "/clientconfiguration/"; the one of PkgType's kind when PkgType is set), else
// up to the '/' that starts its path. Empty when none is found.
void RewriteWithDownloadRoot(StringC& out, const StringC& url);

// The raw InstallURL, in one process-wide buffer (system code page) that the next call replaces.
const char* GetInstallUrl();

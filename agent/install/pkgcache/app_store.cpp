/*
 * Keeps one store of package caches per package category and routes package operations to the
 * right cache. GetAppStoreSet selects a category slot in the one process-wide AppStoreSetC;
 * GetCurrentStore builds that slot's store on first use from the run's preferences, adding the
 * Public, Private, Launcher and Callout caches in that order. A store sends each package operation
 * to the cache whose profile matches exactly. Name searches open, walk and close each cache in
 * turn. Whole-store iteration needs OpenAll first, then Rewind, Next, AtEnd and Current, and
 * CloseAll at the end; a cursor walks the caches in order.
 */
#include "agent/install/pkgcache/app_store.h"

#include <cstring>
#include <string>

#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/driver_base/access_rights.h"
#include "agent/install/records/install_text.h"
#include "common/foundation/text_conversions.h"
#include "common/interact_api/interaction_manager.h"
#include "common/interact_api/interactions.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"

namespace {

// Access preference value that withholds a cache. The comparison is exact, so "noaccess" or
// "NoAccess " still allow it.
constexpr char kNoAccess[] = "NoAccess";

// Extra category names that map onto one of the five slots.
struct CategoryAliasT {
  const char* alias;
  std::int32_t index;
};
constexpr CategoryAliasT kCategoryAliases[] = {
    {"Package", 0}, {"PolicyProfile", 1}, {"UploadSettings", 2}};

// A function-local static, so GetAppStoreSet and DestroyAppStoreSet share one pointer; returning a
// reference lets them replace it.
AppStoreSetC*& ProcessStoreSet() {
  static AppStoreSetC* set = nullptr;
  return set;
}

// Passes false as the second argument, unlike the cache folder read in CreateCurrentStore, which
// uses the default. The result is the value's text as a std::string.
std::string RawPreference(EnvPreferencesC* preferences, const char* name) {
  return Sys8StringBufC(preferences->GetValueByName(FromSystem8(name), false)).Text();
}

}  // namespace

// Matches the whole text, ignoring ASCII case: category names first, then aliases. For example
// "policyprofile" gives 1, while "Schedule " (trailing space) and any unknown name give 0, so they
// share the Application store.
std::int32_t GetPackageCategoryIndex(const QVTStringC& category) {
  for (std::int32_t i = 0; i < AppStoreSetC::kSlotCount; ++i) {
    if (EqualsAsciiNoCase(category.CStr(), kPackageCategories[i])) return i;
  }
  for (const CategoryAliasT& alias : kCategoryAliases) {
    if (EqualsAsciiNoCase(category.CStr(), alias.alias)) return alias.index;
  }
  return 0;
}

// Profiles are compared exactly and directories ignoring case, so "public" may join "Public" but
// "c:\C\COMMON" may not join "C:\c\Common". Only the cache object is made; nothing is created on
// disk. Appending keeps searches in the order caches were added.
bool lod_MultiAppInfoStoreC::AddCache(const QVTStringC& profile, const QVTStringC& directory,
                                      ngi_InformInteractionI* inform,
                                      ngi_StringManagerI* string_manager) {
  if (HasProfile(profile) || HasDirectory(directory)) return false;
  caches_.push_back(
      std::make_unique<lod_PkgCacheC>(directory.CStr(), inform, string_manager, profile));
  return true;
}

bool lod_MultiAppInfoStoreC::RemoveCache(const QVTStringC& profile) {
  for (auto it = caches_.begin(); it != caches_.end(); ++it) {
    if (!(*it)->GetProfile().Equals(profile)) continue;
    const std::size_t removed = static_cast<std::size_t>(it - caches_.begin());
    caches_.erase(it);
    // Keeps the cursor on the same cache: with the cursor at 2 and cache 0 removed, the cursor
    // becomes 1. Removing the cache under the cursor leaves it on the next one, unpositioned,
    // until Rewind.
    if (cursor_ > removed) --cursor_;
    return true;
  }
  return false;
}

lod_PkgCacheC* lod_MultiAppInfoStoreC::CacheOfProfile(const QVTStringC& profile) const {
  for (const auto& cache : caches_) {
    if (cache->GetProfile().Equals(profile)) return cache.get();
  }
  return nullptr;
}

// Whole-text comparison with no path normalization, so "C:\c\" is not "C:\c".
lod_PkgCacheC* lod_MultiAppInfoStoreC::CacheOfDirectory(const QVTStringC& directory) const {
  for (const auto& cache : caches_) {
    if (EqualsAsciiNoCase(cache->GetDirectoryText().CStr(), directory.CStr())) {
      return cache.get();
    }
  }
  return nullptr;
}

bool lod_MultiAppInfoStoreC::HasProfile(const QVTStringC& profile) const {
  return CacheOfProfile(profile) != nullptr;
}

bool lod_MultiAppInfoStoreC::HasDirectory(const QVTStringC& directory) const {
  return CacheOfDirectory(directory) != nullptr;
}

QVTStringC lod_MultiAppInfoStoreC::GetProfileOfDirectory(const QVTStringC& directory) const {
  const lod_PkgCacheC* cache = CacheOfDirectory(directory);
  // An empty string when no cache has that directory.
  return cache != nullptr ? cache->GetProfile() : QVTStringC();
}

QVTStringC lod_MultiAppInfoStoreC::GetDirectoryOfProfile(const QVTStringC& profile) const {
  const lod_PkgCacheC* cache = CacheOfProfile(profile);
  return cache != nullptr ? cache->GetDirectoryText() : QVTStringC();
}

// Profiles in the order added, with the separator only between them; an empty store gives "".
QVTStringC lod_MultiAppInfoStoreC::JoinProfiles(const QVTStringC& separator) const {
  QVTStringC joined;
  for (std::size_t i = 0; i < caches_.size(); ++i) {
    if (i != 0) joined.Append(separator);
    joined.Append(caches_[i]->GetProfile());
  }
  return joined;
}

lod_PkgCacheC* lod_MultiAppInfoStoreC::CacheOfRequest(const LaunchRequestC* request) const {
  // A null request finds no cache, so every request-based operation answers false for it.
  return request != nullptr ? CacheOfProfile(request->GetInstallProfile()) : nullptr;
}

bool lod_MultiAppInfoStoreC::PreparePackage(osd_DocumentI* description, const QVTStringC& profile) {
  lod_PkgCacheC* cache = CacheOfProfile(profile);
  if (cache == nullptr) return false;
  // A throwaway request receives what the cache records and is discarded, so the caller learns
  // only success.
  LaunchRequestC request;
  return cache->PrepareDescription(description, &request);
}

bool lod_MultiAppInfoStoreC::RemovePackageByName(const QVTStringC& name,
                                                 const QVTStringC& profile) {
  lod_PkgCacheC* cache = CacheOfProfile(profile);
  return cache != nullptr && cache->RemovePackage(name.CStr());
}

bool lod_MultiAppInfoStoreC::RemovePackageOfDocument(osd_DocumentI* description,
                                                     const QVTStringC& profile) {
  lod_PkgCacheC* cache = CacheOfProfile(profile);
  return cache != nullptr && cache->RemoveDescribedPackage(description);
}

bool lod_MultiAppInfoStoreC::CopyInPackage(osd_DocumentI* description, LaunchRequestC* request) {
  lod_PkgCacheC* cache = CacheOfRequest(request);
  return cache != nullptr && cache->CopyCommittedToTemporary(description, request);
}

bool lod_MultiAppInfoStoreC::CommitPackage(LaunchRequestC* request) {
  lod_PkgCacheC* cache = CacheOfRequest(request);
  return cache != nullptr && cache->Commit(request);
}

bool lod_MultiAppInfoStoreC::DiscardPackage(LaunchRequestC* request) {
  lod_PkgCacheC* cache = CacheOfRequest(request);
  return cache != nullptr && cache->DiscardTemporary(request);
}

bool lod_MultiAppInfoStoreC::KeepPackageEntry(LaunchRequestC* request) {
  lod_PkgCacheC* cache = CacheOfRequest(request);
  return cache != nullptr && cache->KeepPreparedEntry(request);
}

bool lod_MultiAppInfoStoreC::UpdatePackageEntry(LaunchRequestC* request) {
  lod_PkgCacheC* cache = CacheOfRequest(request);
  return cache != nullptr && cache->FinalizeEntry(request);
}

bool IsPlainAccountName(const std::string& name) {
  // Rejects anything that could climb out of the category directory or change drive.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("\\/:") != std::string::npos) {
    return false;
  }
  // The names that the category's directory holds for itself: the shared caches, the
  // application directories of the cache that is the category's directory, and its index files.
  std::string lower = name;
  // Lowercases ASCII only; other bytes pass unchanged.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // For example "PKG00001" is rejected because its lowercase form is a package directory name,
  // while "pkgjane" passes. rfind with position 0 tests for the "dir2pkg." prefix.
  return lower != "common" && lower != "callout" && !IsPkgDirectoryName(lower) &&
         lower.rfind("dir2pkg.", 0) != 0;
}

// Each cache is opened, walked and closed before the next, so none stays open after a search. A
// cache that fails to open is skipped. On a miss, *request is left untouched.
bool lod_MultiAppInfoStoreC::Search(LaunchRequestC* request, const char* name,
                                    const QVTStringC& profile, bool by_alias) {
  for (const auto& cache : caches_) {
    if (!profile.IsEmpty() && !profile.Equals(cache->GetProfile())) continue;
    if (!cache->Open()) continue;
    for (; !cache->AtEnd(); cache->Next()) {
      LaunchRequestC entry;
      cache->GetCurrent(&entry);
      // In alias mode an entry with an alias is matched only by that alias: "Mailer" with alias
      // "Post" is found by "post" but not by "Mailer".
      const char* compared = by_alias ? entry.GetAliasOrName() : entry.GetName();
      if (compared != nullptr && EqualsAsciiNoCase(compared, name)) {
        request->Assign(entry);
        cache->Close();
        return true;
      }
    }
    cache->Close();
  }
  return false;
}

bool lod_MultiAppInfoStoreC::Find(LaunchRequestC* request, const QVTStringC& name,
                                  const QVTStringC& profile) {
  return Search(request, name.CStr(), profile, false);
}

bool lod_MultiAppInfoStoreC::FindByAliasOrName(LaunchRequestC* request, const QVTStringC& name,
                                               const QVTStringC& profile) {
  return Search(request, name.CStr(), profile, true);
}

bool lod_MultiAppInfoStoreC::FindByDocument(LaunchRequestC* request,
                                            const osd_DocumentI* description,
                                            const QVTStringC& profile) {
  const char* name = nullptr;
  // A missing description or NAME ends the search before any cache is opened.
  if (description == nullptr || !description->GetName(&name) || name == nullptr) return false;
  return Search(request, name, profile, false);
}

bool lod_MultiAppInfoStoreC::OpenAll() {
  for (const auto& cache : caches_) {
    // All or nothing: on the first failure every cache gets Close, so none is left open.
    if (!cache->Open()) {
      CloseAll();
      return false;
    }
  }
  return true;
}

void lod_MultiAppInfoStoreC::CloseAll() {
  for (const auto& cache : caches_) cache->Close();
}

// First() positions each cache from the cursor on. The cursor stops on the first cache with an
// entry, or reaches the cache count when all are empty.
void lod_MultiAppInfoStoreC::SkipExhausted() {
  while (cursor_ < caches_.size()) {
    caches_[cursor_]->First();
    if (!caches_[cursor_]->AtEnd()) return;
    ++cursor_;
  }
}

void lod_MultiAppInfoStoreC::Rewind() {
  cursor_ = 0;
  SkipExhausted();
}

void lod_MultiAppInfoStoreC::Next() {
  // At the end, Next does nothing, so AtEnd stays true.
  if (cursor_ >= caches_.size()) return;
  lod_PkgCacheC* cache = caches_[cursor_].get();
  if (!cache->AtEnd()) {
    cache->Next();
    // Moves to the next cache only when this one has run out.
    if (!cache->AtEnd()) return;
  }
  ++cursor_;
  SkipExhausted();
}

bool lod_MultiAppInfoStoreC::AtEnd() const { return cursor_ >= caches_.size(); }

void lod_MultiAppInfoStoreC::Current(LaunchRequestC* request) const {
  if (cursor_ < caches_.size() && !caches_[cursor_]->AtEnd()) {
    caches_[cursor_]->GetCurrent(request);
    return;
  }
  // At the end, or on an unpositioned empty cache, the request is reset to defaults (no name,
  // package type "Application").
  request->Reset();
}

lod_MultiAppInfoStoreC* AppStoreSetC::GetCurrentStore() {
  if (IsIndexOutOfRange()) return nullptr;
  if (!stores_[index_]) CreateCurrentStore();
  return stores_[index_].get();
}

// Replaces any store already in the slot. Preferences are read once here, so later changes reach
// only a store built after DeleteCurrentStore.
void AppStoreSetC::CreateCurrentStore() {
  if (IsIndexOutOfRange()) return;
  stores_[index_] = std::make_unique<lod_MultiAppInfoStoreC>();
  lod_MultiAppInfoStoreC* store = stores_[index_].get();

  KRContextC* context = GetCurrentContext();
  EnvPreferencesC preferences(context->GetEnvironment());
  ngi_InteractionManagerI* manager = context->GetInteractionManager();
  ngi_StringManagerI* string_manager = nullptr;
  ngi_InteractionI* inform = nullptr;
  // Without an interaction manager the caches get no inform interaction and no string manager.
  if (manager != nullptr) {
    string_manager = manager->GetStringManager();
    inform = manager->GetInteraction(InteractionIdInform);
  }
  auto* inform_interaction = static_cast<ngi_InformInteractionI*>(inform);

  // Read with the default arguments; for example "C:\$(Sub)" with Sub=pkgs gives "C:\pkgs". For
  // index 1 the category directory is then "C:\pkgs\Policy".
  const std::string root =
      Sys8StringBufC(preferences.GetValueByName(FromSystem8("PkgCacheDirectory"))).Text();
  const std::string category = root + "\\" + kPackageCategories[index_];
  const auto add = [&](const char* profile, const std::string& directory) {
    // Without a cache folder there is no cache: the category's directories would land in the
    // root of whatever drive is current.
    if (root.empty()) return;
    // A profile or directory the store has already is left out.
    (void)store->AddCache(QVTStringC::FromText(profile), QVTStringC::FromText(directory.c_str()),
                          inform_interaction, string_manager);
  };
  if (RawPreference(&preferences, "PublicAppAccess") != kNoAccess) {
    add("Public", category + "\\Common");
  }
  // An account name that is no plain name would give the private cache another profile's
  // directory, or one outside the category; such a user has no private cache.
  const std::string account = RawPreference(&preferences, "UserAccountName");
  // A private cache needs multi-user support, access not set exactly to "NoAccess", and a plain
  // account name such as "jane", which gives "C:\pkgs\Policy\jane".
  if (IsMultiUserSupport() && RawPreference(&preferences, "PrivateAppAccess") != kNoAccess &&
      IsPlainAccountName(account)) {
    add("Private", category + "\\" + account);
  }
  // The Launcher cache is the category directory itself. It comes after Public and Private, so
  // name searches over all profiles find their entries first.
  add("Launcher", category);
  add("Callout", category + "\\Callout");

  // The inform taken above is given back; a null manager took none.
  if (inform != nullptr) manager->ReleaseInteraction(inform);
}

bool AppStoreSetC::PrepareInCurrentStore(osd_DocumentI* description, const QVTStringC& profile) {
  lod_MultiAppInfoStoreC* store = GetCurrentStore();
  return store != nullptr && store->PreparePackage(description, profile);
}

void AppStoreSetC::DeleteCurrentStore() {
  // The next GetCurrentStore rebuilds the slot from the preferences of that moment.
  if (!IsIndexOutOfRange()) stores_[index_].reset();
}

// Every call reselects the category on the one shared set, so the last caller's category decides
// what GetCurrentStore returns.
AppStoreSetC* GetAppStoreSet(const QVTStringC& category) {
  AppStoreSetC*& set = ProcessStoreSet();
  if (set == nullptr) set = new AppStoreSetC;
  set->SetIndex(GetPackageCategoryIndex(category));
  return set;
}

bool DestroyAppStoreSet() {
  AppStoreSetC*& set = ProcessStoreSet();
  // Deleting null does nothing, so calling this again is harmless and still answers true.
  delete set;
  set = nullptr;
  return true;
}

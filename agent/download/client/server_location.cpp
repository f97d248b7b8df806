/*
 * Implements the attribute collections kept in a private preference store, a server location's
 * name and its two cached answers, and the list of locations sorted by priority. Each Add and
 * LoadAttributes moves changes_. Each cached answer records the ChangeCount at the time it was
 * kept, so any later change invalidates it without explicit clearing. The list reads each
 * location's "Priority" through get_Item and binary-searches with CompareLocationPriority. The
 * list owns one reference per element: InsertSorted takes it, ReleaseElement gives it back, and
 * GetAt hands the caller an extra one.
 */
#include "agent/download/client/server_location.h"

#include "common/foundation/encoding_names.h"
#include "common/prefs/env_msw_preferences.h"
#include "common/prefs/env_preferences.h"
#include "common/runtime/com_string.h"

namespace {

plat::BSTR NewBSTR(const StringC& text) { return BSTRHolderC(text, true).Get(); }

}  // namespace

// ---- ServerAttributesT

template <typename Interface, const plat::IID& kIid>
plat::HRESULT ServerAttributesT<Interface, kIid>::get_Item(plat::BSTR name, plat::BSTR* value) {
  if (value == nullptr) return plat::E_INVALIDARG;
  const StringC key = StringC::FromWideText(name);
  EnvPreferencesC preferences(&store_);
  // Entering a missing name empty makes it count in get_Count and AttributeExists, but leaves
  // changes_ alone because the text read is unchanged.
  if (!preferences.ExistsByName(key)) preferences.SetValueByName(key, StringC(), true);
  *value = NewBSTR(preferences.GetValueByName(key, false));
  return plat::S_OK;
}

template <typename Interface, const plat::IID& kIid>
plat::HRESULT ServerAttributesT<Interface, kIid>::Unsupported(std::int32_t* value) {
  return UnsupportedCollectionOperation(value);
}

template <typename Interface, const plat::IID& kIid>
plat::HRESULT ServerAttributesT<Interface, kIid>::get_Count(std::int32_t* count) {
  if (count == nullptr) return plat::E_INVALIDARG;
  *count = store_.GetCount();
  return plat::S_OK;
}

template <typename Interface, const plat::IID& kIid>
plat::HRESULT ServerAttributesT<Interface, kIid>::Add(plat::BSTR name, plat::BSTR value) {
  EnvPreferencesC(&store_).SetValueByName(StringC::FromWideText(name), StringC::FromWideText(value),
                                          true);
  // Moving the count invalidates any URL or priority answer a location kept before this Add.
  ++changes_;
  return plat::S_OK;
}

template <typename Interface, const plat::IID& kIid>
plat::HRESULT ServerAttributesT<Interface, kIid>::AttributeExists(plat::BSTR name,
                                                                  std::int32_t* exists) {
  if (exists == nullptr) return plat::E_INVALIDARG;
  *exists = store_.Contains(StringC::FromWideText(name)) ? 1 : 0;
  return plat::S_OK;
}

template <typename Interface, const plat::IID& kIid>
std::uint32_t ServerAttributesT<Interface, kIid>::LoadAttributes(const StringC& key_path) {
  // The count moves before loading, so it moves even when LoadKey reports a key that cannot be
  // opened.
  ++changes_;
  return EnvMSWPreferencesC(&store_).LoadKey(key_path, StringC());
}

// The member definitions live only in this file, so only these two instantiations exist for other
// files to link against.
template class ServerAttributesT<QVTAttributeCollectionI, IID_QVTAttributeCollectionI>;
template class ServerAttributesT<QVTLKIServerLocationI, IID_QVTLKIServerLocationI>;

// ---- ZudServerLocationC

ZudServerLocationC::ZudServerLocationC() { AddRef(); }

plat::HRESULT ZudServerLocationC::get_Name(plat::BSTR* name) {
  if (name == nullptr) return plat::E_INVALIDARG;
  *name = NewBSTR(name_);
  return plat::S_OK;
}

plat::HRESULT ZudServerLocationC::put_Name(plat::BSTR name) {
  name_ = StringC::FromWideText(name);
  return plat::S_OK;
}

std::uint32_t ZudServerLocationC::LoadFromKey(const StringC& key_path) {
  const std::int32_t slash = key_path.FindLastChar('\\');
  // For example, "HKLM\Servers\Main" gives "Main"; a path without a backslash is kept whole.
  name_ = slash < 0 ? key_path : key_path.Substring(slash + 1);
  return LoadAttributes(key_path);
}

bool ZudServerLocationC::RecallUrl(bool* made, StringC* url) const {
  // For example, an answer kept at ChangeCount 3 is refused after one Add moves the count to 4.
  if (!url_kept_ || url_changes_ != ChangeCount()) return false;
  *made = url_made_;
  *url = url_;
  return true;
}

void ZudServerLocationC::KeepUrl(bool made, const StringC& url) {
  url_kept_ = true;
  // Recording the count here lets RecallUrl notice any Add or LoadAttributes after this call.
  url_changes_ = ChangeCount();
  url_made_ = made;
  url_ = url;
}

bool ZudServerLocationC::RecallNumericPriority(bool* numeric) const {
  if (!numeric_priority_kept_ || numeric_priority_changes_ != ChangeCount()) return false;
  *numeric = numeric_priority_;
  return true;
}

void ZudServerLocationC::KeepNumericPriority(bool numeric) {
  numeric_priority_kept_ = true;
  numeric_priority_changes_ = ChangeCount();
  numeric_priority_ = numeric;
}

// ---- Priorities and the list

std::int32_t GetLocationPriority(QVTLKIServerLocationI* location) {
  plat::BSTR text = nullptr;
  std::int32_t priority = kDefaultLocationPriority;
  // On the collections in this file, reading a missing "Priority" enters it empty. A text of "7"
  // gives 7; a parse with a nonzero status keeps 101.
  if (plat::SUCCEEDED(location->get_Item(
          BSTRHolderC(StringC::FromText("Priority", kEncAscii), false).Get(), &text)) &&
      text != nullptr) {
    std::uint32_t status = 0;
    const std::int32_t parsed = StringC::FromWideText(text).ToInt32(&status, 10);
    if (status == 0) priority = parsed;
  }
  FreeBSTR(text);
  return priority;
}

std::int32_t CompareLocationPriority(QVTLKIServerLocationI* a, QVTLKIServerLocationI* b) {
  if (a == nullptr || b == nullptr) return static_cast<std::int32_t>(plat::E_INVALIDARG);
  const std::int32_t first = GetLocationPriority(a);
  const std::int32_t second = GetLocationPriority(b);
  // For example, priorities 5 and 101 give -1, so the first location sorts ahead.
  if (second < first) return 1;
  if (first < second) return -1;
  return 0;
}

ZudServerArrayC::~ZudServerArrayC() {
  for (std::uint32_t i = 0; i < Count(); ++i) ReleaseElement(ObjectAt(i));
  FreeStorage();
}

void ZudServerArrayC::ReleaseElement(void* element) {
  if (element != nullptr) static_cast<QVTLKIServerLocationI*>(element)->Release();
}

void ZudServerArrayC::InsertSorted(QVTLKIServerLocationI* location) {
  if (location == nullptr) return;
  std::uint32_t low = 0;
  std::uint32_t high = Count();
  // Every step that compares not less moves low past the middle, so equal priorities land after
  // the existing ones. For example, inserting 101 into [5, 101, 101] goes to middle 1, then low 2,
  // then middle 2, then low 3.
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (CompareLocationPriority(location, static_cast<QVTLKIServerLocationI*>(ObjectAt(middle))) <
        0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  // This is the list's own reference, given back through ReleaseElement.
  location->AddRef();
  InsertAtCursor(low, location);
}

QVTLKIServerLocationI* ZudServerArrayC::GetAt(std::uint32_t index) const {
  auto* location = static_cast<QVTLKIServerLocationI*>(ObjectAt(index));
  // The extra reference keeps the location alive for the caller even if the list later removes it.
  if (location != nullptr) location->AddRef();
  return location;
}

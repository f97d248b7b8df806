// The version banner texts written at the top of trace files, from the program's own version
// resource, with texts compiled in for values the resource lacks.
#pragma once

#include <functional>
#include <string>

#include "common/foundation/string_handle.h"

// Banner kinds.
inline constexpr int kBannerVersion = 0;      // "4.2 (1234)"
inline constexpr int kBannerNameVersion = 1;  // product name, a blank, kind 0
inline constexpr int kBannerName = 2;         // product name
inline constexpr int kBannerNumber = 3;       // "000"
inline constexpr int kBannerCopyright = 4;    // the copyright value
inline constexpr int kBannerBuiltInCopyright = 5;
inline constexpr int kBannerPlatform = 6;  // the target platform

// Texts used where the version resource has no value.
inline constexpr char kBannerDefaultProductName[] = "Parcel Steward";
inline constexpr char kBannerDefaultProductVersion[] = "4.0";
inline constexpr char kBannerDefaultCopyright[] = "Copyright (c) Veldrane Corp";
inline constexpr char kBannerDefaultPlatform[] = "Windows x86";

// The banner text of the kind (empty for an unknown kind), in the system code page's repertoire.
// Values come from GetOwnVersionText; only the first line of each is used, except that kind 0
// adds " (" + the build number's first line, "," + its second line when it has one that differs
// from the first, and ")", when the build number is not empty.
StringC GetVersionBannerText(int kind);

// The same composition over another source of values (a version key index to its text, in the
// system code page; empty for a missing value).
StringC ComposeVersionBannerText(int kind, const std::function<std::string(int key_index)>& value);

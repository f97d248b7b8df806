// The directories of the package caches and of the application caches, made at the start of a
// run, and the preferences that name the application category's caches.
#pragma once

// R being the expanded PkgCacheDirectory: with create, makes for each category in turn (until
// one fails) R\<category> and in it "Common" (when the user may change public applications),
// the raw UserAccountName (when the user may change private ones) and "Callout"; existing
// directories are left alone. When every directory is there, sets the raw preferences
// CalloutPkgCache, PublicPkgCache and PrivatePkgCache (R\Application\ followed by "Callout",
// "Common" and the account name, or the public directory when the user may not change private
// applications). False, with the preferences unchanged, when a directory cannot be made or
// PkgCacheDirectory names none (empty). In a worker run the account's directories are made for
// the requester, who owns them from the start; they are not made when the requester cannot be
// acted as, nor for an account name that is not one plain name (IsPlainAccountName). A symbolic
// link where a cache directory belongs is never followed: it fails the check like a file.
bool PreparePackageCacheDirectories(bool create);
// The same for the application caches below the expanded CacheDirectory R: makes R and its
// "Common", account and "Callout" directories as access allows, then sets CalloutAppCache,
// PublicAppCache and PrivateAppCache. LauncherAppCache keeps its configured value. False when
// CacheDirectory names no folder.
bool PrepareAppCacheDirectories();

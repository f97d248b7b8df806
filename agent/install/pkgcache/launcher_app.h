// One application of the application caches: its name (the name of its subdirectory), title and
// the install profile of the cache it was found in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/install/records/install_text.h"
#include "common/runtime/com_string.h"

class zud_LauncherAppC {
 public:
  virtual ~zud_LauncherAppC() = default;
  virtual const char* GetName() const = 0;
  virtual const char* GetTitle() const = 0;
  virtual std::int32_t GetFirstWord() const = 0;
  virtual std::int32_t GetSecondWord() const = 0;
  // "Public", "Private", "Launcher" or "Callout".
  virtual QVTStringC GetCacheName() const = 0;
  // Null when not known.
  virtual const char* GetVersion() const = 0;
  virtual const char* GetCopyright() const = 0;
  // The application cache directory it was found in; null when not known.
  virtual const char* GetDirectory() const = 0;
};

class zud_LauncherAppImpC : public zud_LauncherAppC {
 public:
  zud_LauncherAppImpC() = default;

  const char* GetName() const override { return name_.c_str(); }
  const char* GetTitle() const override { return title_.c_str(); }
  std::int32_t GetFirstWord() const override { return first_word_; }
  std::int32_t GetSecondWord() const override { return second_word_; }
  QVTStringC GetCacheName() const override { return cache_name_; }
  const char* GetVersion() const override { return version_ ? version_->c_str() : nullptr; }
  const char* GetCopyright() const override { return copyright_ ? copyright_->c_str() : nullptr; }
  const char* GetDirectory() const override { return directory_ ? directory_->c_str() : nullptr; }

  // Null sets the empty name or title, and no version, copyright or directory.
  void SetName(const char* name) { name_ = name != nullptr ? name : ""; }
  void SetTitle(const char* title) { title_ = title != nullptr ? title : ""; }
  void SetFirstWord(std::int32_t word) { first_word_ = word; }
  void SetSecondWord(std::int32_t word) { second_word_ = word; }
  void SetCacheName(const QVTStringC& cache_name) { cache_name_ = cache_name; }
  void SetVersion(const char* version) { version_ = OptionalText(version); }
  void SetCopyright(const char* copyright) { copyright_ = OptionalText(copyright); }
  void SetDirectory(const char* directory) { directory_ = OptionalText(directory); }

 private:
  std::string name_;
  std::string title_;
  std::int32_t first_word_ = 0;
  std::int32_t second_word_ = 0;
  QVTStringC cache_name_;
  std::optional<std::string> version_;
  std::optional<std::string> copyright_;
  std::optional<std::string> directory_;
};

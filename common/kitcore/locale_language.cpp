/*
 * Answers message ids for one locale from a catalogue file that can be swapped, with the system
 * catalogue behind it. The file's catalogue sits behind a shared pointer. The pointer is swapped
 * under the mutex and used outside it, so a lookup that is running, and the name given to the
 * catalogue, both survive a path change.
 */
#include "common/kitcore/locale_language.h"

#include <string>

#include "common/runtime/message_text.h"

LocaleLanguageC::LocaleLanguageC(std::uint32_t lcid)
    : catalog_(std::make_shared<ErrCatalogC>(StringC())),
      system_catalog_(std::make_unique<ErrSystemCatalogC>()),
      lcid_(lcid) {}

LocaleLanguageC::~LocaleLanguageC() = default;

std::shared_ptr<ErrCatalogC> LocaleLanguageC::CurrentCatalog() const {
  // The pointer is copied under the lock. The caller's copy keeps a replaced catalogue alive after
  // the lock is released.
  std::lock_guard guard(lock_);
  return catalog_;
}

StringC LocaleLanguageC::CatalogPath() const {
  std::lock_guard guard(lock_);
  return catalog_path_;
}

StringC LocaleLanguageC::AddedCatalogName() const { return CurrentCatalog()->AddedCatalogName(); }

std::int32_t LocaleLanguageC::SetCatalogPath(const StringC& path) {
  // Opening the file may ask the display language's locale; no lock is held meanwhile.
  auto catalog = std::make_shared<ErrCatalogC>(path);
  StringC name;
  {
    std::lock_guard guard(lock_);
    catalog_path_ = path;
    catalog_ = catalog;
    name = catalog_name_;
  }
  // The remembered name goes to the new file outside the lock. The result of AddCatalog is
  // ignored, and 0 is always returned.
  catalog->AddCatalog(name);
  return 0;
}

StringC* LocaleLanguageC::GetMessage(StringC* text, std::int32_t* severity, std::uint32_t id,
                                     const char* default_text, const char* selector) {
  std::int32_t ignored = kDefaultMessageSeverity;
  if (severity == nullptr) severity = &ignored;
  StringC result;
  std::string stored;
  if (CurrentCatalog()->FindText(id, &stored)) {
    result = SelectMessageVariant(stored, severity, selector);
  } else if ((id & kProgramMessageBit) != 0 && MessageSetOf(id) != 0) {
    // The system's own message that the file lacks: the caller's default text applies.
  } else {
    system_catalog_->GetMessage(&result, severity, id, default_text, selector);
  }
  // With a null text, the answer is dropped and null is returned.
  if (text != nullptr) *text = result;
  return text;
}

std::int32_t LocaleLanguageC::AddCatalog(const StringC& name) {
  std::shared_ptr<ErrCatalogC> catalog;
  {
    std::lock_guard guard(lock_);
    catalog_name_ = name;
    catalog = catalog_;
  }
  return catalog->AddCatalog(name);
}

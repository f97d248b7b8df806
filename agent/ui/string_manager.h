// The string managers of the interaction managers: message ids formatted into output strings,
// from the process catalogue once a catalogue path is set, else from the default texts.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "common/interact_api/output_string.h"

class ngi_StringManagerC : public ngi_StringManagerI {
 public:
  ngi_StringManagerC() = default;
  virtual ~ngi_StringManagerC() = default;
  ngi_StringManagerC(const ngi_StringManagerC&) = delete;
  ngi_StringManagerC& operator=(const ngi_StringManagerC&) = delete;

  std::int32_t FormatByIdToSink(ngi_OutputStringI* receiver, std::uintptr_t flags, std::uint32_t id,
                                const char* default_text, va_list arguments) override;
  ngi_OutputStringC* FormatByFacility(ngi_OutputStringC* out, std::uintptr_t flags,
                                      std::uint32_t facility, std::uint32_t code,
                                      const char* default_text, va_list arguments) override;
  std::int32_t FormatByFacilityToSink(ngi_OutputStringI* receiver, std::uintptr_t flags,
                                      std::uint32_t facility, std::uint32_t code,
                                      const char* default_text, va_list arguments) override;
};

// The string manager that binds the process's message catalogue once it has a catalogue path.
class ngi_StringManagerWithCatalogC : public ngi_StringManagerC {
 public:
  explicit ngi_StringManagerWithCatalogC(const char* catalogue_path = nullptr);

  // Null leaves no path; otherwise keeps a copy and binds the catalogue.
  void SetCataloguePath(const char* path);
  // Binds the process catalogue when none is bound yet and a path is held.
  void BindCatalogue();

  bool HasCataloguePath() const { return has_path_; }
  const std::string& GetCataloguePath() const { return path_; }
  bool IsCatalogueBound() const { return bound_; }

 private:
  std::string path_;
  bool has_path_ = false;
  bool bound_ = false;
};

// The value of the preference UIMsgCatPath in the current kit context, in the system code page.
std::string ReadUiCataloguePath();

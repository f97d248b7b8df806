// Texts of the interaction layer: the output string (a text in the system code page with a flags
// word that may carry the shortener to use when the text is drawn), the string manager that
// formats a message id into one, and the three calls through which every caller formats its
// messages.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>

class ngi_OutputStringC;

class ngi_OutputStringI {
 public:
  // Copies text and flags from the other; nothing for null or the object itself.
  virtual void SetFrom(const ngi_OutputStringC* other) = 0;
  // True when there is a text and it is not empty.
  virtual bool HasText() const = 0;
  // The NUL-terminated text (system code page); never null.
  virtual const char* GetText() const = 0;
  // Keeps a copy of the text (null: the empty text).
  virtual void SetText(const char* text) = 0;
  virtual std::uintptr_t GetFlags() const = 0;
  virtual void SetFlags(std::uintptr_t flags) = 0;

 protected:
  ~ngi_OutputStringI() = default;
};

// The flags word is pointer-wide: where it is not 0 it holds the address of a shortener.
class ngi_OutputStringC : public ngi_OutputStringI {
 public:
  explicit ngi_OutputStringC(const char* text = nullptr, std::uintptr_t flags = 0) {
    SetText(text);
    SetFlags(flags);
  }
  ngi_OutputStringC(const ngi_OutputStringC& other)
      : ngi_OutputStringC(other.text_, other.flags_) {}
  ngi_OutputStringC& operator=(const ngi_OutputStringC& other) {
    SetFrom(&other);
    return *this;
  }
  virtual ~ngi_OutputStringC() { delete[] text_; }

  void SetFrom(const ngi_OutputStringC* other) override {
    if (other == nullptr || other == this) return;
    SetText(other->text_);
    flags_ = other->flags_;
  }
  bool HasText() const override { return text_ != nullptr && text_[0] != '\0'; }
  const char* GetText() const override { return text_ != nullptr ? text_ : ""; }
  void SetText(const char* text) override {
    if (text != nullptr && text == text_) return;
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    // The empty text is held as none: GetText answers it without a copy.
    char* copy = nullptr;
    if (length != 0) {
      copy = new char[length + 1];
      std::memcpy(copy, text, length + 1);
    }
    delete[] text_;
    text_ = copy;
  }
  // SetText, and the flags back to 0 unless the text is the one already held.
  void SetTextOnly(const char* text) {
    if (text != nullptr && text == text_) return;
    SetText(text);
    flags_ = 0;
  }
  std::uintptr_t GetFlags() const override { return flags_; }
  void SetFlags(std::uintptr_t flags) override { flags_ = flags; }

 private:
  char* text_ = nullptr;  // null: the empty text
  std::uintptr_t flags_ = 0;
};

// Formats messages by id into output strings. The argument list is the caller's variable
// arguments after the default text, read as the text's printf-style directives declare them.
class ngi_StringManagerI {
 public:
  // The catalogue's text of the id (else the default text) formatted, handed to the receiver's
  // SetFrom when there is one. Returns 0.
  virtual std::int32_t FormatByIdToSink(ngi_OutputStringI* receiver, std::uintptr_t flags,
                                        std::uint32_t id, const char* default_text,
                                        va_list arguments) = 0;
  // Facility or code not 0: the text of id 0xE0000000 | facility << 16 | code. Both 0: the
  // default text itself formatted with the arguments, no catalogue. Constructs *out.
  virtual ngi_OutputStringC* FormatByFacility(ngi_OutputStringC* out, std::uintptr_t flags,
                                              std::uint32_t facility, std::uint32_t code,
                                              const char* default_text, va_list arguments) = 0;
  virtual std::int32_t FormatByFacilityToSink(ngi_OutputStringI* receiver, std::uintptr_t flags,
                                              std::uint32_t facility, std::uint32_t code,
                                              const char* default_text, va_list arguments) = 0;

 protected:
  ~ngi_StringManagerI() = default;
};

// *out := the formatted text of the id; returns out. A null string manager gives an empty text.
// Out is the string manager's receiver itself: its SetFrom takes text and flags together, as a
// copy of a formatted temporary would.
inline ngi_OutputStringC* FormatMessageById(ngi_StringManagerI* manager, ngi_OutputStringC* out,
                                            std::uintptr_t flags, std::uint32_t id,
                                            const char* default_text, ...) {
  if (manager == nullptr) {
    out->SetText(nullptr);
    out->SetFlags(0);
    return out;
  }
  va_list arguments;
  va_start(arguments, default_text);
  manager->FormatByIdToSink(out, flags, id, default_text, arguments);
  va_end(arguments);
  return out;
}

// *out := the formatted text by facility and code (both 0: the default text as a format).
inline ngi_OutputStringC* FormatMessageByFacility(ngi_StringManagerI* manager,
                                                  ngi_OutputStringC* out, std::uintptr_t flags,
                                                  std::uint32_t facility, std::uint32_t code,
                                                  const char* default_text, ...) {
  if (manager == nullptr) {
    out->SetText(nullptr);
    out->SetFlags(flags);
    return out;
  }
  va_list arguments;
  va_start(arguments, default_text);
  manager->FormatByFacility(out, flags, facility, code, default_text, arguments);
  va_end(arguments);
  return out;
}

// The formatted text of the id handed to the receiver; returns 0.
inline std::int32_t FormatMessageToSink(ngi_StringManagerI* manager, ngi_OutputStringI* receiver,
                                        std::uintptr_t flags, std::uint32_t id,
                                        const char* default_text, ...) {
  if (manager == nullptr) return 0;
  va_list arguments;
  va_start(arguments, default_text);
  const std::int32_t result =
      manager->FormatByIdToSink(receiver, flags, id, default_text, arguments);
  va_end(arguments);
  return result;
}

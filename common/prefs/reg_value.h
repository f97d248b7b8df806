// Registry values as component-model objects: the QVTRegValueI interface, RegValueC (the reading
// and writing shared by every kind of value) and StringRegValueC (a text held as REG_SZ,
// REG_EXPAND_SZ or REG_MULTI_SZ data), and the comma-list form in which REG_MULTI_SZ data is
// shown as one text.
//
// Value objects are made with new (reference count 1) and end with their last Release. Each
// reference, the first one included, counts once in the process-wide count of live
// component-model objects (common/foundation/object_count.h). One thread uses an object at a time;
// only the reference count is changed with locked operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/foundation/com_object.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/reg_status.h"
#include "platform/com.h"
#include "platform/registry.h"

// {9C6BC631-EFF3-11D3-9A00-004005E12D13}
inline constexpr plat::IID IID_QVTRegValueI = {
    0x9C6BC631, 0xEFF3, 0x11D3, {0x9A, 0x00, 0x00, 0x40, 0x05, 0xE1, 0x2D, 0x13}};

// A value that a RegKeyC reads and writes. SetValue and GetValue return 0 on success, else the
// message id of the failure (set 0x0A6, reg_status.h).
class QVTRegValueI : public plat::IUnknown {
 public:
  // Writes the object's data as the value of the name (null: the key's unnamed value).
  virtual std::uint32_t SetValue(plat::HKEY key, const plat::WCHAR* name) = 0;
  // Reads the value of the name into the object.
  virtual std::uint32_t GetValue(plat::HKEY key, const plat::WCHAR* name) = 0;
  // A new BSTR of the object's text, which the caller frees.
  virtual plat::HRESULT GetString(plat::BSTR* text) = 0;
  // Sets the object's text (null: empty).
  virtual plat::HRESULT SetString(const plat::WCHAR* text) = 0;

 protected:
  virtual ~QVTRegValueI() = default;
};

// The reference count and the registry access that every value object shares.
class RegValueC : public ComObjectT<ComOptionsT<true, plat::E_POINTER>,
                                    ComIfT<QVTRegValueI, IID_QVTRegValueI>> {
 public:
  RegValueC(const RegValueC&) = delete;
  RegValueC& operator=(const RegValueC&) = delete;

  // The object for IUnknown and IID_QVTRegValueI (with one more reference), else E_NOINTERFACE;
  // E_POINTER for a null output. Each AddRef raises the process-wide object count before the
  // object's own count; each Release lowers it, then the object's count, and deletes the object
  // at 0.

  // Reads the value of the name (system code page) when its stored type is the expected one.
  // *data is the buffer (null: a new one is made), *length its size in bytes on entry; a buffer
  // smaller than the value is replaced. On success *length is the number of bytes read.
  // Failures: kRegReadValueFailed (also for a buffer without a length; with the system's text
  // when a registry call failed) and kRegValueTypeMismatch.
  virtual RegStatusC ReadRegistry(plat::HKEY key, const StringC& name, plat::DWORD expected_type,
                                  std::unique_ptr<std::uint8_t[]>* data, std::uint32_t* length);
  // Writes the bytes as the value of the name with the type; kRegWriteValueFailed with the
  // system's text on failure.
  virtual RegStatusC WriteRegistry(plat::HKEY key, const StringC& name, plat::DWORD type,
                                   const std::uint8_t* data, std::uint32_t length);
  // The kind word of the value (see StringRegValueC).
  virtual int* KindWord() = 0;
  // The registry type the object reads and writes.
  virtual plat::DWORD GetRegistryType() = 0;

  // The object's own reference count.
  std::int32_t ReferenceCount() const { return RefCount(); }

 protected:
  // Reference count 1, counted in the process-wide object count.
  RegValueC();
  ~RegValueC() override;
};

// The kinds of StringRegValueC.
inline constexpr int kRegStringKindSz = 0;
inline constexpr int kRegStringKindMultiSz = 1;
inline constexpr int kRegStringKindExpandSz = 2;

// A text kept as registry data: kind kRegStringKindMultiSz as REG_MULTI_SZ (the text is the
// comma list of EncodeMultiString), kRegStringKindExpandSz as REG_EXPAND_SZ, any other as
// REG_SZ; the data is the text's bytes in the system code page.
class StringRegValueC : public RegValueC {
 public:
  explicit StringRegValueC(int kind = kRegStringKindSz);

  // Writes the data of the last SetString; an object never set writes empty data.
  std::uint32_t SetValue(plat::HKEY key, const plat::WCHAR* name) override;
  // Reads the value (of the object's type) and makes it the text. REG_SZ and REG_EXPAND_SZ data
  // ends at its first NUL or at its stored size, whichever comes first.
  std::uint32_t GetValue(plat::HKEY key, const plat::WCHAR* name) override;
  // E_POINTER for a null output; E_OUTOFMEMORY when no BSTR can be made.
  plat::HRESULT GetString(plat::BSTR* text) override;
  plat::HRESULT SetString(const plat::WCHAR* text) override;
  // SetString through a BSTR of the text.
  plat::HRESULT SetString(const StringC& text);

  int* KindWord() override { return &kind_; }
  // REG_MULTI_SZ for kind 1, REG_EXPAND_SZ for kind 2, else REG_SZ.
  plat::DWORD GetRegistryType() override;

  const StringC& Text() const { return text_; }
  // The data as it is written (or was read), and its size in bytes.
  const std::uint8_t* Data() const { return data_.get(); }
  std::uint32_t DataLength() const { return data_length_; }

 protected:
  ~StringRegValueC() override;

 private:
  StringC text_;
  int kind_;
  std::unique_ptr<std::uint8_t[]> data_;
  std::uint32_t data_length_ = 0;
};

// The name of a registry type: "SZ", "EXPAND_SZ", "BINARY", "DWORD", "MULTI_SZ", else "".
const char* GetRegistryTypeName(plat::DWORD type);

// REG_MULTI_SZ data (system code page) as one text: the strings joined by ",", each "," and "\"
// inside a string escaped by "\". The list's terminators (up to two NUL bytes at the end) are not
// part of it. So a NUL b NUL NUL gives a,b and x,y NUL NUL gives x\,y.
StringC EncodeMultiString(const std::uint8_t* data, std::uint32_t length);
// The reverse: the text's system-code-page bytes with "," becoming NUL and "\" taking the next
// byte literally (a "\" at the end is dropped), followed by two NUL bytes.
std::vector<std::uint8_t> DecodeMultiString(const StringC& text);

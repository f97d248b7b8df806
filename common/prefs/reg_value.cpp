/*
 * Implements the registry value objects. RegValueC::ReadRegistry and WriteRegistry make the ANSI
 * registry calls and turn failures into RegStatusC records of set 0x0A6. StringRegValueC keeps a
 * text and its registry bytes side by side: SetString builds data_ from the text, SetValue writes
 * data_ unchanged, and GetValue reads into data_ and rebuilds the text from it. EncodeMultiString
 * and DecodeMultiString convert between REG_MULTI_SZ bytes and the escaped comma list used as the
 * text. Reads are traced on the Get channel and writes on the Set channel.
 */
#include "common/prefs/reg_value.h"

#include <algorithm>
#include <cstring>

#include "common/kitcore_api/tracer.h"
#include "common/prefs/reg_trace.h"
#include "common/runtime/com_string.h"

namespace {

TraceChannelC g_get_channel("Configuring/Registry/Get");
TraceChannelC g_set_channel("Configuring/Registry/Set");

}  // namespace

// ---- RegValueC ----------------------------------------------------------------------------------

RegValueC::RegValueC() { AddRef(); }

RegValueC::~RegValueC() = default;

RegStatusC RegValueC::ReadRegistry(plat::HKEY key, const StringC& name, plat::DWORD expected_type,
                                   std::unique_ptr<std::uint8_t[]>* data, std::uint32_t* length) {
  // A null data pointer, or an existing buffer with no length giving its size, is refused before
  // any registry call, so the status carries no detail.
  if (data == nullptr || (*data != nullptr && length == nullptr)) {
    g_get_channel.Write(
        "RegValueC::ReadRegistry() called with invalid params. Buffer passed in, but not its size",
        NoArgs);
    return MakeRegStatus(kRegReadValueFailed);
  }
  const Sys8StringBufC name_text(name);
  plat::DWORD type = 0;
  plat::DWORD size = 0;
  // The first query passes no buffer and only learns the stored type and the size in bytes.
  plat::LONG rc = plat::RegQueryValueExA(key, name_text.Text(), nullptr, &type, nullptr, &size);
  // A failed query carries a Windows error, so the status gets the system text of that error as
  // its detail.
  if (rc != 0) return MakeRegStatus(kRegReadValueFailed, rc);
  // A type mismatch has no Windows error behind it, so its status carries no detail.
  if (type != expected_type) return MakeRegStatus(kRegValueTypeMismatch);

  // An empty value still gets a buffer of one byte, so that its text reads as empty.
  size = std::max<plat::DWORD>(size, 1);
  // capacity is how much the second query may fill: the new buffer's size, or the caller's larger
  // *length when their buffer is reused.
  plat::DWORD capacity = size;
  // Example: a 4-byte value with a buffer of length 2 gets a new 4-byte buffer, while a buffer of
  // length 16 is kept and capacity becomes 16.
  if (*data == nullptr || *length < size) {
    *data = std::make_unique<std::uint8_t[]>(size);
  } else {
    capacity = *length;
  }
  (*data)[0] = 0;

  // read goes in as the capacity and comes back as the number of bytes actually stored, which is
  // what *length receives.
  plat::DWORD read = capacity;
  rc = plat::RegQueryValueExA(key, name_text.Text(), nullptr, &type, data->get(), &read);
  if (rc != 0) return MakeRegStatus(kRegReadValueFailed, rc);
  // The value may have been replaced between the two calls.
  if (type != expected_type) return MakeRegStatus(kRegValueTypeMismatch);
  // length may be null only when *data was null on entry, and in that case the byte count is not
  // passed back.
  if (length != nullptr) *length = read;
  if (g_get_channel.IsEnabled()) {
    ArgListC arguments;
    arguments.AddTextArg(GetRegistryTypeName(type)).AddStringArg(name);
    reg_trace::AddPointerArg(arguments, data->get());
    g_get_channel.Write(
        "RegValueC::ReadRegistry(): succeeded: Type = %s, Name = %s, Data stored @ %p", arguments);
  }
  return RegStatusC();
}

RegStatusC RegValueC::WriteRegistry(plat::HKEY key, const StringC& name, plat::DWORD type,
                                    const std::uint8_t* data, std::uint32_t length) {
  const Sys8StringBufC name_text(name);
  const plat::LONG rc = plat::RegSetValueExA(key, name_text.Text(), 0, type, data, length);
  if (rc != 0) return MakeRegStatus(kRegWriteValueFailed, rc);
  g_set_channel.Write("RegValueC::WriteRegistry", NoArgs);
  return RegStatusC();
}

// ---- StringRegValueC ----------------------------------------------------------------------------

StringRegValueC::StringRegValueC(int kind) : kind_(kind) {}

StringRegValueC::~StringRegValueC() = default;

// Kinds other than 1 and 2, negative ones included, fall through to REG_SZ.
plat::DWORD StringRegValueC::GetRegistryType() {
  switch (kind_) {
    case kRegStringKindMultiSz:
      return plat::REG_MULTI_SZ;
    case kRegStringKindExpandSz:
      return plat::REG_EXPAND_SZ;
    default:
      return plat::REG_SZ;
  }
}

std::uint32_t StringRegValueC::SetValue(plat::HKEY key, const plat::WCHAR* name) {
  const StringC value_name = StringC::FromWideText(name);
  if (g_set_channel.IsEnabled()) {
    ArgListC arguments;
    reg_trace::AddPointerArg(arguments, key).AddStringArg(value_name);
    g_set_channel.Write("StringRegValueC::SetValue(%p, %s)", arguments);
  }
  // data_ and data_length_ are whatever the last SetString built. Before any SetString they are
  // null and 0, so a value with no bytes is written.
  const RegStatusC status =
      WriteRegistry(key, value_name, GetRegistryType(), data_.get(), data_length_);
  // A failed write returns only its message id; the detail text of the status is dropped here.
  return status.Succeeded() ? 0 : status.Id();
}

std::uint32_t StringRegValueC::GetValue(plat::HKEY key, const plat::WCHAR* name) {
  const StringC value_name = StringC::FromWideText(name);
  // data_ is both the buffer offered for reuse and the destination; data_length_ carries its size
  // in and the byte count back out.
  const RegStatusC status = ReadRegistry(key, value_name, GetRegistryType(), &data_, &data_length_);
  if (status.Failed()) return status.Id();
  if (kind_ == kRegStringKindMultiSz) {
    // The multi-string bytes become the escaped comma list, with their trailing terminators
    // dropped.
    text_ = EncodeMultiString(data_.get(), data_length_);
  } else {
    // Data stored without a terminator ends at its size.
    const auto* begin = data_.get();
    // Example: the bytes a b NUL c d stop at index 2 and give ab, while abc with no NUL gives abc.
    const auto* end = std::find(begin, begin + data_length_, std::uint8_t{0});
    text_ = StringC::FromBytes(begin, static_cast<std::uint32_t>(end - begin), kEncSystem8);
  }
  if (g_get_channel.IsEnabled()) {
    ArgListC arguments;
    reg_trace::AddPointerArg(arguments, key).AddStringArg(value_name).AddStringArg(text_);
    g_get_channel.Write("StringRegValueC::GetValue(%p, %s): got %S", arguments);
  }
  return 0;
}

plat::HRESULT StringRegValueC::GetString(plat::BSTR* text) {
  if (text == nullptr) return plat::E_POINTER;
  // The buffer's length is in bytes, and SysAllocStringLen takes WCHAR units, so it is divided by
  // the unit size.
  const WideStringBufC wide(text_);
  *text = plat::SysAllocStringLen(wide.Text(), wide.Length() / sizeof(plat::WCHAR));
  return *text != nullptr ? plat::S_OK : plat::E_OUTOFMEMORY;
}

plat::HRESULT StringRegValueC::SetString(const plat::WCHAR* text) {
  text_ = StringC::FromWideText(text);
  // The old data is dropped first, so that data_ is rebuilt from the new text on every call.
  data_.reset();
  data_length_ = 0;
  if (kind_ == kRegStringKindMultiSz) {
    const std::vector<std::uint8_t> data = DecodeMultiString(text_);
    data_length_ = static_cast<std::uint32_t>(data.size());
    data_ = std::make_unique<std::uint8_t[]>(data_length_);
    std::memcpy(data_.get(), data.data(), data_length_);
  } else {
    const Sys8StringBufC bytes(text_);
    // The data is one byte more than the converted text, and make_unique value-initialises the
    // array, so that byte is the terminator; an empty text gives one byte of data.
    data_length_ = bytes.Length() + 1;
    data_ = std::make_unique<std::uint8_t[]>(data_length_);
    std::memcpy(data_.get(), bytes.Text(), bytes.Length());  // the last byte stays NUL
  }
  return plat::S_OK;
}

plat::HRESULT StringRegValueC::SetString(const StringC& text) {
  // Going through a BSTR lets both overloads share one conversion and one way of building the
  // data.
  const BSTRHolderC bstr(text, false);
  return SetString(bstr.Get());
}

// ---- Types and the comma list -------------------------------------------------------------------

const char* GetRegistryTypeName(plat::DWORD type) {
  switch (type) {
    case plat::REG_SZ:
      return "SZ";
    case plat::REG_EXPAND_SZ:
      return "EXPAND_SZ";
    case plat::REG_BINARY:
      return "BINARY";
    case plat::REG_DWORD:
      return "DWORD";
    case plat::REG_MULTI_SZ:
      return "MULTI_SZ";
    default:
      return "";
  }
}

StringC EncodeMultiString(const std::uint8_t* data, std::uint32_t length) {
  if (data == nullptr) return StringC();
  // Only terminators that are there are dropped: data stored without them keeps its last string.
  for (int dropped = 0; dropped < 2 && length > 0 && data[length - 1] == 0; ++dropped) --length;
  // Example: a NUL b NUL NUL has length 5; dropping two trailing NULs leaves a NUL b, which joins
  // to a,b. An inner empty string, as in a NUL NUL b NUL NUL, gives a,,b.
  std::string text;
  // A quarter extra is reserved for escape backslashes; the string still grows past that if
  // needed.
  text.reserve(length + length / 4);
  for (std::uint32_t i = 0; i < length; ++i) {
    const char byte = static_cast<char>(data[i]);
    if (byte == '\0') {
      text.push_back(',');
    } else {
      // Commas and backslashes inside a string are escaped so that DecodeMultiString can tell them
      // apart from separators.
      if (byte == ',' || byte == '\\') text.push_back('\\');
      text.push_back(byte);
    }
  }
  return StringC::FromBytes(text.data(), static_cast<std::uint32_t>(text.size()), kEncSystem8);
}

std::vector<std::uint8_t> DecodeMultiString(const StringC& text) {
  const Sys8StringBufC bytes(text);
  std::vector<std::uint8_t> data;
  data.reserve(bytes.Length() + 2);
  const char* in = bytes.Text();
  for (std::uint32_t i = 0; i < bytes.Length(); ++i) {
    if (in[i] == '\\') {
      // The increment moves i onto the escaped byte, which is copied literally even when it is a
      // comma or backslash. Example: x\,y gives x , y followed by the NULs.
      if (++i == bytes.Length()) break;  // a "\" at the very end is dropped
      data.push_back(static_cast<std::uint8_t>(in[i]));
    } else if (in[i] == ',') {
      data.push_back(0);
    } else {
      data.push_back(static_cast<std::uint8_t>(in[i]));
    }
  }
  // One NUL ends the last string and the second ends the list, so even an empty text becomes two
  // NUL bytes.
  data.push_back(0);
  data.push_back(0);
  return data;
}

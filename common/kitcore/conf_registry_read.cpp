// The typed reads of the registry object: a value's bytes turned into text, a text array or a
// number.
#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "common/foundation/utf.h"
#include "common/kitcore/conf_registry_impl.h"

namespace {

using plat::HKEY;

bool IsStringType(std::uint32_t type) {
  return type == plat::REG_SZ || type == plat::REG_EXPAND_SZ || type == plat::REG_MULTI_SZ;
}

std::uint32_t LittleEndianWord(const std::uint8_t* bytes, std::uint32_t size) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(size, 4); ++i) {
    value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  }
  return value;
}

// The UTF-16 text of a string-type value up to its first zero unit. The zero placed at the even
// byte offset at or below the size ends a value that has none of its own.
StringC FirstWideString(char16_t* units, std::uint32_t size) {
  units[size / 2] = 0;
  return StringC::FromWideText(units);
}

// The radix in which a text value is read as a number: the parser's automatic choice for a
// "0x" or "0b" prefix and for text without a leading 0, decimal when a 0 is followed by another
// digit. Numbers in text are written in decimal, where a leading 0 is padding: taken as an octal
// prefix it would read "010" as 8 and "019" as 1.
int NumberTextRadix(const StringC& text) {
  const auto is_space = [](std::uint32_t c) {
    return c == 9 || c == 10 || c == 13 || c == 32 || c == 0xA0;
  };
  const std::int32_t length = text.Length();
  std::int32_t i = 0;
  while (i < length && is_space(text.CharAt(i))) ++i;
  if (i < length && (text.CharAt(i) == '+' || text.CharAt(i) == '-')) {
    ++i;
    while (i < length && is_space(text.CharAt(i))) ++i;
  }
  const bool padded =
      i + 1 < length && text.CharAt(i) == '0' && UnicodeDigitValue(text.CharAt(i + 1)) >= 0;
  return padded ? 10 : 0;
}

}  // namespace

std::uint64_t ConfRegistryC::ReadBufferBytes(std::uint32_t value_size) {
  return ((static_cast<std::uint64_t>(value_size) + 3) | 1) + 1;
}

std::uint32_t ConfRegistryC::ReadRaw(HKEY root, const StringC& path, const StringC& value_name,
                                     std::unique_ptr<char16_t[]>* buffer, std::uint32_t* size,
                                     std::uint32_t* type) {
  // The key is opened and the name converted once; most values fit the first buffer, so one
  // query reads them, and a larger one takes a second query on the same key.
  HKEY key = nullptr;
  const std::uint32_t opened = OpenMapped(root, path, plat::KEY_READ, true, false, &key);
  if (opened != 0) return opened;
  WideStringBufC name(value_name);
  constexpr std::uint64_t kFirstBytes = 512;
  std::uint64_t capacity = 0;  // bytes of *buffer
  std::uint64_t wanted = kFirstBytes;
  std::uint32_t status = 0;
  for (;;) {
    if (capacity < wanted) {
      const std::uint64_t units = (wanted + 1) / 2;
      buffer->reset(new (std::nothrow) char16_t[units]);
      if (!*buffer) {
        status = kConfRegOutOfMemory;
        break;
      }
      capacity = units * 2;
    }
    // The room offered leaves the padding ReadBufferBytes adds after any value that fits it
    // (ReadBufferBytes(size) <= size + 5 <= capacity).
    plat::DWORD value_size = static_cast<plat::DWORD>(
        std::min<std::uint64_t>(capacity - 5, std::numeric_limits<plat::DWORD>::max()));
    plat::DWORD value_type = 0;
    status = ConfRegistryStatus(
        plat::RegQueryValueExW(key, name.Text(), nullptr, &value_type,
                               reinterpret_cast<std::uint8_t*>(buffer->get()), &value_size));
    // The value is larger (or grew since its size was given): room for the size it has now.
    if (status == kConfRegMoreData) {
      wanted = static_cast<std::uint64_t>(value_size) + 6;
      continue;
    }
    if (status == 0) {
      *size = value_size;
      *type = value_type;
    }
    break;
  }
  plat::RegCloseKey(key);
  return status;
}

std::uint32_t ConfRegistryC::ReadString(HKEY root, const StringC& path, const StringC& value_name,
                                        StringC* text) {
  if (!text) return kConfRegInvalidParameter;
  std::unique_ptr<char16_t[]> buffer;
  std::uint32_t size = 0;
  std::uint32_t type = 0;
  const std::uint32_t status = ReadRaw(root, path, value_name, &buffer, &size, &type);
  if (status != 0) return status;
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.get());
  if (IsStringType(type)) {
    *text = FirstWideString(buffer.get(), size);
  } else if (type == plat::REG_DWORD) {
    // Signed, as the number is formatted with "%ld" of a 32-bit long.
    const std::string number =
        size < 4 ? "0" : std::to_string(static_cast<std::int32_t>(LittleEndianWord(bytes, 4)));
    *text = StringC::FromText(number.c_str(), kEncAscii);
  } else {
    bytes[size] = 0;
    *text = StringC::FromText(reinterpret_cast<const char*>(bytes), kEncSystem8);
  }
  return 0;
}

std::uint32_t ConfRegistryC::ReadStringArray(HKEY root, const StringC& path,
                                             const StringC& value_name,
                                             std::unique_ptr<StringArrayC>* array) {
  if (!array) return kConfRegInvalidParameter;
  std::unique_ptr<char16_t[]> buffer;
  std::uint32_t size = 0;
  std::uint32_t type = 0;
  const std::uint32_t status = ReadRaw(root, path, value_name, &buffer, &size, &type);
  if (status != 0) return status;
  auto result = std::make_unique<StringArrayC>();
  if (IsStringType(type)) {
    char16_t* units = buffer.get();
    // Two zeros end the list even when the value itself does not.
    units[size / 2] = 0;
    units[size / 2 + 1] = 0;
    for (std::uint32_t start = 0; units[start] != 0;) {
      std::uint32_t end = start;
      while (units[end] != 0) ++end;
      result->Add(StringC::FromBytes(units + start, (end - start) * 2, kEncWchar));
      start = end + 1;
    }
  } else {
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.get());
    bytes[size] = 0;
    bytes[size + 1] = 0;
    for (std::uint32_t start = 0; bytes[start] != 0;) {
      std::uint32_t end = start;
      while (bytes[end] != 0) ++end;
      result->Add(StringC::FromBytes(bytes + start, end - start, kEncSystem8));
      start = end + 1;
    }
  }
  *array = std::move(result);
  return 0;
}

std::uint32_t ConfRegistryC::ReadDWord(HKEY root, const StringC& path, const StringC& value_name,
                                       std::int32_t* value) {
  if (!value) return kConfRegInvalidParameter;
  std::unique_ptr<char16_t[]> buffer;
  std::uint32_t size = 0;
  std::uint32_t type = 0;
  const std::uint32_t status = ReadRaw(root, path, value_name, &buffer, &size, &type);
  if (status != 0) return status;
  if (type == plat::REG_SZ) {
    const StringC text = FirstWideString(buffer.get(), size);
    *value = text.ToInt32(nullptr, NumberTextRadix(text));
  } else {
    *value = static_cast<std::int32_t>(
        LittleEndianWord(reinterpret_cast<const std::uint8_t*>(buffer.get()), size));
  }
  return 0;
}

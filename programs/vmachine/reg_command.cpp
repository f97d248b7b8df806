/*
 * Gives the command line a way to read and change the registry store: RunRegCommand splits off the
 * root and path of the key, then chooses List, Query, Set or Delete by the command word and the
 * count of further arguments. Each of these opens the key with only the access it needs and lets a
 * KeyHolder close it on every return path. Arguments arrive as UTF-8 and go to the registry as
 * UTF-16 through FromUtf8; names and strings read back leave through Escaped, which also turns
 * them back into UTF-8. Value data is carried as raw bytes both ways: EncodeData builds the stored
 * form from the text arguments, while Strings and DataText turn stored bytes into text. A registry
 * error becomes exit code 1 with its Win32 code on err; a bad argument becomes exit code 2 with
 * the usage text or a message.
 */
#include "programs/vmachine/reg_command.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

namespace vmachine {
namespace {

using plat::DWORD;
using plat::HKEY;
using plat::LONG;

// The exit codes of RunRegCommand, as its header describes them.
constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

constexpr char kUsageText[] =
    "usage: vmachine reg list KEY\n"
    "       vmachine reg query KEY [NAME]\n"
    "       vmachine reg set KEY NAME TYPE [DATA...]\n"
    "       vmachine reg delete KEY [NAME]\n"
    "KEY is HKLM, HKCU, HKU, HKCR or HKCC (or HKEY_...), \"\\\" and a path. delete without NAME\n"
    "deletes the key with all below it, at once or not at all; a root is never deleted. In what\n"
    "list and query print, a control character (U+0000-U+001F, U+007F-U+009F) and the line and\n"
    "paragraph separators U+2028 and U+2029 appear as \\u and four hexadecimal digits (a tab as\n"
    "\\u0009), so that a name or a text never starts a line or a field of its own.\n";

// The first call, with no buffer, returns the number of UTF-16 units needed; the second fills a
// string of exactly that size. A count of zero or less, meaning the conversion failed, gives an
// empty string.
std::u16string FromUtf8(const std::string& text) {
  if (text.empty()) return std::u16string();
  const int length = static_cast<int>(text.size());
  int units = plat::MultiByteToWideChar(plat::CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(units > 0 ? units : 0), u'\0');
  if (units > 0)
    plat::MultiByteToWideChar(plat::CP_UTF8, 0, text.data(), length, wide.data(), units);
  return wide;
}

// Works like FromUtf8 in the other direction: first the byte count is measured, then the bytes are
// written; a failed conversion gives an empty string.
std::string ToUtf8(std::u16string_view text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  int bytes = plat::WideCharToMultiByte(plat::CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr,
                                        nullptr);
  std::string narrow(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) {
    plat::WideCharToMultiByte(plat::CP_UTF8, 0, text.data(), length, narrow.data(), bytes, nullptr,
                              nullptr);
  }
  return narrow;
}

// Folds only ASCII letters, without any locale, so root and type names compare without regard to
// case: "hklm" becomes "HKLM", and "é" stays unchanged.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The root handle, plus the path below it in UTF-16; the path is empty when the text names only a
// root.
struct KeyName {
  HKEY root = nullptr;
  std::u16string path;
};

std::optional<KeyName> ParseKeyName(const std::string& text) {
  static const struct {
    const char* short_name;
    const char* long_name;
    HKEY root;
  } kRoots[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", plat::HKEY_LOCAL_MACHINE},
      {"HKCU", "HKEY_CURRENT_USER", plat::HKEY_CURRENT_USER},
      {"HKU", "HKEY_USERS", plat::HKEY_USERS},
      {"HKCR", "HKEY_CLASSES_ROOT", plat::HKEY_CLASSES_ROOT},
      {"HKCC", "HKEY_CURRENT_CONFIG", plat::HKEY_CURRENT_CONFIG},
  };
  // The root is everything before the first backslash; with no backslash, substr(0, npos) takes
  // the whole text. For example, "hkcu\Software\Tool" gives HKCU and the path "Software\Tool";
  // "HKLM\" gives an empty path, and "hklm\\" gives the path "\".
  const std::size_t slash = text.find('\\');
  const std::string root = Upper(text.substr(0, slash));
  for (const auto& entry : kRoots) {
    if (root == entry.short_name || root == entry.long_name) {
      KeyName name;
      name.root = entry.root;
      if (slash != std::string::npos) name.path = FromUtf8(text.substr(slash + 1));
      return name;
    }
  }
  // An unknown root makes RunRegCommand answer with a usage error.
  return std::nullopt;
}

// Any type outside these cases prints as REG_UNKNOWN.
const char* TypeName(DWORD type) {
  switch (type) {
    case plat::REG_NONE:
      return "REG_NONE";
    case plat::REG_SZ:
      return "REG_SZ";
    case plat::REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case plat::REG_BINARY:
      return "REG_BINARY";
    case plat::REG_DWORD:
      return "REG_DWORD";
    case plat::REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case plat::REG_LINK:
      return "REG_LINK";
    case plat::REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case plat::REG_QWORD:
      return "REG_QWORD";
    default:
      return "REG_UNKNOWN";
  }
}

// Matches without regard to case and with or without a "REG_" prefix, so "multi_sz",
// "REG_MULTI_SZ" and "Multi_Sz" all give REG_MULTI_SZ. Types missing from the table, such as
// REG_NONE or REG_LINK, give nothing, so set cannot write them.
std::optional<DWORD> ParseTypeName(std::string text) {
  text = Upper(text);
  if (text.rfind("REG_", 0) == 0) text = text.substr(4);
  static const struct {
    const char* name;
    DWORD type;
  } kTypes[] = {{"SZ", plat::REG_SZ},
                {"EXPAND_SZ", plat::REG_EXPAND_SZ},
                {"MULTI_SZ", plat::REG_MULTI_SZ},
                {"DWORD", plat::REG_DWORD},
                {"QWORD", plat::REG_QWORD},
                {"BINARY", plat::REG_BINARY}};
  for (const auto& entry : kTypes) {
    if (text == entry.name) return entry.type;
  }
  return std::nullopt;
}

// The strings of string data: up to the first NUL, or all of them for REG_MULTI_SZ.
std::vector<std::string> Strings(DWORD type, const std::vector<std::uint8_t>& data) {
  // The bytes are read as UTF-16 units, and an odd trailing byte is dropped; memcpy avoids reading
  // a byte buffer through a char16_t pointer.
  std::u16string text(data.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
  std::vector<std::string> strings;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u'\0', start);
    if (end == std::u16string::npos) end = text.size();
    if (type == plat::REG_MULTI_SZ && end == start && !strings.empty()) break;
    strings.push_back(Escaped(std::u16string_view(text).substr(start, end - start)));
    if (type != plat::REG_MULTI_SZ || end == text.size()) break;
    start = end + 1;
  }
  // A MULTI_SZ that holds nothing but NULs gives one empty string, which is cleared so that the
  // value shows no strings at all.
  if (type == plat::REG_MULTI_SZ && strings.size() == 1 && strings[0].empty()) strings.clear();
  return strings;
}

// Two lowercase digits per byte, with no separators: the bytes 00, ff and 10 give "00ff10".
std::string Hex(const std::vector<std::uint8_t>& data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : data) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// The data as one line of text (strings of a REG_MULTI_SZ joined by "\0").
std::string DataText(DWORD type, const std::vector<std::uint8_t>& data) {
  // The strings are joined with the two characters backslash and zero; "a" and "bé" give "a\0bé".
  if (type == plat::REG_SZ || type == plat::REG_EXPAND_SZ || type == plat::REG_MULTI_SZ) {
    std::string joined;
    for (const std::string& text : Strings(type, data)) {
      if (!joined.empty()) joined += "\\0";
      joined += text;
    }
    return joined;
  }
  // A number is printed only when the size is exact; a DWORD of any other size falls through to
  // hexadecimal. The bytes go into a zeroed 64-bit value, so the DWORD bytes 2a 00 00 00 print as
  // 42.
  if ((type == plat::REG_DWORD && data.size() == 4) ||
      (type == plat::REG_QWORD && data.size() == 8)) {
    std::uint64_t number = 0;
    std::memcpy(&number, data.data(), data.size());
    return std::to_string(number);
  }
  return Hex(data);
}

// Writes "vmachine reg: <what>: error <code>" and gives exit code 1, for example
// "hkcu\Software\Tool absent: error 2".
int Refused(std::ostream& err, const std::string& what, LONG rc) {
  err << "vmachine reg: " << what << ": error " << rc << "\n";
  return kRefused;
}

// Closes the key when the holder goes out of scope, so each early Refused return still releases
// the handle; an unopened key stays null and is not closed.
struct KeyHolder {
  HKEY key = nullptr;
  ~KeyHolder() {
    if (key) plat::RegCloseKey(key);
  }
};

// The first query reports the size, and the second reads into a buffer of that size. If the value
// grew in between, ERROR_MORE_DATA starts both steps again. The final resize trims the buffer to
// what was actually read, in case the value shrank.
LONG ReadValue(HKEY key, const std::u16string& name, DWORD* type, std::vector<std::uint8_t>* data) {
  for (;;) {
    DWORD size = 0;
    LONG rc = plat::RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, &size);
    if (rc != 0) return rc;
    data->resize(size);
    rc = plat::RegQueryValueExW(key, name.c_str(), nullptr, type, data->data(), &size);
    if (rc == static_cast<LONG>(plat::ERROR_MORE_DATA)) continue;  // grew in between
    data->resize(size);
    return rc;
  }
}

// Lists sub-keys first and then values, each enumerated by index until ERROR_NO_MORE_ITEMS. Any
// other error ends the command with exit code 1, and the lines already written stay on out.
int List(const KeyName& name, const std::string& text, std::ostream& out, std::ostream& err) {
  KeyHolder key;
  LONG rc = plat::RegOpenKeyExW(name.root, name.path.c_str(), 0, plat::KEY_READ, &key.key);
  if (rc != 0) return Refused(err, text, rc);
  for (DWORD index = 0;; ++index) {
    // Room for the longest key name plus its NUL; length goes in as the capacity and comes back as
    // the name's length, without the NUL.
    char16_t sub_key[plat::kMaxKeyNameLength + 1];
    DWORD length = plat::kMaxKeyNameLength + 1;
    rc = plat::RegEnumKeyExW(key.key, index, sub_key, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == static_cast<LONG>(plat::ERROR_NO_MORE_ITEMS)) break;
    if (rc != 0) return Refused(err, text, rc);
    // The trailing backslash sets sub-key lines apart from value lines, which hold tabs.
    out << Escaped(std::u16string_view(sub_key, length)) << "\\\n";
  }
  // One buffer serves every value, and length is reset to its full size on each pass because the
  // call overwrites it.
  std::vector<char16_t> value_name(plat::kMaxValueNameLength + 1);
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(value_name.size());
    rc = plat::RegEnumValueW(key.key, index, value_name.data(), &length, nullptr, nullptr, nullptr,
                             nullptr);
    if (rc == static_cast<LONG>(plat::ERROR_NO_MORE_ITEMS)) break;
    if (rc != 0) return Refused(err, text, rc);
    const std::u16string value(value_name.data(), length);
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    // The data is read by name in a separate call, so a value of any size is read in full.
    rc = ReadValue(key.key, value, &type, &data);
    if (rc != 0) return Refused(err, text, rc);
    // The empty name is the key's unnamed value, printed as "(Default)".
    out << (value.empty() ? std::string("(Default)") : Escaped(value)) << "\t" << TypeName(type)
        << "\t" << DataText(type, data) << "\n";
  }
  return kOk;
}

// An empty value name queries the unnamed value, and only KEY_QUERY_VALUE is requested. MULTI_SZ
// prints one line per string; every other type prints the single line that DataText gives.
int Query(const KeyName& name, const std::string& text, const std::string& value, std::ostream& out,
          std::ostream& err) {
  KeyHolder key;
  LONG rc = plat::RegOpenKeyExW(name.root, name.path.c_str(), 0, plat::KEY_QUERY_VALUE, &key.key);
  if (rc != 0) return Refused(err, text, rc);
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  rc = ReadValue(key.key, FromUtf8(value), &type, &data);
  if (rc != 0) return Refused(err, text + " " + value, rc);
  if (type == plat::REG_MULTI_SZ) {
    for (const std::string& line : Strings(type, data)) out << line << "\n";
  } else {
    out << DataText(type, data) << "\n";
  }
  return kOk;
}

// Accepts decimal, or hexadecimal after "0x" or "0X", with nothing else allowed; "0x" alone is not
// hexadecimal, so its "x" is refused. The test before each step rejects overflow ahead of the
// multiplication: for "4294967296" with limit 0xFFFFFFFF, the last digit 6 meets value 429496729,
// which is greater than (4294967295 - 6) / 10 = 429496728, so the number is refused.
std::optional<std::uint64_t> ParseNumber(const std::string& text, std::uint64_t limit) {
  if (text.empty()) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::uint64_t value = 0;
  for (std::size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    const unsigned base = hex ? 16 : 10;
    if (value > (limit - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// All parts are joined, with spaces and tabs skipped, so "00 ff" and "10" give the bytes 00 ff 10.
// Any other character, or an odd count of digits such as "abc", is refused; no parts give empty
// data.
std::optional<std::vector<std::uint8_t>> ParseHex(const std::vector<std::string>& parts) {
  std::string digits;
  for (const std::string& part : parts) {
    for (char c : part) {
      if (c == ' ' || c == '\t') continue;
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return std::nullopt;
      digits += c;
    }
  }
  if (digits.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Appends the UTF-16 units together with their terminating NUL (size + 1 units), copied as they
// lie in memory.
void AppendUtf16(std::vector<std::uint8_t>* data, const std::string& text) {
  const std::u16string wide = FromUtf8(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(wide.c_str());
  data->insert(data->end(), bytes, bytes + (wide.size() + 1) * 2);
}

// The stored form of the DATA arguments, or nothing when they do not fit the type.
std::optional<std::vector<std::uint8_t>> EncodeData(DWORD type,
                                                    const std::vector<std::string>& parts) {
  std::vector<std::uint8_t> data;
  switch (type) {
    case plat::REG_SZ:
    case plat::REG_EXPAND_SZ: {
      std::string joined;
      // Several DATA parts are joined with single spaces ("hello" and "world" give "hello world");
      // no DATA stores only the NUL.
      for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? " " : "") + parts[i];
      AppendUtf16(&data, joined);
      return data;
    }
    case plat::REG_MULTI_SZ:
      // Empty parts are skipped, because an empty string would end the list when it is read back.
      // Each string keeps its NUL, and the extra NUL closes the list: "one" and "two" are stored
      // as one\0two\0\0.
      for (const std::string& part : parts) {
        if (!part.empty()) AppendUtf16(&data, part);
      }
      data.push_back(0);
      data.push_back(0);
      return data;
    case plat::REG_DWORD:
    case plat::REG_QWORD: {
      const std::size_t size = type == plat::REG_DWORD ? 4 : 8;
      if (parts.size() != 1) return std::nullopt;
      // The limit matches the stored size, so a DWORD above 0xFFFFFFFF is refused and not
      // truncated.
      std::optional<std::uint64_t> number =
          ParseNumber(parts[0], size == 4 ? 0xFFFFFFFFULL : ~0ULL);
      if (!number) return std::nullopt;
      data.resize(size);
      std::memcpy(data.data(), &*number, size);  // little-endian, as Windows stores them
      return data;
    }
    default:
      // Only BINARY reaches this branch from ParseTypeName.
      return ParseHex(parts);
  }
}

// args holds NAME, TYPE and then DATA; RunRegCommand guarantees at least two entries. The type and
// data are checked before the key is created, so a usage error leaves the store untouched.
// RegCreateKeyExW makes the key and any missing parents.
int Set(const KeyName& name, const std::string& text, const std::vector<std::string>& args,
        std::ostream& err) {
  std::optional<DWORD> type = ParseTypeName(args[1]);
  if (!type) {
    err << "vmachine reg: unknown type " << args[1] << "\n" << kUsageText;
    return kUsage;
  }
  std::optional<std::vector<std::uint8_t>> data =
      EncodeData(*type, std::vector<std::string>(args.begin() + 2, args.end()));
  if (!data) {
    err << "vmachine reg: the data does not fit the type " << TypeName(*type) << "\n";
    return kUsage;
  }
  KeyHolder key;
  LONG rc = plat::RegCreateKeyExW(name.root, name.path.c_str(), 0, nullptr, 0,
                                  plat::KEY_READ | plat::KEY_WRITE, nullptr, &key.key, nullptr);
  if (rc != 0) return Refused(err, text, rc);
  rc = plat::RegSetValueExW(key.key, FromUtf8(args[0]).c_str(), 0, *type, data->data(),
                            static_cast<DWORD>(data->size()));
  return rc == 0 ? kOk : Refused(err, text + " " + args[0], rc);
}

// A key name that leaves nothing of the path but backslashes names the root itself.
bool IsRoot(const KeyName& name) {
  // An empty path, or a path made only of backslashes ("HKLM", "HKLM\", "hklm\\"), names the root
  // itself.
  return name.path.find_first_not_of(u'\\') == std::u16string::npos;
}

int Delete(const KeyName& name, const std::string& text, const std::vector<std::string>& args,
           std::ostream& err) {
  if (args.empty()) {
    // Refused before anything is opened; the store refuses it too.
    if (IsRoot(name)) return Refused(err, text, static_cast<LONG>(plat::ERROR_ACCESS_DENIED));
    LONG rc = plat::RegDeleteTreeW(name.root, name.path.c_str());
    return rc == 0 ? kOk : Refused(err, text, rc);
  }
  KeyHolder key;
  // Deleting a single value needs only KEY_SET_VALUE on the key.
  LONG rc = plat::RegOpenKeyExW(name.root, name.path.c_str(), 0, plat::KEY_SET_VALUE, &key.key);
  if (rc != 0) return Refused(err, text, rc);
  rc = plat::RegDeleteValueW(key.key, FromUtf8(args[0]).c_str());
  return rc == 0 ? kOk : Refused(err, text + " " + args[0], rc);
}

}  // namespace

// The text with every character that could start a line or a field of its own written as \uXXXX
// (see the usage text).
std::string Escaped(std::u16string_view text) {
  std::u16string shown;
  for (char16_t c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      static const char16_t kHex[] = u"0123456789ABCDEF";
      shown += u"\\u";
      for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(c >> shift) & 15];
    } else {
      shown += c;
    }
  }
  return ToUtf8(shown);
}

// Every command needs at least the command word and a key. The key is parsed before the command
// word is checked, so an unknown root is reported even with an unknown command. The count of
// remaining arguments then picks the action: list takes none, query and delete take zero or one,
// and set takes at least two.
int RunRegCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) {
    err << kUsageText;
    return kUsage;
  }
  const std::string& command = args[0];
  const std::string& key_text = args[1];
  std::optional<KeyName> name = ParseKeyName(key_text);
  if (!name) {
    err << "vmachine reg: unknown root in " << key_text << "\n";
    return kUsage;
  }
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (command == "list" && rest.empty()) return List(*name, key_text, out, err);
  if (command == "query" && rest.size() <= 1) {
    return Query(*name, key_text, rest.empty() ? std::string() : rest[0], out, err);
  }
  if (command == "set" && rest.size() >= 2) return Set(*name, key_text, rest, err);
  if (command == "delete" && rest.size() <= 1) return Delete(*name, key_text, rest, err);
  err << kUsageText;
  return kUsage;
}

}  // namespace vmachine

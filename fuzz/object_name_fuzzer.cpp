// The object model's name space and GUID texts. The input, cut at NUL bytes: a name that is bound
// to a class, a second name that is looked up, bound and unbound, and a text read as a GUID. The
// names are UTF-8 (invalid bytes as the decoder takes them).
//
// Checks: a bound name finds its class, also written with its ASCII letters in the other case,
// and finds none once it is unbound (a name that names no node is never bound); a name that was
// never bound finds none, with the class cleared; binding a name twice keeps the second class. A
// GUID text either reads (and its upper- case text form reads back to the same value) or is refused
// with E_INVALIDARG and a zero value.
#include <string>

#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/guid.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

// {9D2A40E0-5F2B-4B0C-8E51-3C7A1B2C3D01}, {...02}
constexpr plat::CLSID kFirst = {
    0x9D2A40E0, 0x5F2B, 0x4B0C, {0x8E, 0x51, 0x3C, 0x7A, 0x1B, 0x2C, 0x3D, 0x01}};
constexpr plat::CLSID kSecond = {
    0x9D2A40E0, 0x5F2B, 0x4B0C, {0x8E, 0x51, 0x3C, 0x7A, 0x1B, 0x2C, 0x3D, 0x02}};

StringC NameText(const std::string& bytes) {
  return StringC::FromBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()), kEncUtf8);
}

// The text with its ASCII letters in the other case.
StringC OtherCase(const std::string& bytes) {
  std::string swapped = bytes;
  for (char& c : swapped) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return NameText(swapped);
}

bool Finds(ComRegistryC* registry, const StringC& name, const plat::CLSID& expected) {
  plat::CLSID clsid = kSecond;
  const plat::HRESULT result = registry->LookupName(name, &clsid);
  if (result == plat::S_OK) return clsid == expected;
  FUZZ_CHECK(result == plat::REGDB_E_CLASSNOTREG && clsid == plat::GUID_NULL);
  return false;
}

bool FindsNone(ComRegistryC* registry, const StringC& name) {
  plat::CLSID clsid = kSecond;
  const plat::HRESULT result = registry->LookupName(name, &clsid);
  FUZZ_CHECK(result == plat::S_OK ||
             (result == plat::REGDB_E_CLASSNOTREG && clsid == plat::GUID_NULL));
  return result != plat::S_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::string first_bytes = input.TextUntil('\0');
  const std::string second_bytes = input.TextUntil('\0');
  const std::string guid_bytes = input.Rest();
  const StringC first = NameText(first_bytes);
  const StringC second = NameText(second_bytes);

  auto* registry = new Win32ComRegistryC();
  registry->AddRef();
  FUZZ_CHECK(FindsNone(registry, second));
  registry->RegisterName(first, kFirst);
  // A name with an empty part among the dotted ones before its ':' names no node: never bound.
  const bool placed = registry->Root().FindNameSpace(first) != nullptr;
  FUZZ_CHECK(Finds(registry, first, kFirst) == placed);
  FUZZ_CHECK(Finds(registry, OtherCase(first_bytes), kFirst) == placed);

  // The second name bound, rebound and unbound; the first keeps its class unless the two names
  // are the same binding.
  registry->RegisterName(second, kFirst);
  registry->RegisterName(second, kSecond);
  if (registry->Root().FindNameSpace(second) != nullptr) {
    FUZZ_CHECK(Finds(registry, second, kSecond));
    FUZZ_CHECK(Finds(registry, OtherCase(second_bytes), kSecond));
  } else {
    FUZZ_CHECK(FindsNone(registry, second));
  }
  const bool shared = Finds(registry, first, kSecond);
  FUZZ_CHECK(shared || Finds(registry, first, kFirst) == placed);
  registry->UnregisterName(second);
  FUZZ_CHECK(FindsNone(registry, second));
  FUZZ_CHECK(shared || Finds(registry, first, kFirst) == placed);
  registry->UnregisterName(OtherCase(first_bytes));
  FUZZ_CHECK(FindsNone(registry, first));
  registry->Release();

  GuidC guid(kFirst);
  const plat::HRESULT read = guid.FromText(NameText(guid_bytes));
  if (read == plat::S_OK) {
    GuidC again;
    FUZZ_CHECK(again.FromText(guid.ToText()) == plat::S_OK && again.Equals(guid));
    FUZZ_CHECK(guid.ToText().Length() == 38);
  } else {
    FUZZ_CHECK(read == plat::E_INVALIDARG && guid.Equals(GuidC()));
  }
  return 0;
}

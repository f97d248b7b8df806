// Message catalogue files ("openuict"): the input is a whole catalogue file, opened by an
// ErrCatalogC and looked up by the ids its index names and by a few it does not.
//
// Checks: a text found has the length its index entry gives and the bytes the file holds there;
// an id the file cannot hold (no program bit) is never found; every lookup gives a text, found or
// default.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/runtime/message_catalog.h"
#include "common/runtime/message_text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"

namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kEntryBytes = 12;
// Index entries looked up per input: enough to reach every branch of the search.
constexpr std::uint32_t kMaxLookups = 64;

std::uint32_t BigEndian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

std::uint32_t MessageId(std::uint32_t set, std::uint32_t number) {
  return 0xE0000000u | (set & 0xFFF) << 16 | (number & 0xFFFF);
}

// The callers' null selector, and selectors that variant lists of the seeds name.
constexpr const char* kSelectors[] = {nullptr, "", "net", "x"};

void Lookup(ErrCatalogC* catalog, std::uint32_t id, const char* default_text) {
  for (const char* selector : kSelectors) {
    StringC text;
    std::int32_t severity = -1;
    FUZZ_CHECK(catalog->GetMessage(&text, &severity, id, default_text, selector) == &text);
    FUZZ_CHECK(severity >= 0 && severity <= 5);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz::WriteInputFile("messages.cat", file);
  ErrCatalogC catalog(StringC::FromText(path.c_str(), kEncSystem8));
  if (catalog.IsOpen()) {
    FUZZ_CHECK(size >= kHeaderBytes && file.substr(0, 8) == "openuict");
    FUZZ_CHECK(kHeaderBytes + std::uint64_t{kEntryBytes} * catalog.EntryCount() <= size);
  }

  const std::uint32_t count = catalog.EntryCount();
  for (std::uint32_t i = 0; i < count && i < kMaxLookups; ++i) {
    const std::uint8_t* entry = data + kHeaderBytes + std::size_t{i} * kEntryBytes;
    const std::uint32_t set = BigEndian(entry, 2);
    const std::uint32_t id = MessageId(set, BigEndian(entry + 4, 4));
    std::string text;
    if (catalog.FindText(id, &text)) {
      // The search may land on another entry of the same id (an index with repeats), but every
      // text it gives is the bytes the file holds at such an entry's offset and length.
      bool held = false;
      for (std::uint32_t j = 0; !held && j < count && j < 4096; ++j) {
        const std::uint8_t* other = data + kHeaderBytes + std::size_t{j} * kEntryBytes;
        const std::uint32_t offset = BigEndian(other + 8, 4);
        held = MessageId(BigEndian(other, 2), BigEndian(other + 4, 4)) == id &&
               BigEndian(other + 2, 2) == text.size() && offset <= size &&
               file.substr(offset, text.size()) == text;
      }
      FUZZ_CHECK(held);
      FUZZ_CHECK(text.size() <= size);
    }
    Lookup(&catalog, id, nullptr);
    Lookup(&catalog, id, "{w} default");
    // Without the program bit the same set and number are another system's message.
    FUZZ_CHECK(!catalog.FindText(id & ~kProgramMessageBit, nullptr));
  }
  Lookup(&catalog, 0xE0000000u, "plain default");
  Lookup(&catalog, 0xEFFFFFFFu, "\x01\x01w\x01problem\x01reason\x01solution\x01");
  Lookup(&catalog, 0x80070005u, nullptr);
  return 0;
}

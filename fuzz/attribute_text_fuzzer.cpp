// The attribute container's text form: the input is an option byte (bit 0: separators of the
// input's own, the three bytes that follow; bit 1: the text is in the system code page rather
// than UTF-8) and the text.
//
// Checks: a text that reads is written back in a form that reads into the same attributes and is
// then written the same way (names and values survive writing and reading, whatever they hold);
// the pieces of a split joined with the separator give the text back.
#include <cstdint>
#include <memory>
#include <string>

#include "common/foundation/attribute_container.h"
#include "common/foundation/object_count.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

namespace {

// Holds one reference for its life.
class ContainerRefC {
 public:
  ContainerRefC() : container_(new AttributeContainerC) { container_->AddRef(); }
  ~ContainerRefC() { container_->Release(); }
  ContainerRefC(const ContainerRefC&) = delete;
  ContainerRefC& operator=(const ContainerRefC&) = delete;
  AttributeContainerC* operator->() const { return container_; }
  AttributeContainerC* get() const { return container_; }

 private:
  AttributeContainerC* container_;
};

// The count of live component-model objects, which has no getter of its own.
std::int32_t LiveObjectCount() {
  const std::int32_t count = IncrementObjectCount() - 1;
  DecrementObjectCount();
  return count;
}

bool SameContainers(AttributeContainerC* a, AttributeContainerC* b) {
  std::int32_t count_a = 0, count_b = 0;
  FUZZ_CHECK(a->GetCount(&count_a) == plat::S_OK && b->GetCount(&count_b) == plat::S_OK);
  if (count_a != count_b) return false;
  for (std::int32_t i = 0; i < count_a; ++i) {
    StringC name_a, name_b;
    FUZZ_CHECK(a->GetName(i, &name_a) == plat::S_OK && b->GetName(i, &name_b) == plat::S_OK);
    if (name_a.Compare(name_b) != 0) return false;
    StringArrayC* values_a = nullptr;
    StringArrayC* values_b = nullptr;
    FUZZ_CHECK(a->GetValues(name_a, &values_a) == plat::S_OK);
    FUZZ_CHECK(b->GetValues(name_b, &values_b) == plat::S_OK);
    if (values_a->Count() != values_b->Count()) return false;
    for (std::uint32_t v = 0; v < values_a->Count(); ++v) {
      if (values_a->At(v)->Compare(*values_b->At(v)) != 0) return false;
    }
  }
  return true;
}

void CheckContainerSplit(AttributeContainerC* container, const StringC& text,
                         std::uint32_t separator) {
  std::unique_ptr<StringArrayC> pieces;
  FUZZ_CHECK(container->SplitUnescaped(text, separator, &pieces) == plat::S_OK);
  FUZZ_CHECK(pieces != nullptr && pieces->Count() >= 1);
  StringC joined = *pieces->At(0);
  for (std::uint32_t i = 1; i < pieces->Count(); ++i) {
    joined.AppendChar(separator);
    joined.Append(*pieces->At(i));
  }
  FUZZ_CHECK(joined.Compare(text) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInputC input(data, size);
  const std::uint8_t options = input.Byte();
  std::uint32_t pair = ' ', name = '=', value = ',';
  if ((options & 1) != 0) {
    pair = input.Byte();
    name = input.Byte();
    value = input.Byte();
  }
  const std::string bytes = input.Rest();
  const StringC text = StringC::FromBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                          (options & 2) != 0 ? kEncSystem8 : kEncUtf8);

  const std::int32_t live_before = LiveObjectCount();
  {
    ContainerRefC read;
    CheckContainerSplit(read.get(), text, pair);
    const plat::HRESULT result = read->FromTextWith(text, pair, name, value);
    if (plat::SUCCEEDED(result)) {
      StringC written;
      FUZZ_CHECK(read->ToTextWith(&written, pair, name, value) == plat::S_OK);
      ContainerRefC again;
      FUZZ_CHECK(again->FromTextWith(written, pair, name, value) == plat::S_OK);
      FUZZ_CHECK(SameContainers(read.get(), again.get()));
      StringC rewritten;
      FUZZ_CHECK(again->ToTextWith(&rewritten, pair, name, value) == plat::S_OK);
      FUZZ_CHECK(rewritten.Compare(written) == 0);
    }
  }
  // Every container made here is gone again.
  FUZZ_CHECK(LiveObjectCount() == live_before);
  return 0;
}

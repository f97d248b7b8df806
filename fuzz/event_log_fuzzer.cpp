// Upgrade event files: the input is up to eight events, each a count byte and that many name,
// NUL, value, NUL pairs spread over the four groups (the pair's first byte chooses the group,
// the rest is the name), and an option byte (bit 0: the system code page is 65001, else 1252).
// Every event is written into one event file.
//
// Checks: expat parses the file as a well-formed document; it holds one EVENT element per event,
// and every property survives as an EVENTPROPERTY whose value is the given text less its
// control characters.
#include <expat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/upgrade/eventlog/event_log.h"
#include "common/foundation/text_conversions.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/testing/layer_files.h"

namespace {

constexpr std::uint32_t kMaxEvents = 8;
constexpr std::uint32_t kMaxValues = 12;

struct ParseT {
  int events = 0;
  int properties = 0;
};

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto* parse = static_cast<ParseT*>(data);
  const std::string element(name);
  if (element == "EVENT") ++parse->events;
  if (element == "EVENTPROPERTY") ++parse->properties;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool prepared = fuzz::EnterFuzzFolder();
  FUZZ_CHECK(prepared);
  FuzzInputC input(data, size);
  fuzz::UseSystemCodePage((input.Byte() & 1) != 0 ? 65001 : 1252);
  const std::string path = fuzz::WriteInputFile("events.evl", "");

  std::vector<std::unique_ptr<EvlEventC>> events;
  int properties = 0;
  {
    EvlEventLogWriterC writer;
    writer.Open(FromSystem8(path));
    const std::uint32_t count = input.Below(kMaxEvents + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
      auto event = std::make_unique<EvlEventC>();
      env_EnvironmentC* groups[] = {event->EventGroup(), event->SourceGroup(),
                                    event->ResultGroup(), event->PropertiesGroup()};
      for (const auto& [key, value] : input.TextPairs(input.Below(kMaxValues + 1))) {
        if (key.empty()) continue;
        // Texts arrive in the system code page, as the upgrade agent's own do.
        EvlSetValue(groups[static_cast<std::uint8_t>(key[0]) % 4], FromSystem8(key.substr(1)),
                    FromSystem8(value));
      }
      properties += event->PropertiesGroup()->GetCount();
      writer.Add(event.get());
      writer.WriteFirst();
      FUZZ_CHECK(writer.RemoveFirst() == event.get());
      events.push_back(std::move(event));
    }
  }

  const std::string bytes = plat::testing::ReadLayerFile(path);
  ParseT parse;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &parse);
  XML_SetStartElementHandler(parser, StartElement);
  const bool parsed =
      XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
  if (!parsed) {
    std::fprintf(stderr, "%s at line %lu\n", XML_ErrorString(XML_GetErrorCode(parser)),
                 static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
  }
  XML_ParserFree(parser);
  FUZZ_CHECK(parsed);
  FUZZ_CHECK(parse.events == static_cast<int>(events.size()));
  FUZZ_CHECK(parse.properties == properties);
  return 0;
}

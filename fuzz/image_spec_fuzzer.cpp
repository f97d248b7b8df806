// The image display's texts: an image spec and a link, both from a package's description or a
// launch request, and the picture file a spec may name.
//
// Input: the image text, a NUL, the link, a NUL, the picture file's bytes.
// Checks: a spec is the program's own picture exactly when it starts with '%', a library is never
// taken (the logo stands in), a file spec keeps its text; a link is taken as a web address only
// when it is an http or https address without blanks or control characters, and its opener's
// command line is made only then; a picture loads with a size or not at all.
#include <strings.h>

#include <string>
#include <string_view>

#include "agent/ui/hyperlink.h"
#include "agent/ui/image_display.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_target.h"
#include "platform/gdi.h"

namespace {

std::string_view TakeField(std::string_view* rest) {
  const std::size_t end = rest->find('\0');
  const std::string_view field = rest->substr(0, end);
  rest->remove_prefix(end == std::string_view::npos ? rest->size() : end + 1);
  return field;
}

void CheckLoaded(plat::HBITMAP bitmap, int width, int height) {
  if (bitmap == nullptr) {
    FUZZ_CHECK(width == 0 && height == 0);
    return;
  }
  FUZZ_CHECK(width > 0 && height > 0);
  plat::DeleteObject(plat::ToObject(bitmap));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view spec = TakeField(&rest);
  const std::string_view link = TakeField(&rest);

  const ngw_ImageSourceT source = ngw_ParseImageSpec(spec);
  const bool own = !spec.empty() && spec.front() == '%';
  FUZZ_CHECK((source.kind == ngw_ImageSourceT::kOwnImage) == own);
  FUZZ_CHECK(source.library_refused == (own && spec.find('@') != std::string_view::npos));
  if (source.library_refused) FUZZ_CHECK(source.name == "logo");
  if (!own) FUZZ_CHECK(source.name == spec);
  if (own && !source.library_refused) {
    int width = -1;
    int height = -1;
    plat::HBITMAP bitmap = ngw_LoadImageOfSpec(spec, &width, &height);
    CheckLoaded(bitmap, width, height);
  }

  const std::string link_text(link);
  if (IsWebLink(link_text.c_str())) {
    const bool http = link.size() > 7 && strncasecmp(link.data(), "http://", 7) == 0;
    const bool https = link.size() > 8 && strncasecmp(link.data(), "https://", 8) == 0;
    FUZZ_CHECK(http || https);
    FUZZ_CHECK(!LinkOpenerCommandLine(link_text.c_str()).empty());
    for (const char c : link) {
      FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) != 0x7F);
    }
  }

  if (!IsWebLink(link_text.c_str())) FUZZ_CHECK(LinkOpenerCommandLine(link_text.c_str()).empty());

  if (!rest.empty()) {
    const std::string path = fuzz::WriteInputFile("picture.bmp", rest);
    int width = -1;
    int height = -1;
    plat::HBITMAP bitmap = ngw_LoadImageOfSpec(path, &width, &height);
    CheckLoaded(bitmap, width, height);
  }
  return 0;
}

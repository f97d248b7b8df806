#include "common/files/truncators.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kDroppedDirectories = ".../";
constexpr std::string_view kEllipsis = "...";

// Writes the text and its NUL. The destination may be the source itself: every result is made
// aside first, so the move never reads what it has already overwritten.
void WriteResult(std::string_view text, char* destination) {
  std::memmove(destination, text.data(), text.size());
  destination[text.size()] = '\0';
}

// The pieces one after another, the whole cut at `limit` bytes: no result may outgrow the source
// whose buffer the caller sized.
std::string JoinWithin(std::size_t limit, std::initializer_list<std::string_view> pieces) {
  std::string text;
  text.reserve(limit);
  for (std::string_view piece : pieces) {
    text.append(piece.substr(0, limit - text.size()));
  }
  return text;
}

bool FitsIn(std::size_t length, std::int64_t maximum) {
  return static_cast<std::int64_t>(length) <= maximum;
}

}  // namespace

void krk_URLTruncatorC::Truncate(const char* source, char* destination, int maximum) {
  if (source == nullptr || destination == nullptr) return;
  const std::string_view url(source);
  const std::size_t scheme_end = url.find("://");
  const std::size_t host_end =
      scheme_end == std::string_view::npos ? std::string_view::npos : url.find('/', scheme_end + 3);
  if (FitsIn(url.size(), maximum) || host_end == std::string_view::npos ||
      url.find('/', host_end + 1) == std::string_view::npos) {
    WriteResult(url, destination);
    return;
  }

  // The work pieces are views of the source, so a URL of any length splits without copying.
  const std::size_t last_slash = url.rfind('/');
  const std::string_view prefix = url.substr(0, host_end + 1);
  const std::string_view last = url.substr(last_slash + 1);
  // Between the prefix and the last part, ending in '/'.
  const std::string_view middle = url.substr(host_end + 1, last_slash - host_end);

  // Directories leave from the left, one at a time, until the text fits or none is left.
  std::string candidate;
  std::size_t kept_from = 0;
  do {
    kept_from = middle.find('/', kept_from) + 1;
    candidate =
        JoinWithin(url.size(), {prefix, kDroppedDirectories, middle.substr(kept_from), last});
    if (FitsIn(candidate.size(), maximum)) {
      WriteResult(candidate, destination);
      return;
    }
  } while (kept_from < middle.size());

  // Then the file name gives up its middle, keeping its extension. Both forms come to maximum - 1
  // characters.
  const std::size_t dot = last.rfind('.');
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : last.substr(dot);
  const std::int64_t name_room = std::int64_t{maximum} - static_cast<std::int64_t>(prefix.size()) -
                                 8 - static_cast<std::int64_t>(extension.size());
  if (name_room >= 1) {
    // The room is below the last part's length, or the text without directories would have fit.
    candidate = JoinWithin(
        url.size(), {prefix, kDroppedDirectories,
                     last.substr(0, static_cast<std::size_t>(name_room)), kEllipsis, extension});
  } else {
    // No room for the name at all: the host gives way too.
    const std::int64_t cut = 4 - name_room;
    if (static_cast<std::int64_t>(prefix.size()) > cut) {
      candidate =
          JoinWithin(url.size(), {prefix.substr(0, prefix.size() - static_cast<std::size_t>(cut)),
                                  kDroppedDirectories, kDroppedDirectories, kEllipsis, extension});
    }
  }
  WriteResult(candidate, destination);
}

void krk_FilePathTruncatorC::Truncate(const char* source, char* destination, int maximum) {
  if (source == nullptr || destination == nullptr) return;
  const std::size_t room = maximum < 0 ? 0 : static_cast<std::size_t>(maximum);
  const std::string_view path(source);
  const std::size_t length = path.size();
  if (length <= room) {
    WriteResult(path, destination);
    return;
  }

  // The part up to the first '\', "..." and the longest tail from a later '\' that fits.
  const std::size_t first_slash = path.find('\\');
  const bool has_slash = first_slash != std::string_view::npos;
  if (has_slash) {
    for (std::size_t at = path.find('\\', first_slash + 1); at != std::string_view::npos;
         at = path.find('\\', at + 1)) {
      // length + first_slash - at + 4 <= room, kept free of negative intermediates.
      if (length + first_slash + 4 <= room + at) {
        WriteResult(
            JoinWithin(length, {path.substr(0, first_slash + 1), kEllipsis, path.substr(at)}),
            destination);
        return;
      }
    }
  }

  // The drive, the beginning of the file name and its extension.
  const std::size_t colon_at = path.find(':');
  const std::int64_t colon = colon_at == std::string_view::npos ? -1 : std::int64_t(colon_at);
  const std::int64_t name_before = has_slash ? std::int64_t(path.rfind('\\')) : colon;
  const std::size_t dot_at = path.rfind('.');
  const std::int64_t dot =
      dot_at == std::string_view::npos ? std::int64_t(length) : std::int64_t(dot_at);
  const std::int64_t name_room =
      std::int64_t(room) + dot - colon - std::int64_t(length) - 4 - (has_slash ? 4 : 0);
  if (name_room > 0) {
    // The name's beginning is cut at the text's end: a short name after a long folder gives a
    // shorter result rather than a read past the source.
    WriteResult(
        JoinWithin(length, {path.substr(0, std::size_t(colon + 1)),
                            has_slash ? std::string_view("...\\") : std::string_view(),
                            path.substr(std::size_t(name_before + 1), std::size_t(name_room)),
                            kEllipsis, path.substr(std::size_t(dot))}),
        destination);
    return;
  }

  if (room > 3) {
    WriteResult(JoinWithin(length, {path.substr(0, room - 3), kEllipsis}), destination);
  } else {
    WriteResult(std::string(room, '.'), destination);
  }
}

void krk_SimpleStringTruncatorC::Truncate(const char* source, char* destination, int maximum) {
  if (source == nullptr || destination == nullptr) return;
  const std::string_view text(source);
  if (FitsIn(text.size(), maximum) || maximum <= 2) {
    WriteResult(text, destination);
    return;
  }
  const std::size_t kept = static_cast<std::size_t>(maximum) - 3;
  const std::size_t head = kept / 2;
  WriteResult(JoinWithin(text.size(), {text.substr(0, head), kEllipsis,
                                       text.substr(text.size() - (kept - head))}),
              destination);
}

// The truncators hold no state and release nothing: each is made once and never destroyed, so
// that no destructor runs after main returns while another thread may still be using it.
krk_StringTruncatorI* GetURLTruncator() {
  static krk_StringTruncatorI* const truncator = new krk_URLTruncatorC;
  return truncator;
}

krk_StringTruncatorI* GetFilePathTruncator() {
  static krk_StringTruncatorI* const truncator = new krk_FilePathTruncatorC;
  return truncator;
}

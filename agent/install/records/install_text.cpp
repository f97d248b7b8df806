#include "agent/install/records/install_text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/runtime/text_utils.h"

void ForEachTextLine(std::FILE* stream, int piece_size,
                     const std::function<void(const std::string&)>& visit) {
  std::vector<char> piece(static_cast<std::size_t>(piece_size) + 1);
  std::string line;
  bool pending = false;
  while (true) {
    std::fill(piece.begin(), piece.end(), '\0');
    if (ReadTextLine(piece.data(), static_cast<int>(piece.size()), stream) == nullptr) break;
    // A NUL byte ends what the piece contributes; its line end still ends the line.
    line.append(piece.data(), std::strcspn(piece.data(), "\n"));
    pending = true;
    if (std::memchr(piece.data(), '\n', piece.size()) == nullptr) continue;
    visit(line);
    line.clear();
    pending = false;
  }
  if (pending) visit(line);
}

// Pictures of windows for the tests of the window layer and its programs: a window's pixels from
// the memory desktop, PNG files, exact comparison with golden pictures, and the XWD files that
// xwd writes of a real X window.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace plat::testing {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row by row from the top
  bool operator==(const Picture&) const = default;
};

// The top-level window's picture after what is invalid has been painted (an empty picture for
// what is not a top-level window).
Picture CaptureWindow(HWND top_level);

bool WritePng(const std::string& path, const Picture& picture);
bool ReadPng(const std::string& path, Picture* picture);

// Compares the picture exactly with <folder>/<name>.png. On a mismatch (or no golden picture) it
// writes <name>.actual.png and <name>.diff.png beside the golden one (the difference red on a
// dimmed copy) and fails. With VELDRANE_UPDATE_GOLDENS=1 in the environment it writes the golden
// picture instead and passes.
::testing::AssertionResult MatchesGolden(const std::string& folder, const std::string& name,
                                         const Picture& picture);

// Reads an XWD file (ZPixmap, 24 or 32 bits a pixel, as xwd writes of a true-colour window).
bool ReadXwd(const std::string& path, Picture* picture);

}  // namespace plat::testing

/*
 * Tests the parsing of image specs, the loading of the logo and of picture files, the region and
 * size a display takes, its tool tip and pointer, link clicks, reloading and long texts. The
 * fixture runs on a memory desktop with a main window and an image interaction at placement 1; its
 * opener records web addresses and passes every other link to the real OpenHyperlink, so refusals
 * are logged as in use.
 */
#include "agent/ui/image_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ui/main_window.h"
#include "agent/ui/testing/ui_test_util.h"
#include "common/log/testing/log_test_util.h"
#include "platform/fs.h"
#include "platform/testing/ui_pictures.h"
#include "platform/ui.h"
#include "platform/window_station.h"

namespace {

TEST(ImageSpecTest, OwnPicturesFilesAndRefusedLibraries) {
  struct CaseT {
    const char* spec;
    ngw_ImageSourceT::KindT kind;
    const char* name;
    bool library_refused;
  };
  // "%" gives an own image with an empty name, which later draws nothing; '@' without the leading
  // '%' is just part of a file path.
  const CaseT cases[] = {
      {"%logo", ngw_ImageSourceT::kOwnImage, "logo", false},
      {"%Banner", ngw_ImageSourceT::kOwnImage, "Banner", false},
      {"%", ngw_ImageSourceT::kOwnImage, "", false},
      {"%picture@evil.dll", ngw_ImageSourceT::kOwnImage, "logo", true},
      {"%@/tmp/x.so", ngw_ImageSourceT::kOwnImage, "logo", true},
      {"%a@b@c", ngw_ImageSourceT::kOwnImage, "logo", true},
      {"C:\\Images\\product.bmp", ngw_ImageSourceT::kFile, "C:\\Images\\product.bmp", false},
      {"picture@library.dll", ngw_ImageSourceT::kFile, "picture@library.dll", false},
      {"", ngw_ImageSourceT::kFile, "", false},
  };
  for (const CaseT& c : cases) {
    const ngw_ImageSourceT source = ngw_ParseImageSpec(c.spec);
    EXPECT_EQ(source.kind, c.kind) << c.spec;
    EXPECT_EQ(source.name, c.name) << c.spec;
    EXPECT_EQ(source.library_refused, c.library_refused) << c.spec;
  }
}

// An uncompressed 8-bit BMP of the size, every pixel colour index (x + y) % 2 of a two-colour
// table (red and blue).
std::string EightBitBmp(int width, int height) {
  // Rows are padded to 4 bytes: 130 pixels take 132 bytes, 40 take 40.
  const int row = (width + 3) / 4 * 4;
  // A 14-byte file header, a 40-byte info header and a 256-entry colour table of 4 bytes each:
  // pixels start at byte 1078.
  const int offset = 14 + 40 + 256 * 4;
  std::string bytes(static_cast<std::size_t>(offset + row * height), '\0');
  // Little-endian 32-bit values, as BMP headers store them.
  auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(2, static_cast<std::uint32_t>(bytes.size()));
  put32(10, offset);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  // One plane and 8 bits per pixel; byte 46 says only 2 table colours are used.
  bytes[26] = 1;
  bytes[28] = 8;
  put32(46, 2);
  // Written little endian, 0x00FF0000 becomes bytes 00 00 FF 00, the blue, green, red, 0 of red.
  put32(54, 0x00FF0000);  // index 0: red (blue, green, red, 0)
  put32(58, 0x000000FF);  // index 1: blue
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) bytes[offset + y * row + x] = static_cast<char>((x + y) % 2);
  }
  return bytes;
}

class ImageDisplayTest : public ui_testing::UiLogTest {
 protected:
  void SetUp() override {
    UiLogTest::SetUp();
    plat::uitest::UseMemoryDesktop();
    main_ = std::make_unique<ngw_MainWindowC>(&env_, "Images");
    // The logo's place, beside the progress screen.
    image_ = std::make_unique<ngw_ImageInteractionC>(&env_, 1);
    // Web addresses are recorded instead of opened; anything else meets the real refusal.
    image_->SetLinkOpener([this](const char* link) {
      if (!IsWebLink(link)) return OpenHyperlink(link);
      opened_.push_back(link);
      busy_while_opening_ = image_->display()->busy();
      return 0;
    });
  }
  void TearDown() override {
    // The image interaction, and with it its display, goes before the main window that holds the
    // display's region.
    image_.reset();
    main_.reset();
    // Pending messages are dispatched before the memory desktop is ended.
    Pump();
    plat::uitest::EndMemoryDesktop();
    UiLogTest::TearDown();
  }
  static void Pump() {
    plat::MSG message{};
    while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
      plat::DispatchMessageA(&message);
    }
  }
  void Show(const char* spec, const char* link) {
    const ImageSpecC image(spec, link);
    image_->SetImage(&image);
    image_->ShowImage(true);
  }
  // A picture file at the Windows path, with the bytes.
  void WriteFile(const char* windows_path, const std::string& bytes) {
    std::string linux_path;
    ASSERT_TRUE(plat::WindowsPathToLinux(
        std::u16string(windows_path, windows_path + std::char_traits<char>::length(windows_path)),
        &linux_path));
    ASSERT_TRUE(log_testing::WriteFile(linux_path.c_str(), bytes));
  }
  plat::HWND Display() const {
    return image_->display() != nullptr ? image_->display()->window() : nullptr;
  }
  plat::RECT DisplayRect() const {
    plat::RECT rect{};
    plat::GetClientRect(Display(), &rect);
    return rect;
  }
  bool LogHas(const std::string& part) {
    for (const std::string& line : LogTexts()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  void Click() {
    // A press and release at (5, 5), inside any image shown here.
    plat::SendMessageA(Display(), plat::WM_LBUTTONDOWN, 0, plat::MAKELPARAM(5, 5));
    plat::SendMessageA(Display(), plat::WM_LBUTTONUP, 0, plat::MAKELPARAM(5, 5));
  }

  ngw_WindowEnvC env_;
  std::unique_ptr<ngw_MainWindowC> main_;
  std::unique_ptr<ngw_ImageInteractionC> image_;
  std::vector<std::string> opened_;
  bool busy_while_opening_ = false;
};

TEST_F(ImageDisplayTest, TheLogoIsTheProgramsOwn115By315Picture) {
  Show("%logo", nullptr);
  ASSERT_NE(Display(), nullptr);
  EXPECT_EQ(image_->display()->image_width(), kLogoWidth);
  EXPECT_EQ(image_->display()->image_height(), kLogoHeight);
  EXPECT_EQ(DisplayRect().right, kLogoWidth);
  EXPECT_EQ(DisplayRect().bottom, kLogoHeight);
  EXPECT_EQ(main_->RegionWindow(0), Display());
  // Placement 1 puts the image in region 0, with the sunken style added by Show.
  EXPECT_EQ(main_->RegionStyle(0), kRegionSunken);
  // No link, so no tip.
  EXPECT_EQ(image_->display()->tooltip(), nullptr);
  // A package's picture goes to the middle region.
  ngw_ImageInteractionC package(&env_, 0x12);
  const ImageSpecC image("%logo", nullptr);
  package.SetImage(&image);
  package.ShowImage(true);
  // Placement 0x12 puts a package's picture in region 5.
  EXPECT_EQ(main_->RegionWindow(5), package.display()->window());
}

TEST_F(ImageDisplayTest, ALibraryIsNeverLoadedAndTheLogoStandsIn) {
  // A library in the machine's system folder, where a bare name would be looked for.
  log_.InstallSystemLibrary(PROBE_LIBRARY_PATH);
  Show("%picture@" PROBE_LIBRARY_NAME, nullptr);
  EXPECT_EQ(image_->display()->image_width(), kLogoWidth);
  EXPECT_EQ(image_->display()->image_height(), kLogoHeight);
  // No module handle: the library was never loaded.
  EXPECT_EQ(plat::GetModuleHandleA(PROBE_LIBRARY_NAME), nullptr);
  EXPECT_TRUE(LogHas("names a library, which is not loaded"));
}

TEST_F(ImageDisplayTest, MissingTruncatedAndForeignFilesGiveAnEmptyDisplay) {
  std::string truncated = EightBitBmp(40, 40);
  // 40 x 40 makes 1078 + 1600 = 2678 bytes; half of that keeps the headers but cuts the pixels
  // short.
  truncated.resize(truncated.size() / 2);
  WriteFile("C:\\truncated.bmp", truncated);
  WriteFile("C:\\foreign.bmp", std::string(2000, 'x'));
  for (const char* spec : {"C:\\missing.bmp", "C:\\truncated.bmp", "C:\\foreign.bmp", "%nothing",
                           ""}) {
    // Each spec gets a fresh display, so nothing is left from the one before.
    image_->ShowImage(false);
    Show(spec, nullptr);
    ASSERT_NE(image_->display(), nullptr) << spec;
    EXPECT_EQ(image_->display()->image_width(), 0) << spec;
    EXPECT_EQ(image_->display()->image_height(), 0) << spec;
    // The empty display still paints (nothing) without a fault.
    EXPECT_FALSE(plat::testing::CaptureWindow(main_->window()).pixels.empty());
  }
}

TEST_F(ImageDisplayTest, AnEightBitFileIsDrawnWithItsOwnColoursAndALargeOneWhole) {
  WriteFile("C:\\large.bmp", EightBitBmp(130, 330));
  Show("C:\\large.bmp", nullptr);
  ASSERT_NE(Display(), nullptr);
  // 130 x 330 is larger than the logo; the window takes the file's own size.
  EXPECT_EQ(DisplayRect().right, 130);
  EXPECT_EQ(DisplayRect().bottom, 330);
  // Rows are stored bottom up: the picture's top row is the file's last (329); index (x + y) % 2.
  plat::ShowWindow(main_->window(), plat::SW_SHOW);
  const plat::testing::Picture picture = plat::testing::CaptureWindow(main_->window());
  plat::RECT outer{};
  plat::RECT inner{};
  plat::GetWindowRect(main_->window(), &outer);
  plat::GetWindowRect(Display(), &inner);
  ASSERT_GE(picture.width, inner.right - outer.left);
  ASSERT_GE(picture.height, inner.bottom - outer.top);
  auto pixel = [&](int x, int y) {
    return picture.pixels[static_cast<std::size_t>((inner.top - outer.top + y) * picture.width +
                                                   inner.left - outer.left + x)];
  };
  // The top row is file row 329: at x = 0, (0 + 329) % 2 = 1, blue; at x = 1, 330 % 2 = 0, red;
  // one row down (row 328), (1 + 328) % 2 = 1, blue again.
  EXPECT_EQ(pixel(0, 0), 0x0000FFu);
  EXPECT_EQ(pixel(1, 0), 0xFF0000u);
  EXPECT_EQ(pixel(1, 1), 0x0000FFu);
}

TEST_F(ImageDisplayTest, AClickOpensAnHttpLinkWithTheBusyPointerMeanwhile) {
  Show("%logo", "https://www.example.com/product");
  ASSERT_NE(image_->display()->tooltip(), nullptr);
  plat::SendMessageA(Display(), plat::WM_MOUSEMOVE, 0, plat::MAKELPARAM(5, 5));
  // SetCursor returns the pointer set before it, the one the display chose; the arrow is expected,
  // which SetLinkCursor uses when the hand pointer could not be loaded.
  EXPECT_EQ(plat::SetCursor(nullptr), plat::LoadCursorA(nullptr, plat::IDC_ARROW));
  Click();
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://www.example.com/product"}));
  // The opener saw busy set, and it is clear again once the click is done.
  EXPECT_TRUE(busy_while_opening_);
  EXPECT_FALSE(image_->display()->busy());
  // An up without a down opens nothing.
  plat::SendMessageA(Display(), plat::WM_LBUTTONUP, 0, plat::MAKELPARAM(5, 5));
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(ImageDisplayTest, FileLinksAndCommandsAreRefusedAndLogged) {
  const char* const refused[] = {"file:///etc/shadow", "calc.exe", "cmd /c del C:\\*.*"};
  for (const char* link : refused) {
    image_->ShowImage(false);
    Show("%logo", link);
    Click();
    // The fixture's opener passed each link on to OpenHyperlink, whose refusal names the link.
    EXPECT_TRUE(LogHas(std::string("Link not opened (not a web address): ") + link)) << link;
  }
  EXPECT_TRUE(opened_.empty());
}

TEST_F(ImageDisplayTest, WithoutALinkThePointerStaysTheArrowAndClicksDoNothing) {
  Show("%logo", nullptr);
  // The pointer is cleared first, so only the display's own choice can make the arrow show up
  // afterwards.
  plat::SetCursor(nullptr);
  plat::SendMessageA(Display(), plat::WM_MOUSEMOVE, 0, plat::MAKELPARAM(5, 5));
  EXPECT_EQ(plat::SetCursor(nullptr), plat::LoadCursorA(nullptr, plat::IDC_ARROW));
  Click();
  EXPECT_TRUE(opened_.empty());
}

TEST_F(ImageDisplayTest, TheTipShowsTheLinkWhileThePointerIsOverTheImage) {
  Show("%logo", "http://www.example.com/");
  const plat::HWND tip = image_->display()->tooltip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(plat::SendMessageA(tip, plat::TTM_GETTOOLCOUNT, 0, 0), 1);
  EXPECT_FALSE(plat::IsWindowVisible(tip));
  plat::SendMessageA(Display(), plat::WM_MOUSEMOVE, 0, plat::MAKELPARAM(10, 20));
  ASSERT_TRUE(plat::IsWindowVisible(tip));
  char text[64] = {};
  plat::GetWindowTextA(tip, text, sizeof text);
  EXPECT_STREQ(text, "http://www.example.com/");
  EXPECT_TRUE(plat::testing::MatchesGolden(UI_GOLDEN_DIR, "image_link_tip",
                                           plat::testing::CaptureWindow(tip)));
  // A double click is not passed on, a button going down hides the tip.
  plat::SendMessageA(Display(), plat::WM_LBUTTONDBLCLK, 0, plat::MAKELPARAM(10, 20));
  // A double click is not relayed, so it leaves the tip as it was.
  EXPECT_TRUE(plat::IsWindowVisible(tip));
  plat::SendMessageA(Display(), plat::WM_RBUTTONDOWN, 0, plat::MAKELPARAM(10, 20));
  EXPECT_FALSE(plat::IsWindowVisible(tip));
  // Outside the image (beyond its right edge) the tip stays hidden.
  plat::SendMessageA(Display(), plat::WM_MOUSEMOVE, 0, plat::MAKELPARAM(kLogoWidth + 2, 20));
  EXPECT_FALSE(plat::IsWindowVisible(tip));
}

TEST_F(ImageDisplayTest, TheMainWindowWithTheLogoMatchesItsPicture) {
  Show("%logo", "http://www.example.com/");
  plat::ShowWindow(main_->window(), plat::SW_SHOW);
  EXPECT_TRUE(plat::testing::MatchesGolden(UI_GOLDEN_DIR, "image_logo",
                                           plat::testing::CaptureWindow(main_->window())));
}

TEST_F(ImageDisplayTest, ANewImageIsLoadedAtTheNextShowAndHidingRemovesTheWindow) {
  WriteFile("C:\\small.bmp", EightBitBmp(20, 10));
  Show("%logo", nullptr);
  const plat::HWND first = Display();
  // Nothing changed since the last Show, so the logo stays loaded.
  image_->RedrawImage();
  EXPECT_EQ(image_->display()->image_width(), kLogoWidth);
  Show("C:\\small.bmp", nullptr);
  // A new image reuses the same window, loaded at the next Show.
  EXPECT_EQ(Display(), first);
  EXPECT_EQ(image_->display()->image_width(), 20);
  // The window keeps the size it was placed with.
  EXPECT_EQ(DisplayRect().right, kLogoWidth);
  image_->Hide();
  EXPECT_EQ(image_->display(), nullptr);
  // Hiding destroys the display and its window.
  EXPECT_FALSE(plat::IsWindow(first));
}

TEST_F(ImageDisplayTest, VeryLongSpecsAndLinksDoNoHarm) {
  const std::string long_text(10000, 'a');
  // "%" and 10000 letters is an unknown own name and loads nothing; the link is a valid web
  // address, so the click records it.
  Show(("%" + long_text).c_str(), ("http://" + long_text).c_str());
  EXPECT_EQ(image_->display()->image_width(), 0);
  Click();
  EXPECT_EQ(opened_.size(), 1u);
  image_->ShowImage(false);
  // Without '%' the spec is a missing file, and the blank in the link refuses it: still one
  // recorded link.
  Show(long_text.c_str(), (long_text + " & calc").c_str());
  Click();
  EXPECT_EQ(opened_.size(), 1u);
}

}  // namespace

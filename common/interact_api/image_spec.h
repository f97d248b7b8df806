// ImageSpecC: an image reference (a resource or file name, as the image display reads it) and the
// link address shown with the image. Each text is a copy of its own, or absent.
#pragma once

#include <optional>
#include <string>

class ImageSpecC {
 public:
  // Null texts stay absent.
  ImageSpecC(const char* reference, const char* link)
      : reference_(Copy(reference)), link_(Copy(link)) {}
  ImageSpecC(const ImageSpecC& other) = default;
  ImageSpecC& operator=(const ImageSpecC& other) = default;
  ~ImageSpecC() = default;

  // Null when absent.
  const char* GetReference() const { return reference_ ? reference_->c_str() : nullptr; }
  const char* GetLink() const { return link_ ? link_->c_str() : nullptr; }

 private:
  static std::optional<std::string> Copy(const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
  }

  std::optional<std::string> reference_;
  std::optional<std::string> link_;
};

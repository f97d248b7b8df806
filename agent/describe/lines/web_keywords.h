// The vocabulary of the line format: the header keys, attribute names and attribute values that
// every reader and writer of description files uses. Keys and names compare without regard to
// ASCII letter case.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

inline constexpr std::size_t kWebHeaderKeyCount = 33;
inline constexpr std::size_t kWebAttributeNameCount = 79;
inline constexpr std::size_t kWebAttributeValueCount = 59;
inline constexpr std::size_t kWebKeywordCount =
    kWebHeaderKeyCount + kWebAttributeNameCount + kWebAttributeValueCount;

// The three groups in the table's order, and the whole table.
std::span<const std::string_view> WebHeaderKeys();
std::span<const std::string_view> WebAttributeNames();
std::span<const std::string_view> WebAttributeValues();
std::span<const std::string_view> WebKeywords();

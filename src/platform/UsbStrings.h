// USB string descriptors (UTF-16LE after a two-byte header) to and from UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// A string descriptor for UTF-8 text. Malformed, overlong or surrogate UTF-8 sequences
// become U+FFFD; the text is cut at a whole character so that bLength fits its byte
// (at most 126 code units).
std::vector<std::uint8_t> BuildStringDescriptor(std::string_view utf8);

// String descriptor 0: the list of language ids.
std::vector<std::uint8_t> BuildLanguageList(std::span<const std::uint16_t> languages);

// The text of a string descriptor as UTF-8, reading as far as bLength and the bytes at
// hand allow and stopping at a zero unit; unpaired surrogates become U+FFFD. At most
// max_bytes bytes: a character that would not fit whole is left out with all after it.
// Empty when the bytes are no string descriptor.
std::string StringDescriptorText(std::span<const std::uint8_t> descriptor,
                                 std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// The text of a well-formed string descriptor (type 3, 2 <= bLength <= size); nullopt
// otherwise.
std::optional<std::string> ParseStringDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace fw

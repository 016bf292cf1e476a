// The progress report of long flash operations: an optional state byte, an optional
// percent byte and an optional callback taking one integer (a percentage, an erase-phase
// value or the address of the block about to move, as each operation states).
#pragma once

#include <cstdint>

namespace fw {

using ProgressCallback = void (*)(int);

inline constexpr std::uint8_t kStateStarted = 22;
inline constexpr std::uint8_t kStateWriting = 23;
inline constexpr std::uint8_t kStateFinished = 25;
inline constexpr std::uint8_t kStateStopped = 27;

// Percent while writing: 5 + 90 * done / total (bytes, integer arithmetic).
constexpr std::uint8_t WritingPercent(std::uint64_t done, std::uint64_t total) {
  return static_cast<std::uint8_t>(total == 0 ? 5 : done * 90 / total + 5);
}

}  // namespace fw

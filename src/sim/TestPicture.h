// The picture a virtual camera's firmware streams: seven colour bars over the upper two
// thirds, below them a black band with the camera's identity written in white, one text
// line each (digits, letters, which are drawn as capitals, and : - . _ # / ( ); any other
// character is drawn as '?'), and a white square that moves along the bottom of the band
// by one step a frame, so that a stream that stops is seen to stop.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fw::sim {

// The bars, left to right, as RGB32 words (0xFFRRGGBB): 75 % white, yellow, cyan, green,
// magenta, red, blue.
inline constexpr std::array<std::uint32_t, 7> kTestBars = {0xFFC0C0C0, 0xFFC0C000, 0xFF00C0C0, 0xFF00C000,
                                                          0xFFC000C0, 0xFFC00000, 0xFF0000C0};
inline constexpr std::uint32_t kTestInk = 0xFFFFFFFF;
inline constexpr std::uint32_t kTestBand = 0xFF000000;

// Where the picture's parts lie, for a frame of this size.
struct TestPictureLayout {
  int band_top = 0;     // first row of the black band
  int scale = 1;        // pixels per font dot
  int text_left = 0;    // the first character cell of each line
  int line_height = 0;  // one text line (8 dots)
  int marker_size = 0;  // the moving square's side
  int marker_top = 0;
  // The moving square's left edge in frame `sequence`.
  int MarkerLeft(std::uint64_t sequence, int width) const;
};
TestPictureLayout LayoutTestPicture(int width, int height);

// Draws frame `sequence` into an RGB32 buffer of `width` x `height` pixels whose rows lie
// `stride` bytes apart.
void DrawTestPicture(std::span<const std::string> lines, std::uint64_t sequence, int width, int height,
                     std::uint8_t* pixels, int stride);

// Converts RGB32 rows to YUY2 (BT.601 studio range, each pair's chroma from its mean).
// `width` is even.
void Rgb32ToYuy2(const std::uint8_t* rgb, int rgb_stride, int width, int height, std::uint8_t* yuy2,
                 int yuy2_stride);

}  // namespace fw::sim

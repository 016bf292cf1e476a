/*
 * Renders the test picture into a 32-bit-per-pixel buffer and converts such rows to YUY2.
 * LayoutTestPicture derives every position from the frame size alone, so DrawTestPicture and any
 * caller that checks a drawn frame agree on where the parts lie. DrawTestPicture paints back to
 * front (bars, band, text, then the marker) through the one Fill helper, which takes pixel columns
 * and a row stride in bytes. Rgb32ToYuy2 is a separate pass over a finished buffer.
 */
#include "sim/TestPicture.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace fw::sim {

namespace {

// 5 x 7 dot glyphs, one byte a row, bit 4 the leftmost dot.
struct Glyph {
  char c;
  std::array<std::uint8_t, 7> rows;
};
// GlyphOf searches this table front to back and falls back to its last entry, so the '?' glyph
// must stay last.
constexpr Glyph kFont[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}}, {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}}, {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}}, {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}}, {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}}, {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};
constexpr int kCellDots = 6;  // a glyph and a dot of space
constexpr int kLineDots = 8;

// Upper-cases through unsigned char so that bytes above 0x7F never reach toupper as negative
// values; any character without an entry gets the fallback glyph.
const Glyph& GlyphOf(char c) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& glyph : kFont) {
    if (glyph.c == upper) return glyph;
  }
  return kFont[std::size(kFont) - 1];
}

// Paints the half-open rectangle [left, right) x [top, bottom) with one 32-bit word per pixel,
// finding rows by byte stride. Nothing is clipped, so callers keep the rectangle inside the frame.
void Fill(std::uint8_t* pixels, int stride, int left, int top, int right, int bottom, std::uint32_t colour) {
  for (int y = top; y < bottom; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    std::fill(row + left, row + right, colour);
  }
}

std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

// Moves two font dots a frame and wraps within the columns the square can take without crossing
// the right edge; span is at least 1, so a frame narrower than the square gives 0. At 640 x 480
// (scale 4, square 16), span is 624 and frame 100 gives 800 % 624 = 176.
int TestPictureLayout::MarkerLeft(std::uint64_t sequence, int width) const {
  const int span = std::max(1, width - marker_size);
  return static_cast<int>((sequence * static_cast<std::uint64_t>(2 * scale)) % static_cast<std::uint64_t>(span));
}

// Scale is the largest whole multiple of a 160 x 120 grid that fits both sides, never below 1. At
// 640 x 480 this gives scale 4, band from row 320, text 8 pixels in, 32-row lines and a 16-pixel
// square at row 460 (480 - 16 - 4).
TestPictureLayout LayoutTestPicture(int width, int height) {
  TestPictureLayout l;
  l.band_top = height * 2 / 3;
  l.scale = std::max(1, std::min(width / 160, height / 120));
  l.text_left = 2 * l.scale;
  l.line_height = kLineDots * l.scale;
  l.marker_size = 4 * l.scale;
  l.marker_top = std::max(l.band_top, height - l.marker_size - l.scale);
  return l;
}

void DrawTestPicture(std::span<const std::string> lines, std::uint64_t sequence, int width, int height,
                     std::uint8_t* pixels, int stride) {
  if (width <= 0 || height <= 0) return;
  const TestPictureLayout l = LayoutTestPicture(width, height);
  const int bars = static_cast<int>(kTestBars.size());
  for (int i = 0; i < bars; ++i) {
    // Edges from width * i / 7 leave no gap when the width is not a multiple of seven; at 640
    // wide, the first bar ends at column 91.
    Fill(pixels, stride, width * i / bars, 0, width * (i + 1) / bars, l.band_top, kTestBars[static_cast<std::size_t>(i)]);
  }
  Fill(pixels, stride, 0, l.band_top, width, height, kTestBand);
  int top = l.band_top + l.scale;
  for (const std::string& line : lines) {
    if (top + l.line_height > l.marker_top) break;  // no room left above the marker
    int left = l.text_left;
    for (char c : line) {
      // A line stops at the first character whose whole cell would pass the right edge; at 640
      // wide and scale 4, that allows 26 characters.
      if (left + kCellDots * l.scale > width) break;
      const Glyph& glyph = GlyphOf(c);
      for (int row = 0; row < 7; ++row) {
        for (int dot = 0; dot < 5; ++dot) {
          // Dot d reads bit 4 - d, and each set dot becomes a scale x scale block.
          if ((glyph.rows[static_cast<std::size_t>(row)] >> (4 - dot) & 1) == 0) continue;
          const int x = left + dot * l.scale;
          const int y = top + row * l.scale;
          Fill(pixels, stride, x, y, x + l.scale, y + l.scale, kTestInk);
        }
      }
      left += kCellDots * l.scale;
    }
    top += l.line_height;
  }
  // Clipped on both axes because marker_top is held at band_top or lower, which on a short band
  // can put the square past the bottom.
  const int marker_left = l.MarkerLeft(sequence, width);
  Fill(pixels, stride, marker_left, l.marker_top, std::min(width, marker_left + l.marker_size),
       std::min(height, l.marker_top + l.marker_size), kTestInk);
}

// Each pair of pixels becomes Y0 U Y1 V, with luma per pixel and chroma from the pair's averaged
// colour. The loop advances 8 input bytes at a time and leaves a lone last pixel of an odd width
// unwritten. White gives Y 235, U 128, V 128.
void Rgb32ToYuy2(const std::uint8_t* rgb, int rgb_stride, int width, int height, std::uint8_t* yuy2,
                 int yuy2_stride) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = rgb + static_cast<std::ptrdiff_t>(y) * rgb_stride;
    std::uint8_t* out = yuy2 + static_cast<std::ptrdiff_t>(y) * yuy2_stride;
    for (int x = 0; x + 1 < width; x += 2, in += 8, out += 4) {
      // B G R X bytes per pixel.
      const int b0 = in[0], g0 = in[1], r0 = in[2], b1 = in[4], g1 = in[5], r1 = in[6];
      // Fixed point scaled by 256, with +128 rounding before the shift: for white, (56100 + 128)
      // >> 8 = 219, plus 16 gives 235.
      const auto luma = [](int r, int g, int b) { return Clamp(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); };
      const int r = (r0 + r1) / 2, g = (g0 + g1) / 2, b = (b0 + b1) / 2;
      out[0] = luma(r0, g0, b0);
      out[1] = Clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      out[2] = luma(r1, g1, b1);
      out[3] = Clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
}

}  // namespace fw::sim

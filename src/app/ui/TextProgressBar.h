// A progress bar that shows a text of its own instead of the percentage: the result bar
// of the main window. Its colours (bar, text, background) are kept so that a view can be
// checked without looking at pixels.
#pragma once

#include <QProgressBar>
#include <QString>
#include <cstdint>

namespace fw::ui {

class TextProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  explicit TextProgressBar(QWidget* parent = nullptr);

  // Colours as 0xRRGGBB.
  void SetColours(std::uint32_t bar, std::uint32_t text, std::uint32_t background);
  std::uint32_t BarColour() const { return bar_; }
  std::uint32_t TextColour() const { return text_colour_; }
  std::uint32_t BackgroundColour() const { return background_; }

  // The text drawn centred on the bar.
  void SetBarText(const QString& text);
  QString text() const override { return bar_text_; }

 private:
  std::uint32_t bar_ = 0;
  std::uint32_t text_colour_ = 0;
  std::uint32_t background_ = 0;
  QString bar_text_;
};

}  // namespace fw::ui

/*
 * Sets up a large, bold progress bar with a range of 0..100 that draws its own stored text instead
 * of a percentage. Colours are applied through a style sheet and also kept in fields so they can
 * be read back.
 */
#include "app/ui/TextProgressBar.h"

namespace fw::ui {

namespace {
// The value is masked to 24 bits and written as six lowercase hex digits: 0xFF8000 gives
// "#ff8000", and 0xFF gives "#0000ff".
QString Css(std::uint32_t rgb) { return QStringLiteral("#%1").arg(rgb & 0xFFFFFFu, 6, 16, QLatin1Char('0')); }
}  // namespace

TextProgressBar::TextProgressBar(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 100);
  setValue(0);
  setTextVisible(true);
  setAlignment(Qt::AlignCenter);
  QFont big = font();
  big.setPointSizeF(big.pointSizeF() * 1.8);
  big.setBold(true);
  setFont(big);
  // The bar is made 12 px taller than the enlarged font so that the text fits.
  setMinimumHeight(QFontMetrics(big).height() + 12);
}

void TextProgressBar::SetColours(std::uint32_t bar, std::uint32_t text, std::uint32_t background) {
  bar_ = bar;
  text_colour_ = text;
  background_ = background;
  // A style sheet rather than the palette: styles that draw the bar themselves ignore the
  // palette's highlight colour.
  setStyleSheet(QStringLiteral("QProgressBar { background-color: %1; color: %2; border: 1px solid #808080; "
                               "text-align: center; } QProgressBar::chunk { background-color: %3; }")
                    .arg(Css(background), Css(text), Css(bar)));
}

void TextProgressBar::SetBarText(const QString& text) {
  bar_text_ = text;
  // A repaint is requested because the text() override supplies the string that is drawn.
  update();
}

}  // namespace fw::ui

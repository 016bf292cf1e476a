/*
 * Strips carriage returns from log text, then appends it at the edit's end and scrolls there.
 */
#include "app/ui/LogText.h"

#include <QPlainTextEdit>

namespace fw::ui {

void AppendLogText(QPlainTextEdit& edit, const QString& text) {
  QString plain = text;
  plain.remove(QLatin1Char('\r'));
  edit.moveCursor(QTextCursor::End);
  edit.insertPlainText(plain);
  edit.moveCursor(QTextCursor::End);
}

}  // namespace fw::ui

// The windows' logs: read-only text edits that take the system's log lines.
#pragma once

#include <QString>

class QPlainTextEdit;

namespace fw::ui {

// Appends log text at the end of the edit and keeps the end in view. Lines end with
// "\r\n"; the edit starts a new paragraph at each '\n', so the '\r' are dropped.
void AppendLogText(QPlainTextEdit& edit, const QString& text);

}  // namespace fw::ui

/*
 * Builds the history dialog: a vertical layout holding one read-only plain text edit named 1007
 * that starts with "N/A".
 */
#include "app/ui/CHistoryDlg.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace fw::ui {

CHistoryDlg::CHistoryDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("History"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QPlainTextEdit(QStringLiteral("N/A"));
  text->setObjectName(QStringLiteral("1007"));
  text->setReadOnly(true);
  layout->addWidget(text);
}

}  // namespace fw::ui

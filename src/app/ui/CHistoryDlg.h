// The history window ("History"): one read-only text (1007), which shows "N/A".
#pragma once

#include <QDialog>

namespace fw::ui {

class CHistoryDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CHistoryDlg(QWidget* parent = nullptr);
};

}  // namespace fw::ui

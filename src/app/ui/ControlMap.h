// The controls of a window by their dialog ids. Each control keeps its id as its object
// name ("1020"), so that tests and screenshots find it by the id.
#pragma once

#include <QString>
#include <QWidget>
#include <map>

namespace fw::ui {

class ControlMap {
 public:
  template <typename T>
  T* Add(int id, T* widget) {
    widget->setObjectName(QString::number(id));
    controls_[id] = widget;
    return widget;
  }
  // The control with this id; null when there is none.
  QWidget* Find(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
  }

 private:
  std::map<int, QWidget*> controls_;
};

}  // namespace fw::ui

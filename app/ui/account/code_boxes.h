#pragma once
// Six one-digit boxes for an e-mailed code. Typing moves along, emptying a box moves back, and a
// pasted code fills the boxes from where it lands (from the first box when it is a whole code).

#include <QWidget>
#include <array>
#include <functional>

class QLineEdit;

namespace quelma {

class CodeBoxes : public QWidget {
public:
  static constexpr int kCount = 6;

  // `onComplete` runs with the code whenever the six boxes together hold six digits.
  explicit CodeBoxes(std::function<void(const QString&)> onComplete, QWidget* parent = nullptr);

  QString code() const;
  void clear();
  void setBoxesEnabled(bool enabled);
  QLineEdit* box(int index) const { return _boxes[static_cast<std::size_t>(index)]; }

private:
  void changed(int index);

  std::array<QLineEdit*, kCount> _boxes{};
  std::function<void(const QString&)> _onComplete;
  bool _updating = false;
};

}  // namespace quelma

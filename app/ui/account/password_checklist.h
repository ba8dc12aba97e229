#pragma once
// Under a new-password field: one row per password rule (met or not) and, once something is typed,
// a three-bar strength meter with its word.

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quelma {

class PasswordChecklist : public QWidget {
public:
  explicit PasswordChecklist(QWidget* parent = nullptr);
  void setPassword(const QString& password);
  // The rows' texts with "✓ " or "○ " in front, for tests and screen readers.
  QStringList rows() const;
  QString strengthWord() const;

private:
  QWidget* _rows = nullptr;
  QWidget* _meter = nullptr;
  QLabel* _strength = nullptr;
  QStringList _rowTexts;
  int _filled = 0;
  friend class StrengthBars;
};

}  // namespace quelma

#pragma once
// The small "Safety code" item of a running session: collapsed, one line to tap; expanded, the
// code in large digits, what to do with it, and "Codes match". A changed code opens it by itself,
// so the warning is seen. Hidden while the connection has no code.

#include <QWidget>
#include <optional>

#include "app/base/subscription.h"
#include "app/session/safety/safety_code_model.h"

class QLabel;
class QPushButton;

namespace quelma {

class SafetyCodeItem : public QWidget {
  Q_OBJECT
public:
  // `onDark`: drawn over the remote video (light text on a dark strip) rather than on a card.
  SafetyCodeItem(SafetyCodeSource& source, bool onDark, QWidget* parent = nullptr);

  bool expanded() const { return _expanded; }
  void setExpanded(bool expanded);
  QPushButton* toggle() const { return _toggle; }
  QPushButton* matchButton() const { return _match; }
  QString codeText() const;
  QString noteText() const;
  // Called when the item's size changes (its parent places it again).
  std::function<void()> sizeChanged;

private:
  void refresh();

  SafetyCodeSource& _source;
  bool _expanded = false;
  std::optional<SafetyCodeView> _shown;
  QPushButton* _toggle;
  QWidget* _panel;
  QLabel* _code;
  QLabel* _note;
  QPushButton* _match;
  Subscription _changes;
};

}  // namespace quelma

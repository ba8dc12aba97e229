#pragma once
// The dismissible notice of a newer build, at the bottom of the window.

#include <QWidget>
#include <cstdint>
#include <functional>

#include "app/ui/theme/components.h"

class QPushButton;
class QToolButton;

namespace quelma {

class UpdateNotice : public QuelmaCard {
public:
  UpdateNotice(std::int64_t latestBuild, std::function<void()> onUpdate, std::function<void()> onDismiss,
               QWidget* parent = nullptr);

  QPushButton* updateButton() const { return _update; }
  QToolButton* dismissButton() const { return _dismiss; }

protected:
  // Announced to screen readers each time it is shown.
  void showEvent(QShowEvent* event) override;

private:
  QPushButton* _update = nullptr;
  QToolButton* _dismiss = nullptr;
};

}  // namespace quelma

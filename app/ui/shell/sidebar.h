#pragma once
// The navigation sidebar: one item per destination, a gap, the account chip when there is one, and
// the footer with the wordmark.

#include <QWidget>
#include <functional>
#include <map>

#include "app/common/platform.h"
#include "app/ui/shell/destinations.h"

class QAbstractButton;

namespace quelma {

class QuelmaSidebar : public QWidget {
public:
  static constexpr int kWidth = 196;

  // `accountChip` is none in a one-shot launch (and until accounts are offered).
  QuelmaSidebar(QuelmaDestination current, std::function<void(QuelmaDestination)> onSelect,
                QWidget* accountChip = nullptr, QuelmaPlatform platform = currentPlatform(), QWidget* parent = nullptr);

  void setCurrent(QuelmaDestination destination);
  QuelmaDestination current() const { return _current; }
  QAbstractButton* item(QuelmaDestination destination) const { return _items.at(destination); }
  QWidget* accountChip() const { return _accountChip; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QuelmaDestination _current;
  std::map<QuelmaDestination, QAbstractButton*> _items;
  QWidget* _accountChip;
};

}  // namespace quelma

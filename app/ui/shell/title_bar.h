#pragma once
// The title strip: the wordmark on the title-bar background. Window controls come from the
// system's frame.

#include <QWidget>

#include "app/common/platform.h"

namespace quelma {

class QuelmaTitleBar : public QWidget {
public:
  explicit QuelmaTitleBar(QuelmaPlatform platform = currentPlatform(), QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace quelma

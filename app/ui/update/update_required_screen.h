#pragma once
// The page shown over everything while this build may no longer be used: what is required, and
// one way on, the update page in the browser.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/common/platform.h"
#include "app/config/app_version.h"

class QLabel;
class QPushButton;

namespace quelma {

// Opens the address in the system browser; false (or a throw) when it could not.
using OpenAddress = std::function<bool(const std::string& address)>;

// Runs `open` for the address; a refusal is logged as "could not open <address>", a throw with its
// error after a colon. True only when the address was opened.
bool openUpdateAddress(const OpenAddress& open, const std::string& address);

struct UpdateRequiredInputs {
  std::optional<AppBuild> build;
  std::int64_t minBuild = 0;
  std::string address;
  OpenAddress open;
  std::optional<std::string> message;  // the backend's, shown instead of the default text
  QuelmaPlatform platform = currentPlatform();
};

class UpdateRequiredScreen : public QWidget {
public:
  explicit UpdateRequiredScreen(UpdateRequiredInputs inputs, QWidget* parent = nullptr);

  QPushButton* updateButton() const { return _update; }
  // The failure line under the button, when opening failed.
  std::optional<QString> failureText() const;

protected:
  void paintEvent(QPaintEvent*) override;

private:
  void openUpdatePage();

  UpdateRequiredInputs _in;
  QPushButton* _update = nullptr;
  QLabel* _failure = nullptr;
  bool _opening = false;
};

}  // namespace quelma

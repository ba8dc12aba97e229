#pragma once
// At most one Computer ID waiting to be put into the connect card (after "Nobody there? Use the
// unattended password").

#include <optional>
#include <string>

#include "app/base/change_notifier.h"

namespace quelma {

class ConnectPrefill : public ChangeNotifier {
public:
  void usePasswordFor(std::string computerId) {
    _computerId = std::move(computerId);
    notifyListeners();
  }
  std::optional<std::string> take() { return std::exchange(_computerId, std::nullopt); }
  bool holdsId() const { return _computerId.has_value(); }

private:
  std::optional<std::string> _computerId;
};

}  // namespace quelma

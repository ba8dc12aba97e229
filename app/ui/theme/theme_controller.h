#pragma once
// Which theme the window shows: following the system, light or dark. Kept in memory only, so every
// start follows the system again.

#include <functional>

#include "app/base/change_notifier.h"

namespace quelma {

enum class ThemeMode { system, light, dark };

class ThemeController : public ChangeNotifier {
public:
  // Tells whether the platform currently prefers a dark look.
  using SystemIsDark = std::function<bool()>;

  // Without a source the system's preference is read from the application's palette.
  explicit ThemeController(SystemIsDark systemIsDark = {});

  ThemeMode mode() const { return _mode; }
  // Notifies only when the mode changes.
  void set(ThemeMode mode);
  bool isDark() const;
  void toggle() { set(isDark() ? ThemeMode::light : ThemeMode::dark); }

  // The platform's own preference, judged by how dark its window colour is.
  static bool platformPrefersDark();

private:
  SystemIsDark _systemIsDark;
  ThemeMode _mode = ThemeMode::system;
};

}  // namespace quelma

#pragma once
// The platform's persistent preference store: one JSON object in a file in the per-user
// application-data folder, shared by the launch preferences and the backend client's login.
// Every change is a read-modify-write under a lock file and lands through a temporary file and a
// rename, so two running copies (two profiles) do not lose each other's keys and a crash never
// leaves a torn file. A file that does not parse is reported, treated as empty, and set aside
// (renamed, never overwritten) the first time something is written.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/config/app_config.h"

namespace quelma {

class PreferenceStore {
public:
  explicit PreferenceStore(QString path);

  // %APPDATA%\<company>\Quelma\shared_preferences.json on Windows,
  // $XDG_DATA_HOME/Quelma/shared_preferences.json (default ~/.local/share) elsewhere.
  static QString defaultPath(const Environment& environment);

  const QString& path() const { return _path; }

  std::optional<bool> readBool(const std::string& key) const;
  std::optional<std::string> readString(const std::string& key) const;
  // Each returns false (and logs) when the change could not be written.
  bool writeBool(const std::string& key, bool value);
  bool writeString(const std::string& key, const std::string& value);
  bool remove(const std::string& key);

private:
  struct Contents {
    nlohmann::json values = nlohmann::json::object();
    bool corrupt = false;
  };
  Contents load() const;
  bool update(const std::string& key, const std::optional<nlohmann::json>& value);

  QString _path;
};

}  // namespace quelma

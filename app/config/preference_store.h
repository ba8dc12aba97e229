#pragma once
// The platform's persistent preference store: one JSON object in a file in the per-user
// application-data folder, shared by the launch preferences and the backend client's login.
// Every change is a read-modify-write under a lock file and lands through a temporary file and a
// rename, so two running copies (two profiles) do not lose each other's keys and a crash never
// leaves a torn file. A file that does not parse is reported, treated as empty, and set aside
// (renamed, never overwritten) the first time something is written. A file that exists but cannot
// be read (after a few tries) is neither: reads throw `PreferenceReadError` and writes refuse, so
// nothing is decided on, or written over, a login that is there but out of reach for the moment.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/config/app_config.h"

namespace quelma {

class PreferenceReadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class PreferenceStore {
public:
  explicit PreferenceStore(QString path);

  // %APPDATA%\<company>\Quelma\shared_preferences.json on Windows,
  // $XDG_DATA_HOME/Quelma/shared_preferences.json (default ~/.local/share) elsewhere.
  static QString defaultPath(const Environment& environment);

  const QString& path() const { return _path; }

  // Nothing when the key is absent (or holds another type); PreferenceReadError when the file
  // exists but cannot be read.
  std::optional<bool> readBool(const std::string& key) const;
  std::optional<std::string> readString(const std::string& key) const;
  // Each returns false (and logs) when the change could not be written.
  bool writeBool(const std::string& key, bool value);
  bool writeString(const std::string& key, const std::string& value);
  bool remove(const std::string& key);

private:
  enum class FileState { absent, read, corrupt, unreadable };
  struct Contents {
    nlohmann::json values = nlohmann::json::object();
    FileState state = FileState::absent;
  };
  // Expects the lock to be held.
  Contents loadLocked() const;
  // Takes the lock for the read.
  Contents load() const;
  bool update(const std::string& key, const std::optional<nlohmann::json>& value);

  QString _path;
};

}  // namespace quelma

#pragma once
// Named boolean flags that outlive a launch (relay-only, unattended choices), or, in a one-shot
// launch, only the process.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/config/preference_store.h"

namespace quelma {

class LaunchPreferences {
public:
  virtual ~LaunchPreferences() = default;
  // Nothing when never stored; may throw when the store cannot be read.
  virtual std::optional<bool> readFlag(const std::string& key) = 0;
  // False when the flag could not be saved.
  [[nodiscard]] virtual bool writeFlag(const std::string& key, bool value) = 0;
};

class StoredPreferences final : public LaunchPreferences {
public:
  explicit StoredPreferences(std::shared_ptr<PreferenceStore> store) : _store(std::move(store)) {}
  std::optional<bool> readFlag(const std::string& key) override { return _store->readBool(key); }
  bool writeFlag(const std::string& key, bool value) override { return _store->writeBool(key, value); }

private:
  std::shared_ptr<PreferenceStore> _store;
};

class MemoryPreferences final : public LaunchPreferences {
public:
  explicit MemoryPreferences(std::map<std::string, bool> flags = {}) : _flags(std::move(flags)) {}
  std::optional<bool> readFlag(const std::string& key) override {
    const auto found = _flags.find(key);
    return found == _flags.end() ? std::nullopt : std::optional<bool>(found->second);
  }
  bool writeFlag(const std::string& key, bool value) override {
    _flags[key] = value;
    return true;
  }

private:
  std::map<std::string, bool> _flags;
};

}  // namespace quelma

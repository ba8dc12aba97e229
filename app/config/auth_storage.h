#pragma once
// Where the backend client keeps this device's login (one session text) and its PKCE verifiers.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/config/preference_store.h"

namespace quelma {

class AuthStorage {
public:
  virtual ~AuthStorage() = default;
  virtual void initialize() = 0;
  virtual bool hasAccessToken() = 0;
  virtual std::optional<std::string> accessToken() = 0;
  // False when the session could not be saved (the caller keeps it and tries again).
  [[nodiscard]] virtual bool persistSession(const std::string& session) = 0;
  virtual void removePersistedSession() = 0;
};

// A one-shot launch's login: held in memory only, so the next launch starts signed out.
class MemoryLocalStorage final : public AuthStorage {
public:
  void initialize() override {}
  bool hasAccessToken() override { return _session.has_value(); }
  std::optional<std::string> accessToken() override { return _session; }
  bool persistSession(const std::string& session) override {
    _session = session;
    return true;
  }
  void removePersistedSession() override { _session.reset(); }

private:
  std::optional<std::string> _session;
};

// The persistent login: a text under `key` in the preference store.
class StoredAuthStorage final : public AuthStorage {
public:
  StoredAuthStorage(std::shared_ptr<PreferenceStore> store, std::string key)
      : _store(std::move(store)), _key(std::move(key)) {}
  void initialize() override {}
  bool hasAccessToken() override { return _store->readString(_key).has_value(); }
  std::optional<std::string> accessToken() override { return _store->readString(_key); }
  bool persistSession(const std::string& session) override { return _store->writeString(_key, session); }
  void removePersistedSession() override { _store->remove(_key); }

private:
  std::shared_ptr<PreferenceStore> _store;
  std::string _key;
};

class PkceStorage {
public:
  virtual ~PkceStorage() = default;
  virtual std::optional<std::string> getItem(const std::string& key) = 0;
  virtual void setItem(const std::string& key, const std::string& value) = 0;
  virtual void removeItem(const std::string& key) = 0;
};

class MemoryPkceStorage final : public PkceStorage {
public:
  explicit MemoryPkceStorage(std::map<std::string, std::string> items = {}) : _items(std::move(items)) {}
  std::optional<std::string> getItem(const std::string& key) override {
    const auto found = _items.find(key);
    return found == _items.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  void setItem(const std::string& key, const std::string& value) override { _items[key] = value; }
  void removeItem(const std::string& key) override { _items.erase(key); }

private:
  std::map<std::string, std::string> _items;
};

}  // namespace quelma

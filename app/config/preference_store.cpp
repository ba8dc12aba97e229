#include "app/config/preference_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QThread>

#include "app/base/log.h"
#include "app/config/build_settings.h"

namespace quelma {

namespace {

std::string lookup(const Environment& environment, const char* name) {
  const auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

}  // namespace

PreferenceStore::PreferenceStore(QString path) : _path(std::move(path)) {}

QString PreferenceStore::defaultPath(const Environment& environment) {
#ifdef _WIN32
  const QString base = QString::fromStdString(lookup(environment, "APPDATA"));
  return base + "/" + QStringLiteral(QUELMA_COMPANY_NAME) + "/Quelma/shared_preferences.json";
#else
  QString base = QString::fromStdString(lookup(environment, "XDG_DATA_HOME"));
  if (base.isEmpty()) base = QString::fromStdString(lookup(environment, "HOME")) + "/.local/share";
  return base + "/Quelma/shared_preferences.json";
#endif
}

namespace {

// A file that exists but does not open is read again a few times before it counts as unreadable:
// another program (a virus scanner, a backup) may hold it for a moment.
constexpr int readAttempts = 3;
constexpr unsigned long readRetryMilliseconds = 50;
constexpr int lockWaitMilliseconds = 5000;

}  // namespace

PreferenceStore::Contents PreferenceStore::loadLocked() const {
  QFile file(_path);
  for (int attempt = 1;; ++attempt) {
    if (!file.exists()) return {};
    if (file.open(QIODevice::ReadOnly)) break;
    if (attempt == readAttempts) {
      appLog("preferences: cannot read " + _path + ": " + file.errorString());
      return {nlohmann::json::object(), FileState::unreadable};
    }
    QThread::msleep(readRetryMilliseconds);
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    appLog("preferences: cannot read " + _path + ": " + file.errorString());
    return {nlohmann::json::object(), FileState::unreadable};
  }
  auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    appLog("preferences: " + _path + " is not a JSON object; reading it as empty");
    return {nlohmann::json::object(), FileState::corrupt};
  }
  return {std::move(json), FileState::read};
}

PreferenceStore::Contents PreferenceStore::load() const {
  if (!QFile::exists(_path)) return {};
  QLockFile lock(_path + ".lock");
  lock.setStaleLockTime(10000);
  // A writer replaces the file whole, so a read that cannot get the lock still sees a whole file.
  if (!lock.tryLock(lockWaitMilliseconds)) appLog("preferences: " + _path + " stays locked; reading it anyway");
  Contents contents = loadLocked();
  if (contents.state == FileState::unreadable) throw PreferenceReadError("the preferences cannot be read");
  return contents;
}

std::optional<bool> PreferenceStore::readBool(const std::string& key) const {
  const Contents contents = load();
  const auto found = contents.values.find(key);
  if (found == contents.values.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::string> PreferenceStore::readString(const std::string& key) const {
  const Contents contents = load();
  const auto found = contents.values.find(key);
  if (found == contents.values.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool PreferenceStore::writeBool(const std::string& key, bool value) { return update(key, nlohmann::json(value)); }

bool PreferenceStore::writeString(const std::string& key, const std::string& value) {
  return update(key, nlohmann::json(value));
}

bool PreferenceStore::remove(const std::string& key) { return update(key, std::nullopt); }

bool PreferenceStore::update(const std::string& key, const std::optional<nlohmann::json>& value) {
  const QFileInfo info(_path);
  if (!QDir().mkpath(info.absolutePath())) {
    appLog("preferences: cannot create " + info.absolutePath());
    return false;
  }
  QLockFile lock(_path + ".lock");
  lock.setStaleLockTime(10000);
  if (!lock.tryLock(lockWaitMilliseconds)) {
    appLog("preferences: " + _path + " stays locked by another process; the change is not saved");
    return false;
  }
  Contents contents = loadLocked();
  if (contents.state == FileState::unreadable) {
    // Writing now would replace keys that are there but out of reach, such as the device's login.
    appLog("preferences: " + _path + " cannot be read; the change is not saved");
    return false;
  }
  if (contents.state == FileState::corrupt) {
    // Keep what could not be read for a person to look at instead of writing over it.
    const QString aside = _path + ".corrupt-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmss");
    if (!QFile::rename(_path, aside)) {
      appLog("preferences: cannot set the unreadable " + _path + " aside; the change is not saved");
      return false;
    }
    appLog("preferences: set the unreadable file aside as " + aside);
  }
  if (value) {
    contents.values[key] = *value;
  } else {
    contents.values.erase(key);
  }
  QSaveFile file(_path);
  if (!file.open(QIODevice::WriteOnly)) {
    appLog("preferences: cannot write " + _path + ": " + file.errorString());
    return false;
  }
  // The store holds the device's login: readable by its owner only.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const std::string text = contents.values.dump(2);
  file.write(text.data(), static_cast<qint64>(text.size()));
  if (!file.commit()) {
    appLog("preferences: cannot write " + _path + ": " + file.errorString());
    return false;
  }
  return true;
}

}  // namespace quelma

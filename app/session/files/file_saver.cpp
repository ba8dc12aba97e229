#include "app/session/files/file_saver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <filesystem>
#include <system_error>

#include "app/base/log.h"
#include "app/protocol/transfer_id.h"
#include "app/session/files/file_names.h"

namespace quelma {
namespace {

void filesLog(const std::string& line) { appLog("[files] " + line); }

std::filesystem::path fsPath(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(path.toStdString());
#endif
}

// The disk of the folder; it may not exist yet, so the nearest folder that does answers.
std::optional<QStorageInfo> storageOf(const std::string& path) {
  QDir dir(QString::fromStdString(path));
  while (!dir.exists() && !dir.isRoot()) {
    if (!dir.cdUp()) break;
  }
  const QStorageInfo storage(dir.absolutePath());
  if (!storage.isValid() || !storage.isReady()) return std::nullopt;
  return storage;
}

bool somethingAt(const QString& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), error));
}

void removeQuietly(const QString& path) {
  std::error_code ignored;
  std::filesystem::remove(fsPath(path), ignored);
}

class DownloadsIncomingFile final : public IncomingFile {
public:
  DownloadsIncomingFile(std::shared_ptr<const DownloadsFileSaver> saver, QString temporaryPath, std::string name)
      : _saver(std::move(saver)), _temporaryPath(std::move(temporaryPath)), _name(std::move(name)),
        _file(_temporaryPath) {}
  ~DownloadsIncomingFile() override { discard(); }

  void open() {
    if (!_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      // Creating and opening are one exclusive step: a failure created nothing, and whatever is
      // already there under that name is not ours to delete.
      _settled = true;
      throw FileError("could not create " + _temporaryPath.toStdString() + ": " + _file.errorString().toStdString());
    }
  }

  void write(std::span<const std::uint8_t> bytes) override {
    if (_closed || _settled) throw FileError("the file is already closed");
    if (_saver->hooks().beforeWrite) _saver->hooks().beforeWrite(_written, bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
      const qint64 wrote =
          _file.write(reinterpret_cast<const char*>(bytes.data() + at), static_cast<qint64>(bytes.size() - at));
      if (wrote <= 0) throw FileError(_file.errorString().toStdString());
      at += static_cast<std::size_t>(wrote);
    }
    _written += bytes.size();
  }

  std::string finish() override {
    if (_settled) throw FileError("the file is already closed");
    try {
      closeHandle(true);
      if (_saver->mark() == DownloadMark::windowsMarkOfTheWeb) markOfTheWeb();
      std::string placed = _saver->place(_temporaryPath.toStdString(), _name);
      _settled = true;
      return placed;
    } catch (...) {
      discard();
      throw;
    }
  }

  void discard() noexcept override {
    if (_settled) return;
    _settled = true;
    try {
      closeHandle(false);
    } catch (...) {
    }
    removeQuietly(_temporaryPath);
  }

private:
  void closeHandle(bool checked) {
    if (_closed) return;
    _closed = true;
    // QFile buffers: flush first so a full disk shows here and not as a silently short file.
    const bool flushed = _file.flush();
    const QString reason = _file.errorString();
    _file.close();
    if (checked && (!flushed || _file.error() != QFileDevice::NoError)) throw FileError(reason.toStdString());
  }

  void markOfTheWeb() {
    QFile stream(_temporaryPath + ":Zone.Identifier");
    if (!stream.open(QIODevice::WriteOnly) || stream.write("[ZoneTransfer]\r\nZoneId=3\r\n") < 0) {
      filesLog("Mark of the Web not written: " + stream.errorString().toStdString());
    }
  }

  std::shared_ptr<const DownloadsFileSaver> _saver;
  QString _temporaryPath;
  std::string _name;
  QFile _file;
  std::uint64_t _written = 0;
  bool _closed = false;
  bool _settled = false;
};

}  // namespace

std::shared_ptr<DownloadsFileSaver> DownloadsFileSaver::create(std::string folder, DownloadMark mark, Hooks hooks) {
  return std::shared_ptr<DownloadsFileSaver>(new DownloadsFileSaver(std::move(folder), mark, std::move(hooks)));
}

std::optional<std::string> DownloadsFileSaver::downloadsFolder(bool windows) {
  const QString home = qEnvironmentVariable(windows ? "USERPROFILE" : "HOME");
  if (home.isEmpty()) return std::nullopt;
  return QDir::cleanPath(home + "/Downloads/Quelma").toStdString();
}

std::unique_ptr<IncomingFile> DownloadsFileSaver::create(const std::string& transferId, const std::string& name) {
  // The identifier names a file here: only the exact identifier form may reach the disk.
  if (!isTransferId(transferId)) throw FileError("not a transfer identifier");
  const QString folder = QString::fromStdString(_folder);
  if (!QDir().mkpath(folder)) throw FileError("could not create the folder " + _folder);
  auto file = std::make_unique<DownloadsIncomingFile>(
      shared_from_this(), QDir(folder).filePath(QString::fromStdString(transferId) + ".part"), sanitizeFileName(name));
  file->open();
  return file;
}

std::optional<std::uint64_t> DownloadsFileSaver::freeBytes() const {
  if (_hooks.freeBytes) return _hooks.freeBytes();
  const auto storage = storageOf(_folder);
  if (!storage) return std::nullopt;
  return static_cast<std::uint64_t>(storage->bytesAvailable());
}

std::optional<std::uint64_t> DownloadsFileSaver::totalBytes() const {
  if (_hooks.totalBytes) return _hooks.totalBytes();
  if (_hooks.freeBytes) return std::nullopt;
  const auto storage = storageOf(_folder);
  if (!storage) return std::nullopt;
  return static_cast<std::uint64_t>(storage->bytesTotal());
}

int DownloadsFileSaver::removeStaleParts(std::chrono::system_clock::duration age,
                                         std::chrono::system_clock::time_point now) const {
  const QDir folder(QString::fromStdString(_folder));
  if (!folder.exists()) return 0;
  const QDateTime before = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>((now - age).time_since_epoch()).count());
  int removed = 0;
  for (const QFileInfo& entry : folder.entryInfoList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)) {
    // Only names this saver makes: a file of the person's that happens to end in ".part" stays.
    const QString name = entry.fileName();
    if (!isTransferId(name.chopped(5).toStdString()) || entry.isSymLink()) continue;
    if (entry.lastModified() >= before) continue;
    if (QFile::remove(entry.absoluteFilePath())) {
      ++removed;
    } else {
      filesLog("could not remove a leftover " + name.toStdString());
    }
  }
  return removed;
}

std::string DownloadsFileSaver::place(const std::string& temporaryPath, const std::string& name) const {
  const QString folder = QString::fromStdString(_folder);
  const QString full = QString::fromStdString(name);
  const qsizetype dot = full.lastIndexOf('.');
  const QString stem = dot > 0 ? full.left(dot) : full;
  const QString extension = dot > 0 ? full.mid(dot) : QString();
  for (int n = 1; n <= 9999; ++n) {
    const QString candidate = n == 1 ? full : stem + " (" + QString::number(n) + ")" + extension;
    const QString path = QDir(folder).filePath(candidate);
    QFile placeholder(path);
    if (!placeholder.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (somethingAt(path)) continue;
      throw FileError("could not create " + path.toStdString() + ": " + placeholder.errorString().toStdString());
    }
    placeholder.close();
    std::error_code error;
    std::filesystem::rename(fsPath(QString::fromStdString(temporaryPath)), fsPath(path), error);
    if (error) {
      removeQuietly(path);
      throw FileError("could not rename into " + path.toStdString() + ": " + error.message());
    }
    return path.toStdString();
  }
  throw FileError("no free name for " + name + " in " + _folder);
}

}  // namespace quelma

#pragma once
// Where received files go. A file is written under a temporary ".part" name and only renamed to a
// free final name once the engine has checked its hash; every other way out deletes it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/session/files/file_source.h"

namespace quelma {

class IncomingFile {
public:
  virtual ~IncomingFile() = default;
  // Appends all bytes; throws FileError ("the file is already closed" after finish or discard).
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Closes, marks and places the file under a free final name; returns that path. On failure the
  // temporary file is gone and FileError is thrown.
  virtual std::string finish() = 0;
  // Deletes the temporary file. Never fails; does nothing once the file was placed.
  virtual void discard() noexcept = 0;
};

class FileSaver {
public:
  virtual ~FileSaver() = default;
  // `transferId` names the temporary file; `name` is the (sanitized) name the file will get.
  // Throws FileError.
  virtual std::unique_ptr<IncomingFile> create(const std::string& transferId, const std::string& name) = 0;
  // Bytes free where files are saved, and the size of that disk, when they can be told.
  virtual std::optional<std::uint64_t> freeBytes() const { return std::nullopt; }
  virtual std::optional<std::uint64_t> totalBytes() const { return std::nullopt; }
  // Deletes the temporary files a crash left behind, last written more than `age` before `now`
  // (younger ones may belong to a copy that is receiving); returns how many went.
  virtual int removeStaleParts(std::chrono::system_clock::duration /*age*/,
                               std::chrono::system_clock::time_point /*now*/) const {
    return 0;
  }
};

enum class DownloadMark { windowsMarkOfTheWeb, none };

class DownloadsFileSaver final : public FileSaver, public std::enable_shared_from_this<DownloadsFileSaver> {
public:
  // Seams for tests: a write check that can throw as a full disk would, and the disk's space.
  struct Hooks {
    std::function<void(std::uint64_t writtenSoFar, std::size_t count)> beforeWrite;
    std::function<std::optional<std::uint64_t>()> freeBytes;
    std::function<std::optional<std::uint64_t>()> totalBytes;
  };

  static std::shared_ptr<DownloadsFileSaver> create(std::string folder, DownloadMark mark, Hooks hooks = {});

  // "USERPROFILE" + "\Downloads\Quelma" on Windows, else "HOME" + "/Downloads/Quelma"; none when
  // the variable is missing or empty.
  static std::optional<std::string> downloadsFolder(bool windows);

  std::unique_ptr<IncomingFile> create(const std::string& transferId, const std::string& name) override;
  std::optional<std::uint64_t> freeBytes() const override;
  std::optional<std::uint64_t> totalBytes() const override;

  // Only "<transfer id>.part" files, the names this saver makes.
  int removeStaleParts(std::chrono::system_clock::duration age,
                       std::chrono::system_clock::time_point now) const override;

  const std::string& folder() const { return _folder; }
  DownloadMark mark() const { return _mark; }
  const Hooks& hooks() const { return _hooks; }

  // Places `temporaryPath` under a free name made from `name` in the folder; returns the path.
  std::string place(const std::string& temporaryPath, const std::string& name) const;

private:
  DownloadsFileSaver(std::string folder, DownloadMark mark, Hooks hooks)
      : _folder(std::move(folder)), _mark(mark), _hooks(std::move(hooks)) {}

  std::string _folder;
  DownloadMark _mark;
  Hooks _hooks;
};

}  // namespace quelma

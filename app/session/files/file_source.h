#pragma once
// Where the files a person sends are read from. The engine asks for a description first (only
// readable regular files are sent) and then reads the file in chunks.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelma {

// A file-system failure, with a message fit for a log line.
class FileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct FileDescription {
  std::string name;  // base name
  std::uint64_t size = 0;
  std::optional<std::string> mime;
  bool operator==(const FileDescription&) const = default;
};

class OutgoingFile {
public:
  virtual ~OutgoingFile() = default;
  // The next bytes, at most `count`; fewer (or none) at the end of the file. Throws FileError.
  virtual std::vector<std::uint8_t> read(std::size_t count) = 0;
  // Never fails.
  virtual void close() noexcept = 0;
};

class FileSource {
public:
  virtual ~FileSource() = default;
  // None unless the path is a regular file this process can read.
  virtual std::optional<FileDescription> describe(const std::string& path) = 0;
  // Throws FileError.
  virtual std::unique_ptr<OutgoingFile> open(const std::string& path) = 0;
};

class LocalFileSource final : public FileSource {
public:
  std::optional<FileDescription> describe(const std::string& path) override;
  std::unique_ptr<OutgoingFile> open(const std::string& path) override;
};

}  // namespace quelma

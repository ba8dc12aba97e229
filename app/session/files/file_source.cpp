#include "app/session/files/file_source.h"

#include <QFile>
#include <QFileInfo>

#include "app/session/files/file_names.h"

namespace quelma {
namespace {

class LocalOutgoingFile final : public OutgoingFile {
public:
  explicit LocalOutgoingFile(const QString& path) : _file(path) {
    if (!_file.open(QIODevice::ReadOnly)) throw FileError(_file.errorString().toStdString());
  }
  ~LocalOutgoingFile() override { close(); }

  std::vector<std::uint8_t> read(std::size_t count) override {
    if (!_file.isOpen()) throw FileError("the file is already closed");
    std::vector<std::uint8_t> bytes(count);
    const qint64 got = _file.read(reinterpret_cast<char*>(bytes.data()), static_cast<qint64>(count));
    if (got < 0) throw FileError(_file.errorString().toStdString());
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }
  void close() noexcept override { _file.close(); }

private:
  QFile _file;
};

}  // namespace

std::optional<FileDescription> LocalFileSource::describe(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  if (!info.exists() || !info.isFile() || !info.isReadable()) return std::nullopt;
  FileDescription description;
  description.name = baseName(path);
  description.size = static_cast<std::uint64_t>(info.size());
  description.mime = mimeForName(description.name);
  return description;
}

std::unique_ptr<OutgoingFile> LocalFileSource::open(const std::string& path) {
  return std::make_unique<LocalOutgoingFile>(QString::fromStdString(path));
}

}  // namespace quelma

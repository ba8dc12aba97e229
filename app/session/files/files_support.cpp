#include "app/session/files/files_support.h"

#include <QString>

namespace quelma {

std::optional<FilesSupport> FilesSupport::forPlatform(QuelmaPlatform platform,
                                                      std::function<QCoro::Task<std::string>()> computerName) {
  if (platform != QuelmaPlatform::windows && platform != QuelmaPlatform::mac && platform != QuelmaPlatform::linux) {
    return std::nullopt;
  }
  const bool windows = platform == QuelmaPlatform::windows;
  const auto folder = DownloadsFileSaver::downloadsFolder(windows);
  if (!folder) return std::nullopt;
  FilesSupport support;
  support.computerName = std::move(computerName);
  support.source = std::make_shared<LocalFileSource>();
  support.saver = DownloadsFileSaver::create(*folder, windows ? DownloadMark::windowsMarkOfTheWeb : DownloadMark::none);
  return support;
}

std::string filesLocalName(const std::string& computerName, QuelmaPlatform platform) {
  const std::string trimmed = QString::fromStdString(computerName).trimmed().toStdString();
  return trimmed.empty() ? defaultDeviceLabel(platform) : trimmed;
}

}  // namespace quelma

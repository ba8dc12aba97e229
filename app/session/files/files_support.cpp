#include "app/session/files/files_support.h"

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/common/text.h"

namespace quelma {

std::optional<FilesSupport> FilesSupport::forPlatform(QuelmaPlatform platform,
                                                      std::function<QCoro::Task<std::string>()> computerName,
                                                      DownloadsFileSaver::Hooks space) {
  if (platform != QuelmaPlatform::windows && platform != QuelmaPlatform::mac && platform != QuelmaPlatform::linux) {
    return std::nullopt;
  }
  const bool windows = platform == QuelmaPlatform::windows;
  const auto folder = DownloadsFileSaver::downloadsFolder(windows);
  if (!folder) return std::nullopt;
  FilesSupport support;
  support.computerName = std::move(computerName);
  support.source = std::make_shared<LocalFileSource>();
  support.saver = DownloadsFileSaver::create(*folder, windows ? DownloadMark::windowsMarkOfTheWeb : DownloadMark::none,
                                             std::move(space));
  return support;
}

std::string filesLocalName(const std::string& computerName, QuelmaPlatform platform) {
  return cleanLabel(computerName, 64).value_or(defaultDeviceLabel(platform));
}

QCoro::Task<std::string> readFilesLocalName(FilesSupport support, QuelmaPlatform platform) {
  std::string name;
  try {
    if (support.computerName) name = co_await support.computerName();
  } catch (...) {
    appLog("[files] no device name: " + describe(std::current_exception()));
  }
  co_return filesLocalName(name, platform);
}

}  // namespace quelma

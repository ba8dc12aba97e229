#pragma once
// What a session needs to offer file transfer on this platform: the computer's name for the
// hello, where sent files are read and where received files are saved.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/platform.h"
#include "app/session/files/file_saver.h"
#include "app/session/files/file_source.h"

namespace quelma {

struct FilesSupport {
  std::function<QCoro::Task<std::string>()> computerName;
  std::shared_ptr<FileSource> source;
  std::shared_ptr<FileSaver> saver;

  // Desktop platforms only, and only when the downloads folder can be found; none otherwise (the
  // session then offers no file transfer).
  // `space`: how the saver reads the disk's space; the file system's own answer when empty.
  static std::optional<FilesSupport> forPlatform(QuelmaPlatform platform,
                                                 std::function<QCoro::Task<std::string>()> computerName,
                                                 DownloadsFileSaver::Hooks space = {});
};

// The name this side gives in its hello: the computer's name cleaned as the backend cleans device
// names, or the platform's default.
std::string filesLocalName(const std::string& computerName, QuelmaPlatform platform);
// The same, with the computer's name read through `support`; a failed read is logged and gives the
// default.
QCoro::Task<std::string> readFilesLocalName(FilesSupport support, QuelmaPlatform platform);

}  // namespace quelma

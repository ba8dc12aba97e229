#include "app/common/platform.h"

namespace quelma {

std::string platformLabel(QuelmaPlatform platform) {
  switch (platform) {
    case QuelmaPlatform::mac: return "macos";
    case QuelmaPlatform::iphone: return "ios";
    case QuelmaPlatform::windows: return "windows";
    case QuelmaPlatform::android: return "android";
    case QuelmaPlatform::linux: return "linux";
  }
  return "windows";
}

std::string deviceWord(QuelmaPlatform platform) {
  switch (platform) {
    case QuelmaPlatform::mac: return "Mac";
    case QuelmaPlatform::iphone: return "iPhone";
    case QuelmaPlatform::android: return "Android phone";
    case QuelmaPlatform::windows:
    case QuelmaPlatform::linux: return "PC";
  }
  return "PC";
}

std::string defaultDeviceLabel(QuelmaPlatform platform) {
  switch (platform) {
    case QuelmaPlatform::mac: return "Mac";
    case QuelmaPlatform::iphone: return "iPhone";
    case QuelmaPlatform::android: return "Android phone";
    case QuelmaPlatform::windows: return "Windows PC";
    case QuelmaPlatform::linux: return "Linux PC";
  }
  return "Windows PC";
}

bool takesDesktopBranch(QuelmaPlatform platform) {
  return platform == QuelmaPlatform::windows || platform == QuelmaPlatform::linux;
}

QuelmaPlatform currentPlatform() {
#ifdef _WIN32
  return QuelmaPlatform::windows;
#else
  return QuelmaPlatform::linux;
#endif
}

}  // namespace quelma

#pragma once
// The platform this copy runs on, and the words and labels that depend on it.

#include <string>

namespace quelma {

enum class QuelmaPlatform { mac, iphone, windows, android, linux };

// The label sent to the backend and to the peer: "macos", "ios", "windows", "android", "linux".
std::string platformLabel(QuelmaPlatform platform);
// The word for this kind of device in texts ("This PC"): "Mac", "iPhone", "PC", "Android phone";
// Linux says "PC" too.
std::string deviceWord(QuelmaPlatform platform);
// The device name used when the computer's own name is empty: "Windows PC", "Linux PC", "Mac", ...
std::string defaultDeviceLabel(QuelmaPlatform platform);
// Linux follows the Windows desktop behaviour everywhere but its labels.
bool takesDesktopBranch(QuelmaPlatform platform);

// The platform of this build.
QuelmaPlatform currentPlatform();

}  // namespace quelma

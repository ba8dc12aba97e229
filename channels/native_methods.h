#pragma once
// The names on the channel between the application (quelma_native/) and the native plug-in
// (plugin/): both sides spell them from here, so a renamed method cannot leave one side calling
// what the other no longer answers.

namespace quelma::native_methods {

inline constexpr const char* channel = "quelma_native/methods";
// Carries nothing yet; registered so the name is taken.
inline constexpr const char* eventChannel = "quelma_native/events";

inline constexpr const char* getComputerName = "getComputerName";
inline constexpr const char* getPermissions = "getPermissions";
inline constexpr const char* openPrivacySettings = "openPrivacySettings";
inline constexpr const char* quit = "quit";
inline constexpr const char* injectInput = "injectInput";
inline constexpr const char* setPeerConnected = "setPeerConnected";
inline constexpr const char* setInputMode = "setInputMode";
inline constexpr const char* releaseHeldInput = "releaseHeldInput";
// Wayland: the remote-desktop session that input goes to (an empty map: the desktop directly).
inline constexpr const char* setInputTarget = "setInputTarget";
// Where normalised positions land: the monitor the session shares, all of them, or the primary.
inline constexpr const char* setInputArea = "setInputArea";
inline constexpr const char* clipboardChangeCount = "clipboardChangeCount";
inline constexpr const char* clipboardRead = "clipboardRead";
inline constexpr const char* clipboardWrite = "clipboardWrite";
inline constexpr const char* setAlwaysOnTop = "setAlwaysOnTop";
inline constexpr const char* showWindow = "showWindow";
inline constexpr const char* launchAtLogin = "launchAtLogin";
inline constexpr const char* setLaunchAtLogin = "setLaunchAtLogin";
inline constexpr const char* setKeepRunning = "setKeepRunning";
// Not the plug-in's work (the application sends these to the peer itself): sendClipboard is
// answered as done, sendInput with an error that names the host's method.
inline constexpr const char* sendClipboard = "sendClipboard";
inline constexpr const char* sendInput = "sendInput";

}  // namespace quelma::native_methods

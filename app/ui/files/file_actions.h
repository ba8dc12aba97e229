#pragma once
// The two actions behind the transfer screens: pick files and send them, and show a saved file in
// the platform's file manager.

#include <string>

#include "app/common/platform.h"
#include "app/session/files/transfer_view.h"

class QWidget;

namespace quelma {

// The system's file-open dialog (several files); the chosen paths go to `send` in order.
void pickAndSendFiles(FileTransfersModel& transfers, QWidget* parent = nullptr);
// Windows: explorer.exe with the file selected; macOS: open -R; elsewhere the folder opens.
void revealSavedFile(const std::string& path, QuelmaPlatform platform);

// "Drop to send to " + the peer label: its hello name, else the fallback, else "the other computer".
std::string peerLabel(const FileTransfersModel& transfers, const std::string& fallback);

}  // namespace quelma

#pragma once
// "Send files": shown only while the engine can send; opens the file picker.

#include <QPushButton>
#include <memory>

#include "app/base/subscription.h"
#include "app/session/files/transfer_view.h"

namespace quelma {

class SendFilesButton : public QPushButton {
public:
  // `overlay`: white text for the remote view's top bar; otherwise an outlined button.
  explicit SendFilesButton(bool overlay, QWidget* parent = nullptr);

  void setTransfers(std::shared_ptr<FileTransfersModel> transfers);
  // Shows or hides the button for the engine's present state.
  void refresh();

  // Replaces the file picker (tests).
  std::function<void(FileTransfersModel&)> pick;

private:
  std::shared_ptr<FileTransfersModel> _transfers;
  Subscription _changes;
};

}  // namespace quelma

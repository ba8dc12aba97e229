#pragma once
// The two dialogs of a connection request: the incoming one on the host (who asks, how much to
// allow, answer) and the outgoing one on the controller (on its way or waiting; cancel or use the
// unattended password). Both are views of their model's state: the overlay places and removes them.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/backend/requests/connection_request.h"
#include "app/base/clock.h"
#include "app/ui/theme/components.h"

class QPushButton;

namespace quelma {

class CountdownText;

class IncomingRequestDialog : public QuelmaCard {
public:
  IncomingRequestDialog(Clock& clock, std::function<void(SessionMode)> accept, std::function<void()> reject,
                        QWidget* parent = nullptr);

  // Shows `request`; a request with another identifier resets the selected mode to the requested
  // one and restarts the countdown.
  void present(const ConnectionRequest& request, std::chrono::seconds timeLeft,
               const std::optional<std::string>& acceptBlocker, const QString& requestLine);

  SessionMode selectedMode() const { return _selected; }
  QPushButton* acceptButton() const { return _accept; }
  QPushButton* rejectButton() const { return _reject; }
  QPushButton* viewOnlyOption() const { return _viewOnly; }
  QPushButton* controlOption() const { return _control; }
  CountdownText* countdown() const { return _countdown; }
  // Every text shown, top to bottom (for reading the dialog as a whole).
  QStringList texts() const;

private:
  void rebuild();
  void select(SessionMode mode);

  std::function<void(SessionMode)> _onAccept;
  std::function<void()> _onReject;
  ConnectionRequest _request;
  std::optional<std::string> _blocker;
  QString _requestLine;
  SessionMode _selected = SessionMode::control;
  std::optional<std::string> _shownId;

  QWidget* _details;
  QWidget* _selector;
  QPushButton* _viewOnly;
  QPushButton* _control;
  CountdownText* _countdown;
  QLabel* _blockerLabel;
  QPushButton* _reject;
  QPushButton* _accept;
};

struct OutgoingRequestProps {
  std::optional<std::string> requestedId;  // display format
  std::optional<std::chrono::seconds> timeLeft;
  std::function<void()> cancel;
  std::function<void()> usePassword;
};

class OutgoingRequestDialog : public QuelmaCard {
public:
  explicit OutgoingRequestDialog(Clock& clock, QWidget* parent = nullptr);

  void present(OutgoingRequestProps props);

  QString title() const;
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* usePasswordButton() const { return _usePassword; }
  QStringList texts() const;

private:
  OutgoingRequestProps _props;
  QLabel* _title;
  QLabel* _computer;
  CountdownText* _countdown;
  QPushButton* _usePassword;
  QPushButton* _cancel;
};

}  // namespace quelma

#pragma once
// The two invite screens the session overlay shows on the side that opened a link: the consent
// dialog (someone's invite asks this computer to share its screen) and the dead-link card (the link
// this copy was started with can no longer be used; the Computer ID still works).

#include <QLabel>
#include <functional>
#include <optional>
#include <string>

#include "app/common/session_mode.h"
#include "app/ui/theme/components.h"

class QPushButton;

namespace quelma {

struct InviteConsentProps {
  // The inviter's Computer ID in display format, or none while it is not known.
  std::optional<QString> computerId;
  QString name;
  bool claiming = false;
  QString deviceWord;
};

class InviteConsentDialog : public QuelmaCard {
public:
  InviteConsentDialog(std::function<void()> share, std::function<void()> cancel, QWidget* parent = nullptr);
  void present(const InviteConsentProps& props);

  QPushButton* shareButton() const { return _share; }
  QPushButton* cancelButton() const { return _cancel; }
  QStringList texts() const;

private:
  QLabel* _who;
  QLabel* _name;
  QLabel* _asked;
  Spinner* _spinner;
  QPushButton* _share;
  QPushButton* _cancel;
};

struct ShareLinkConsentProps {
  // The link is being read.
  bool checking = true;
  // The mode the link's maker chose; none when the backend does not say.
  std::optional<SessionMode> mode;
  // The link can no longer be used.
  std::optional<QString> problem;
  bool canConnect = false;
  // The account e-mail the request would carry, or none.
  std::optional<QString> accountEmail;
  QString deviceWord;
};

// Someone else's share link was opened here: what the link is, what using it tells its maker, and
// Connect or Cancel. Nothing is sent before Connect.
class ShareLinkConsentDialog : public QuelmaCard {
public:
  ShareLinkConsentDialog(std::function<void()> onConnect, std::function<void()> onCancel, QWidget* parent = nullptr);
  void present(const ShareLinkConsentProps& props);

  QPushButton* connectButton() const { return _connect; }
  QPushButton* cancelButton() const { return _cancel; }
  QStringList texts() const;

private:
  QLabel* _mode;
  QLabel* _seen;
  QLabel* _problem;
  Spinner* _spinner;
  QPushButton* _connect;
  QPushButton* _cancel;
};

// A label in a large face that shrinks to fit its width.
class FittedText : public QLabel {
public:
  FittedText(const QString& text, int largestPixelSize, QWidget* parent = nullptr);
  void setText(const QString& text);
  QSize minimumSizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void fit();
  int _largest;
};

class DeadLinkCard : public QuelmaCard {
public:
  static constexpr int kMaxWidth = 520;
  // `computerId` in display format, or none while this computer has no registered device.
  DeadLinkCard(std::optional<QString> computerId, const QString& deviceWord, std::function<void()> dismiss,
               QWidget* parent = nullptr);
  void setComputerId(std::optional<QString> computerId);

  QString computerIdText() const { return _id->text(); }
  QPushButton* closeButton() const { return _close; }
  QStringList texts() const;

private:
  FittedText* _id;
  QPushButton* _close;
};

}  // namespace quelma

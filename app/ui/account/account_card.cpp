#include "app/ui/account/account_card.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/base/tasks.h"
#include "app/ui/account/delete_account_dialog.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {

bool askLogOut(QWidget* parent) {
  QMessageBox box(parent);
  box.setWindowTitle(QStringLiteral("Log out?"));
  box.setText(QStringLiteral("Log out?"));
  box.setInformativeText(QStringLiteral("Logging out ends the session you are viewing now."));
  box.addButton(QStringLiteral("Stay logged in"), QMessageBox::RejectRole);
  auto* out = box.addButton(QStringLiteral("Log out"), QMessageBox::AcceptRole);
  box.exec();
  return box.clickedButton() == out;
}

}  // namespace

AccountCard::AccountCard(AccountModel& model, AccountCardHooks hooks, QWidget* parent)
    : QWidget(parent), _model(model), _hooks(std::move(hooks)) {
  if (!_hooks.confirmLogOut) _hooks.confirmLogOut = askLogOut;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _content = new QWidget;
  column->addWidget(_content);
  _changes = _model.addListener([this] { rebuild(); });
  rebuild();
}

void AccountCard::rebuild() {
  QVBoxLayout* column = replaceColumn(_content);
  auto* card = new QuelmaCard;
  column->addWidget(card);
  const auto user = _model.user();
  card->body()->addWidget(
      new CardHeader(QuelmaIcon::security, QStringLiteral("Account"),
                     user ? QStringLiteral("The computers you connect to see your verified email.")
                          : QStringLiteral("Log in to connect to other computers. They see your verified email.")));
  if (!user) {
    if (const auto notice = _model.notice()) {
      auto* line = new BulletLine(QString::fromStdString(*notice));
      line->setObjectName(QStringLiteral("settings-account-notice"));
      card->body()->addWidget(line);
    }
    auto* login = new QPushButton(QStringLiteral("Log in"));
    login->setObjectName(QStringLiteral("settings-login"));
    connect(login, &QPushButton::clicked, this, [this] { _model.openSheet(); });
    card->body()->addWidget(login, 0, Qt::AlignLeft);
  } else {
    card->body()->addWidget(new DetailRow(QStringLiteral("Name"), QString::fromStdString(user->name)));
    auto* email = new QWidget;
    auto* emailRow = new QHBoxLayout(email);
    emailRow->setContentsMargins(0, 0, 0, 0);
    emailRow->setSpacing(6);
    emailRow->addWidget(makeLabel(QString::fromStdString(user->email), "body"));
    auto* verified = new IconView(QuelmaIcon::verified, &QuelmaPalette::success, 16);
    verified->setToolTip(QStringLiteral("Verified email"));
    emailRow->addWidget(verified);
    card->body()->addWidget(new DetailRow(QStringLiteral("Email"), std::nullopt, email));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const std::pair<const char*, const char*> keys[] = {{"settings-change-password", "Change password"},
                                                        {"settings-logout", "Log out"},
                                                        {"settings-logout-everywhere", "Log out everywhere"},
                                                        {"settings-delete-account", "Delete account"}};
    for (const auto& [key, text] : keys) {
      auto* button = new QPushButton(QString::fromUtf8(text));
      button->setObjectName(QString::fromUtf8(key));
      button->setProperty("look", QStringLiteral("outlined"));
      button->setEnabled(!_busy);
      buttons->addWidget(button);
      const std::string which = key;
      connect(button, &QPushButton::clicked, this, [this, which] {
        if (which == "settings-change-password") {
          _model.openChangePassword();
        } else if (which == "settings-logout") {
          spawn(logOut(false));
        } else if (which == "settings-logout-everywhere") {
          spawn(logOut(true));
        } else {
          _error.reset();
          rebuild();
          if (_hooks.deleteAccount) {
            _hooks.deleteAccount(this);
          } else {
            DeleteAccountDialog dialog(_model, window());
            dialog.exec();
          }
        }
      });
    }
    buttons->itemAt(3)->widget()->setStyleSheet(QStringLiteral("color: %1;").arg(QuelmaTheme::palette().error.name()));
    buttons->addStretch(1);
    card->body()->addLayout(buttons);
  }
  if (_error) {
    auto* banner = new NoticeBanner(*_error);
    banner->setObjectName(QStringLiteral("settings-account-error"));
    column->addWidget(banner);
  }
  _content->show();
}

QCoro::Task<void> AccountCard::logOut(bool everywhere) {
  QPointer<AccountCard> self(this);
  if (_busy) co_return;
  if (_model.isViewing() && !_hooks.confirmLogOut(this)) co_return;
  _busy = true;
  _error.reset();
  rebuild();
  auto model = _model.shared_from_this();
  const auto failure = co_await model->logOut(everywhere);
  if (!self) co_return;
  _busy = false;
  if (failure && !failure->message().empty()) _error = QString::fromStdString(failure->message());
  rebuild();
}

}  // namespace quelma

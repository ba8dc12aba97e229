#include "app/ui/pages/settings_cards.h"
#include "app/session/webrtc/gst/wayland/wayland_screen_cast.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/config/licenses.h"
#include "app/session/invites/invite_links.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {

constexpr int kNoticeMilliseconds = 4000;

QWidget* iconLine(QuelmaIcon icon, PaletteRole role, QWidget* text) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(new IconView(icon, role, 18), 0, Qt::AlignTop);
  layout->addWidget(text, 1);
  return row;
}

QLabel* wrapped(const QString& text, const char* role) {
  QLabel* label = makeLabel(text, role);
  label->setWordWrap(true);
  return label;
}

}  // namespace

QString systemName(QuelmaPlatform platform) {
  switch (platform) {
    case QuelmaPlatform::mac: return QStringLiteral("macOS");
    case QuelmaPlatform::iphone: return QStringLiteral("iOS");
    case QuelmaPlatform::windows: return QStringLiteral("Windows");
    case QuelmaPlatform::android: return QStringLiteral("Android");
    case QuelmaPlatform::linux: return QStringLiteral("Linux");
  }
  return QStringLiteral("Linux");
}

CardDivider::CardDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void CardDivider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), QuelmaTheme::palette().line); }

// ---- Appearance ----

AppearanceCard::AppearanceCard(ThemeController& theme, QuelmaPlatform platform, QWidget* parent)
    : QuelmaCard(parent), _theme(theme) {
  body()->addWidget(
      new CardHeader(QuelmaIcon::lightMode, QStringLiteral("Appearance"),
                     QStringLiteral("Follow ") + systemName(platform) + QStringLiteral(", or pick a side.")));
  auto* choice = new QWidget;
  choice->setObjectName(QStringLiteral("appearance-mode"));
  auto* row = new QHBoxLayout(choice);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  const struct {
    ThemeMode mode;
    const char* text;
    QuelmaIcon icon;
  } segments[] = {{ThemeMode::system, "System", QuelmaIcon::desktop},
                  {ThemeMode::light, "Light", QuelmaIcon::lightMode},
                  {ThemeMode::dark, "Dark", QuelmaIcon::darkMode}};
  for (const auto& segment : segments) {
    auto* button =
        new QPushButton(makeIcon(segment.icon, QuelmaTheme::palette().mutedText), QString::fromLatin1(segment.text));
    button->setCheckable(true);
    button->setProperty("look", QStringLiteral("outlined"));
    button->setMinimumHeight(36);
    const ThemeMode mode = segment.mode;
    connect(button, &QPushButton::clicked, this, [this, mode] {
      _theme.set(mode);
      refresh();  // a click on the selected segment must not untick it
    });
    row->addWidget(button);
    _segments[static_cast<int>(mode)] = button;
  }
  row->addStretch(1);
  body()->addWidget(choice);
  _changes = _theme.addListener([this] { refresh(); });
  refresh();
}

QPushButton* AppearanceCard::segment(ThemeMode mode) const { return _segments[static_cast<int>(mode)]; }

void AppearanceCard::refresh() {
  for (int i = 0; i < 3; ++i) _segments[i]->setChecked(static_cast<int>(_theme.mode()) == i);
}

// ---- Network ----

NetworkCard::NetworkCard(NetworkSettings& settings, QWidget* parent) : QuelmaCard(parent), _settings(settings) {
  body()->addWidget(new CardHeader(QuelmaIcon::link, QStringLiteral("Network"),
                                   QStringLiteral("How video gets from one device to the other.")));
  body()->addWidget(new CardDivider);
  _switch = new QCheckBox;
  _switch->setObjectName(QStringLiteral("network-force-relay"));
  connect(_switch, &QCheckBox::clicked, this, [this](bool checked) {
    _settings.setRelayOnly(checked);
    refresh();  // shows the setting, which the environment may hold on
  });
  body()->addWidget(new DetailRow(QStringLiteral("Force relay"), std::nullopt, _switch));
  body()->addWidget(wrapped(QStringLiteral("Sends video through the relay. Use it when video freezes or the two "
                                           "devices cannot connect. Uses more data."),
                            "bodySmall"));
  _warning = iconLine(QuelmaIcon::warning, &QuelmaPalette::error,
                      wrapped(QStringLiteral("Relay is unavailable: the TURN service did not answer."), "error"));
  body()->addWidget(_warning);
  _changes = _settings.addListener([this] { refresh(); });
  refresh();
}

void NetworkCard::refresh() {
  _switch->setChecked(_settings.relayOnly());
  // Not known yet (no TURN answer so far) is not a failure.
  _warning->setVisible(_settings.available() == std::optional<bool>(false));
}

// ---- Permissions ----

LinuxSharing linuxSharing() {
  const bool wayland = QGuiApplication::platformName().startsWith(QStringLiteral("wayland")) || gst::waylandSession();
  if (!wayland) return LinuxSharing::x11;
  const std::string service = gst::waylandScreenCastService();
  if (service == "portal") return LinuxSharing::waylandPortal;
  return service.empty() ? LinuxSharing::unavailable : LinuxSharing::waylandCompositor;
}

PermissionsCard::PermissionsCard(QuelmaPlatform platform, LinuxSharing sharing, QWidget* parent) : QuelmaCard(parent) {
  setObjectName(QStringLiteral("permissions-card"));
  const QString accepted =
      QStringLiteral("Once you accept a request, the other device can see this screen and use its mouse and keyboard.");
  if (platform == QuelmaPlatform::windows) {
    body()->addWidget(
        new CardHeader(QuelmaIcon::security, QStringLiteral("Permissions"), QStringLiteral("Windows needs none.")));
    body()->addWidget(new BulletLine(accepted));
    body()->addWidget(
        new BulletLine(QStringLiteral("It cannot answer an admin (UAC) prompt or unlock this PC: someone here has to."),
                       QuelmaIcon::info));
    body()->addWidget(
        new BulletLine(QStringLiteral("Apps run as administrator do not take its clicks or keys."), QuelmaIcon::info));
    return;
  }
  switch (sharing) {
    case LinuxSharing::x11:
      body()->addWidget(
          new CardHeader(QuelmaIcon::security, QStringLiteral("Permissions"), QStringLiteral("X11 needs none.")));
      body()->addWidget(new BulletLine(accepted));
      body()->addWidget(new BulletLine(
          QStringLiteral("Quelma shares the screen and takes the other device's mouse and keyboard through X11."),
          QuelmaIcon::info));
      return;
    case LinuxSharing::waylandPortal:
      body()->addWidget(new CardHeader(QuelmaIcon::security, QStringLiteral("Permissions"),
                                       QStringLiteral("This Wayland desktop asks you first.")));
      body()->addWidget(new BulletLine(accepted));
      body()->addWidget(new BulletLine(
          QStringLiteral("When a session starts, the desktop asks whether Quelma may share the screen and use the "
                         "mouse and keyboard. Until you allow it, nothing is shared."),
          QuelmaIcon::info));
      body()->addWidget(new BulletLine(
          QStringLiteral("This desktop's portal does not share the clipboard: copied text reaches the other device "
                         "only while a Quelma window has the keyboard focus."),
          QuelmaIcon::info));
      return;
    case LinuxSharing::waylandCompositor:
      body()->addWidget(new CardHeader(QuelmaIcon::security, QStringLiteral("Permissions"),
                                       QStringLiteral("This Wayland desktop needs none.")));
      body()->addWidget(new BulletLine(accepted));
      body()->addWidget(new BulletLine(
          QStringLiteral("Quelma shares the primary monitor and takes the other device's mouse and keyboard through "
                         "the desktop's own screen-cast and remote-desktop services, which ask nobody."),
          QuelmaIcon::info));
      body()->addWidget(new BulletLine(
          QStringLiteral("Text you copy reaches the other device through the same services, whatever window has "
                         "the keyboard focus."),
          QuelmaIcon::info));
      return;
    case LinuxSharing::unavailable:
      body()->addWidget(new CardHeader(QuelmaIcon::security, QStringLiteral("Permissions"),
                                       QStringLiteral("Linux needs an X11 session.")));
      body()->addWidget(new BulletLine(accepted));
      body()->addWidget(new BulletLine(
          QStringLiteral("This Wayland desktop offers Quelma no screen-cast service to share its screen through."),
          QuelmaIcon::info));
      body()->addWidget(new NoticeBanner(
          QStringLiteral("This is a Wayland session: this computer cannot be shared until you log in to an X11 "
                         "session.")));
      return;
  }
}

// ---- About ----

AboutCard::AboutCard(AboutCardInputs inputs, QWidget* parent) : QuelmaCard(parent), _in(std::move(inputs)) {
  body()->addWidget(new CardHeader(QuelmaIcon::info, QStringLiteral("About"),
                                   QStringLiteral("Quelma for ") + systemName(_in.platform) + QStringLiteral(".")));
  if (_in.version) {
    body()->addWidget(new CardDivider);
    body()->addWidget(new DetailRow(QStringLiteral("Version"), *_in.version));
  }
  _identity = new QWidget;
  body()->addWidget(_identity);
  body()->addWidget(new CardDivider);
  auto* licences = new LinkRow(QStringLiteral("Open-source licences"), QuelmaIcon::info, [this] { openLicences(); });
  licences->setObjectName(QStringLiteral("about-licences"));
  body()->addWidget(licences);
  // The local backend serves no legal pages: no links that open nothing.
  const bool legalPages = servesLegalPages(_in.webHost.toStdString());
  if (legalPages) body()->addWidget(new CardDivider);
  auto* privacy = new LinkRow(
      QStringLiteral("Privacy Policy"), QuelmaIcon::openInNew, [this] { openLegalPage(privacyAddress()); }, true);
  privacy->setObjectName(QStringLiteral("about-privacy"));
  body()->addWidget(privacy);
  privacy->setVisible(legalPages);
  if (legalPages) body()->addWidget(new CardDivider);
  auto* terms = new LinkRow(
      QStringLiteral("Terms of Service"), QuelmaIcon::openInNew, [this] { openLegalPage(termsAddress()); }, true);
  terms->setObjectName(QStringLiteral("about-terms"));
  body()->addWidget(terms);
  terms->setVisible(legalPages);
  if (_in.quit) {
    body()->addWidget(new CardDivider);
    auto* quit = new LinkRow(QStringLiteral("Quit Quelma"), QuelmaIcon::close, [this] { _in.quit(); });
    quit->setObjectName(QStringLiteral("about-quit"));
    body()->addWidget(quit);
  }
  _noticeSlot = new QWidget;
  body()->addWidget(_noticeSlot);
  _noticeSlot->hide();
  if (!_in.legalNotice.isEmpty()) {
    body()->addSpacing(8);
    body()->addWidget(wrapped(_in.legalNotice, "bodySmall"));
  }
  if (_in.presence != nullptr) _changes = _in.presence->addListener([this] { refreshIdentity(); });
  refreshIdentity();
}

// The web host is a bare host (https) or an origin with its scheme and port (a local backend).
QString AboutCard::privacyAddress() const {
  return QString::fromStdString(webOriginText(_in.webHost.toStdString())) + QStringLiteral("/privacy/");
}

QString AboutCard::termsAddress() const {
  return QString::fromStdString(webOriginText(_in.webHost.toStdString())) + QStringLiteral("/terms/");
}

void AboutCard::refreshIdentity() {
  auto* column = replaceColumn(_identity);
  std::optional<Device> device = _in.presence != nullptr ? _in.presence->device() : std::nullopt;
  column->addWidget(new CardDivider);
  column->addWidget(
      new DetailRow(QStringLiteral("Computer ID"),
                    device ? std::optional(QString::fromStdString(device->formattedComputerId())) : std::nullopt));
  column->addWidget(new CardDivider);
  column->addWidget(new DetailRow(QStringLiteral("This ") + QString::fromStdString(deviceWord(_in.platform)),
                                  device ? std::optional(QString::fromStdString(device->name)) : std::nullopt));
  _identity->show();
}

void AboutCard::openLicences() {
  if (_in.openLicences) {
    _in.openLicences(_in.version);
  } else {
    showLicencePage(window(), _in.version);
  }
}

void AboutCard::openLegalPage(const QString& address) {
  bool opened = false;
  try {
    opened = _in.open && _in.open(address);
  } catch (const std::exception&) {
    opened = false;  // an ordinary failure to launch reads as one that reported failure
  }
  if (!opened) showNotice(QStringLiteral("Couldn\u2019t open ") + address);
}

void AboutCard::showNotice(std::optional<QString> text) {
  _notice = std::move(text);
  auto* column = replaceColumn(_noticeSlot);
  if (_notice) column->addWidget(new NoticeBanner(*_notice));
  _noticeSlot->setVisible(_notice.has_value());
  if (!_notice) return;
  // Not persistent: it goes by itself unless a newer notice took its place.
  const int generation = ++_noticeGeneration;
  QTimer::singleShot(kNoticeMilliseconds, this, [this, generation] {
    if (generation == _noticeGeneration) showNotice(std::nullopt);
  });
}

void showLicencePage(QWidget* parent, const std::optional<QString>& version) {
  auto* dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Open-source licences"));
  auto* column = new QVBoxLayout(dialog);
  column->addWidget(makeLabel(QStringLiteral("Quelma"), "titleLarge"));
  if (version) column->addWidget(makeLabel(*version, "bodySmall"));
  auto* text = new QPlainTextEdit;
  text->setReadOnly(true);
  QString all;
  for (const LicenseEntry& entry : LicenseRegistry::instance().entries()) {
    QStringList packages;
    for (const std::string& package : entry.packages) packages << QString::fromStdString(package);
    all += packages.join(QStringLiteral(", ")) + QStringLiteral("\n\n") + QString::fromStdString(entry.text) +
           QStringLiteral("\n\n\n");
  }
  text->setPlainText(all);
  column->addWidget(text, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  column->addWidget(buttons);
  dialog->resize(640, 520);
  dialog->show();
}

}  // namespace quelma

// This device's DTLS certificate, and the safety code both sides compute from the certificates
// their DTLS handshake actually used: live, over loopback.
#include "app/session/webrtc/gst/dtls_certificate.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <regex>

#include "app/session/webrtc/gst/testing/loopback_pair.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPair;
using testing::runEventsUntil;
using testing::runTask;

CertificateFingerprint fingerprintOf(const std::string& pem) {
  const auto fingerprint = gst::fingerprintOfPem(pem);
  if (!fingerprint) throw std::runtime_error("not a certificate");
  return *fingerprint;
}

// The fingerprint a description claims (what the signalling carried).
std::string claimedFingerprint(const std::string& sdp) {
  std::smatch match;
  if (!std::regex_search(sdp, match, std::regex("a=fingerprint:sha-256 ([0-9A-Fa-f:]+)"))) return {};
  return match[1];
}

TEST(DtlsCertificateTest, IsMadeOnceKeptOwnerOnlyAndRenewedWhenTheFileHoldsNoneThatWorks) {
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/Quelma/dtls_certificate.pem").toStdString();
  const std::string first = gst::loadOrCreateCertificate(path);
  ASSERT_TRUE(gst::fingerprintOfPem(first));
  EXPECT_NE(first.find("PRIVATE KEY"), std::string::npos);
  const QFileInfo info(QString::fromStdString(path));
  ASSERT_TRUE(info.exists());
  EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                  QFileDevice::WriteOther | QFileDevice::ExeOther | QFileDevice::ExeGroup),
            QFileDevice::Permissions());
  EXPECT_EQ(gst::loadOrCreateCertificate(path), first);

  // A file cut short, or a certificate whose key belongs to another, is replaced.
  for (const std::string& broken :
       {first.substr(0, first.size() / 2),
        first.substr(0, first.find("-----BEGIN PRIVATE KEY")) +
            gst::generateCertificatePem().substr(gst::generateCertificatePem().find("-----BEGIN PRIVATE KEY"))}) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(broken.data(), static_cast<qint64>(broken.size()));
    file.close();
    const std::string renewed = gst::loadOrCreateCertificate(path);
    EXPECT_NE(renewed, first);
    EXPECT_NE(fingerprintOf(renewed), fingerprintOf(first));
    EXPECT_EQ(gst::loadOrCreateCertificate(path), renewed);
  }
  EXPECT_FALSE(gst::fingerprintOfPem("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
}

class SafetyCodeLiveTest : public ::testing::Test {
protected:
  static testing::LoopbackOptions optionsWith(const std::string& hostPem, const std::string& controllerPem) {
    auto options = testing::loopbackOptions(160, 120);
    options.host.peer.certificatePem = std::make_shared<const std::string>(hostPem);
    options.controller.peer.certificatePem = std::make_shared<const std::string>(controllerPem);
    return options;
  }
  static std::optional<SafetyCodeEvent> codeOf(const testing::LoopbackSide& side) {
    const auto codes = side.eventsOf<SafetyCodeEvent>();
    if (codes.empty()) return std::nullopt;
    return codes.front();
  }
  static bool waitForCodes(LoopbackPair& pair) {
    return runEventsUntil([&] { return codeOf(pair.host) && codeOf(pair.controller); }, 10s);
  }

  QtClock clock;
  const std::string hostPem = gst::generateCertificatePem();
  const std::string viewerPem = gst::generateCertificatePem();
};

TEST_F(SafetyCodeLiveTest, BothSidesGetTheSameCodeFromTheCertificatesTheyPresent) {
  std::string offered;
  auto options = optionsWith(hostPem, viewerPem);
  options.rewriteOffer = [&](SessionDescription offer) {
    offered = offer.sdp;
    return offer;
  };
  LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(waitForCodes(pair));

  const auto host = *codeOf(pair.host);
  const auto viewer = *codeOf(pair.controller);
  EXPECT_EQ(host.code, viewer.code);
  EXPECT_EQ(host.code, safetyCode(fingerprintOf(hostPem), fingerprintOf(viewerPem)));
  EXPECT_EQ(host.fingerprints, (DtlsFingerprints{fingerprintOf(hostPem), fingerprintOf(viewerPem)}));
  EXPECT_EQ(viewer.fingerprints, (DtlsFingerprints{fingerprintOf(viewerPem), fingerprintOf(hostPem)}));
  // The certificate given is the one the host announces, too.
  EXPECT_EQ(claimedFingerprint(offered), formatFingerprint(fingerprintOf(hostPem)));

  // The next session between the same two devices: the same code.
  pair.close();
  pair.host.events.clear();
  pair.controller.events.clear();
  runTask(pair.negotiate("again"), 20s);
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(waitForCodes(pair));
  EXPECT_EQ(codeOf(pair.host)->code, host.code);
  EXPECT_EQ(codeOf(pair.controller)->code, host.code);
}

// A backend that swaps the fingerprint in a description (to put itself in the middle later) gets
// no connection: the host holds the certificate the viewer presents against the one announced.
TEST_F(SafetyCodeLiveTest, ACertificateOtherThanTheOneAnnouncedFailsTheConnection) {
  auto options = optionsWith(hostPem, viewerPem);
  const std::string swapped = formatFingerprint(fingerprintOf(gst::generateCertificatePem()));
  options.rewriteAnswer = [&](SessionDescription answer) {
    const std::string announced = claimedFingerprint(answer.sdp);
    for (auto at = answer.sdp.find(announced); at != std::string::npos; at = answer.sdp.find(announced)) {
      answer.sdp.replace(at, announced.size(), swapped);
    }
    return answer;
  };
  LoopbackPair pair(clock, options);
  runTask(pair.negotiate(), 20s);
  EXPECT_TRUE(runEventsUntil([&] { return pair.host.lastState() == PeerConnectionState::failed; }, 15s));
  EXPECT_FALSE(codeOf(pair.host));
}

// Someone in the middle (a backend that answers each side itself) runs one connection with the
// host and another with the viewer, each with a certificate of its own: each leg connects, and
// the code the host shows differs from the code the viewer shows. (The middle here relays no
// media between its two legs; what the people see in their codes does not depend on it.)
TEST_F(SafetyCodeLiveTest, AMiddleBetweenTheTwoGivesEachSideAnotherCode) {
  const std::string middlePem = gst::generateCertificatePem();
  LoopbackPair towardHost(clock, optionsWith(hostPem, middlePem));
  LoopbackPair towardViewer(clock, optionsWith(middlePem, viewerPem));
  runTask(towardHost.negotiate("to-host"), 20s);
  runTask(towardViewer.negotiate("to-viewer"), 20s);
  ASSERT_TRUE(towardHost.waitConnected());
  ASSERT_TRUE(towardViewer.waitConnected());
  ASSERT_TRUE(waitForCodes(towardHost));
  ASSERT_TRUE(waitForCodes(towardViewer));

  const std::string hostShows = codeOf(towardHost.host)->code;
  const std::string viewerShows = codeOf(towardViewer.controller)->code;
  EXPECT_NE(hostShows, viewerShows);
  EXPECT_NE(hostShows, safetyCode(fingerprintOf(hostPem), fingerprintOf(viewerPem)));
  EXPECT_NE(viewerShows, safetyCode(fingerprintOf(hostPem), fingerprintOf(viewerPem)));
  // Each side names the certificate that really answered it.
  EXPECT_EQ(codeOf(towardHost.host)->fingerprints.remote, fingerprintOf(middlePem));
  EXPECT_EQ(codeOf(towardViewer.controller)->fingerprints.remote, fingerprintOf(middlePem));
}

}  // namespace
}  // namespace quelma

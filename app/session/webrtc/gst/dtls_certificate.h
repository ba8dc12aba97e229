#pragma once
// This device's DTLS certificate, and the certificates a webrtcbin actually uses. Kept per device
// (one file, owner-only, beside the preference store) so the safety code two people compare stays
// the same from one session to the next; GStreamer would otherwise make a new one per process.

#include <gst/gst.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/protocol/safety_code.h"
#include "app/session/webrtc/webrtc_types.h"

namespace quelma::gst {

// A self-signed certificate and its private key, PEM, as the DTLS elements' "pem" takes them.
// Throws std::runtime_error when OpenSSL cannot make one.
std::string generateCertificatePem();

// The certificate in `path` when it holds a usable one (a certificate, its matching key, not
// expiring within a month); otherwise a new one, written there owner-only before it is returned.
// When the file cannot be written the new certificate is still returned (and used for this run).
std::string loadOrCreateCertificate(const std::string& path);

// The SHA-256 fingerprint of the first certificate in a PEM text; none when there is none.
std::optional<CertificateFingerprint> fingerprintOfPem(std::string_view pem);

// Makes a DTLS decoder that webrtcbin just created present `pem` (none: leaves it as it is).
void useCertificate(GstElement* dtlsDecoder, const std::shared_ptr<const std::string>& pem);

// webrtcbin writes its description before the certificate given to its decoder takes over: the
// description announces the certificate the handshake then presents (`pem`; none: unchanged).
SessionDescription announceCertificate(SessionDescription description, const std::shared_ptr<const std::string>& pem);

// The fingerprints of the certificates a webrtcbin's DTLS transport uses: its own and the one the
// far side presented in the handshake (never what a description claims). None before the
// handshake has given the far side's.
std::optional<DtlsFingerprints> transportFingerprints(GstElement* webrtc);

}  // namespace quelma::gst

#include "app/session/webrtc/gst/dtls_certificate.h"

#include <gst/webrtc/webrtc.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "app/base/log.h"

namespace quelma::gst {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* value) const { Free(value); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// Ten years: the far side checks the fingerprint, never the dates; a shorter life would only
// change the code people compare for no gain.
constexpr long validitySeconds = 10L * 365 * 24 * 3600;
constexpr long renewBeforeSeconds = 30L * 24 * 3600;
constexpr qint64 largestCertificateFile = 64 * 1024;

Bio memoryOf(std::string_view text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

std::string textOf(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string randomName() {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random source");
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name;
  for (unsigned char byte : bytes) name += letters[byte % 36];
  return name;
}

// Usable: a certificate and a key that belong together, and a certificate that is not about to
// expire.
bool usable(const std::string& pem) {
  Bio certificateBio = memoryOf(pem);
  Certificate certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
  Bio keyBio = memoryOf(pem);
  Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1) return false;
  std::time_t soon = std::time(nullptr) + renewBeforeSeconds;
  return X509_cmp_time(X509_get0_notAfter(certificate.get()), &soon) > 0;
}

}  // namespace

std::string generateCertificatePem() {
  // RSA 2048 like GStreamer's own certificate: every browser and webrtcbin takes it.
  Key key(EVP_RSA_gen(2048));
  Certificate certificate(X509_new());
  if (!key || !certificate) throw std::runtime_error("OpenSSL could not make a key");
  X509_set_version(certificate.get(), 2);
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
  if (!serial || BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr) {
    throw std::runtime_error("OpenSSL could not number the certificate");
  }
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validitySeconds);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const std::string commonName = randomName();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("OpenSSL could not sign the certificate");
  }
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("OpenSSL could not write the certificate");
  }
  return textOf(out.get());
}

std::string loadOrCreateCertificate(const std::string& path) {
  const QString file = QString::fromStdString(path);
  {
    QFile existing(file);
    if (existing.exists() && existing.size() <= largestCertificateFile && existing.open(QIODevice::ReadOnly)) {
      const std::string pem = existing.readAll().toStdString();
      if (usable(pem)) return pem;
      appLog("DTLS certificate: " + path + " holds no usable certificate; making a new one");
    }
  }
  std::string pem = generateCertificatePem();
  const QFileInfo info(file);
  QSaveFile out(file);
  // Owner-only from the first byte: the file holds the private key.
  const bool written = QDir().mkpath(info.absolutePath()) && out.open(QIODevice::WriteOnly) &&
                       out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       out.write(pem.data(), static_cast<qint64>(pem.size())) == static_cast<qint64>(pem.size()) &&
                       out.commit();
  if (!written) appLog("DTLS certificate: cannot keep it in " + path + "; this run uses one of its own");
  return pem;
}

std::optional<CertificateFingerprint> fingerprintOfPem(std::string_view pem) {
  Bio bio = memoryOf(pem);
  Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) return std::nullopt;
  unsigned char* der = nullptr;
  const int size = i2d_X509(certificate.get(), &der);
  if (size <= 0) return std::nullopt;
  const auto fingerprint = fingerprintOfDer(std::string_view(reinterpret_cast<const char*>(der), size));
  OPENSSL_free(der);
  return fingerprint;
}

void useCertificate(GstElement* dtlsDecoder, const std::shared_ptr<const std::string>& pem) {
  if (dtlsDecoder == nullptr || !pem || pem->empty()) return;
  g_object_set(dtlsDecoder, "pem", pem->c_str(), nullptr);
}

SessionDescription announceCertificate(SessionDescription description, const std::shared_ptr<const std::string>& pem) {
  if (!pem || pem->empty()) return description;
  const auto fingerprint = fingerprintOfPem(*pem);
  if (!fingerprint) return description;
  const std::string line = "a=fingerprint:sha-256 " + formatFingerprint(*fingerprint);
  std::string& sdp = description.sdp;
  for (std::size_t at = sdp.find("a=fingerprint:"); at != std::string::npos;
       at = sdp.find("a=fingerprint:", at + line.size())) {
    if (at != 0 && sdp[at - 1] != '\n') continue;
    const std::size_t end = sdp.find_first_of("\r\n", at);
    sdp.replace(at, (end == std::string::npos ? sdp.size() : end) - at, line);
  }
  return description;
}

namespace {

GstWebRTCDTLSTransport* firstDtlsTransport(GstElement* webrtc) {
  // With max-bundle every transceiver and the data channels share one DTLS transport.
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(webrtc, "get-transceiver", 0, &transceiver);
  GstWebRTCDTLSTransport* transport = nullptr;
  if (transceiver != nullptr) {
    GstWebRTCRTPSender* sender = nullptr;
    g_object_get(transceiver, "sender", &sender, nullptr);
    if (sender != nullptr) {
      g_object_get(sender, "transport", &transport, nullptr);
      gst_object_unref(sender);
    }
    gst_object_unref(transceiver);
  }
  if (transport != nullptr) return transport;
  GstWebRTCSCTPTransport* sctp = nullptr;
  g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
  if (sctp != nullptr) {
    g_object_get(sctp, "transport", &transport, nullptr);
    gst_object_unref(sctp);
  }
  return transport;
}

}  // namespace

std::optional<DtlsFingerprints> transportFingerprints(GstElement* webrtc) {
  if (webrtc == nullptr) return std::nullopt;
  GstWebRTCDTLSTransport* transport = firstDtlsTransport(webrtc);
  if (transport == nullptr) return std::nullopt;
  gchar* local = nullptr;
  gchar* remote = nullptr;
  g_object_get(transport, "certificate", &local, "remote-certificate", &remote, nullptr);
  gst_object_unref(transport);
  std::optional<DtlsFingerprints> found;
  if (local != nullptr && remote != nullptr) {
    const auto localFingerprint = fingerprintOfPem(local);
    const auto remoteFingerprint = fingerprintOfPem(remote);
    if (localFingerprint && remoteFingerprint) found = DtlsFingerprints{*localFingerprint, *remoteFingerprint};
  }
  g_free(local);
  g_free(remote);
  return found;
}

}  // namespace quelma::gst

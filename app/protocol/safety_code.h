#pragma once
// The safety code two people read to each other to see that nobody sits between their computers:
// derived from the SHA-256 fingerprints of the two DTLS certificates the connection actually uses.
// Both sides feed their own and the far side's fingerprint; the pair is put in byte order first,
// so both get the same code. The browser viewer computes the same (web/safety_code.js), checked
// against the same vectors (testdata/safety_code_vectors.json).
//
// Six digits in two groups of three ("042 917"): read the same in any language, no word list to
// keep identical in two code bases, and the grouping people know from the Computer ID.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelma {

using CertificateFingerprint = std::array<std::uint8_t, 32>;

// A SHA-256 fingerprint as WebRTC writes it: 32 hexadecimal pairs, separated by ":" or not at all,
// either case, optionally after "sha-256 " (the SDP attribute's algorithm). Anything else: none.
std::optional<CertificateFingerprint> parseFingerprint(std::string_view text);
// "AB:CD:…", upper case: how the fingerprint is shown and compared.
std::string formatFingerprint(const CertificateFingerprint& fingerprint);
// The SHA-256 fingerprint of a certificate's DER encoding.
CertificateFingerprint fingerprintOfDer(std::string_view der);

// The SHA-256 fingerprints a session description announces ("a=fingerprint:sha-256 …" lines),
// in order; lines of other algorithms, or that do not parse, are left out.
std::vector<CertificateFingerprint> announcedFingerprints(std::string_view sdp);

// "ddd ddd". The order of the two arguments does not matter.
std::string safetyCode(const CertificateFingerprint& local, const CertificateFingerprint& remote);
// None when either text is not a fingerprint.
std::optional<std::string> safetyCode(std::string_view local, std::string_view remote);

}  // namespace quelma

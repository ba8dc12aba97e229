#pragma once
// The "files" channel's wire format: JSON text messages that control transfers, and binary chunks
// of file data. Both peers speak version 1.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelma {

enum class RejectReason { tooLarge, noSpace, busy, declined, other };
enum class CancelReason { user, error, timeout, other };
enum class ResultFailure { sizeMismatch, hashMismatch, io, other };

std::string_view wireText(RejectReason reason);
std::string_view wireText(CancelReason reason);
std::string_view wireText(ResultFailure reason);

// A reason as it travels: the member, and the exact text it arrived with (re-encoded unchanged).
// Texts outside the set decode as `other`.
template <typename Reason>
struct WireReason {
  Reason value;
  std::string text;

  WireReason(Reason reason) : value(reason), text(wireText(reason)) {}  // NOLINT: values read naturally
  static WireReason fromWire(std::string_view received);
  friend bool operator==(const WireReason&, const WireReason&) = default;

private:
  WireReason(Reason reason, std::string received) : value(reason), text(std::move(received)) {}
};

template <>
WireReason<RejectReason> WireReason<RejectReason>::fromWire(std::string_view received);
template <>
WireReason<CancelReason> WireReason<CancelReason>::fromWire(std::string_view received);
template <>
WireReason<ResultFailure> WireReason<ResultFailure>::fromWire(std::string_view received);

struct HelloMessage {
  bool inbox = false;
  std::int64_t maxChunk = 65536;
  std::string name;
  std::int64_t v = 1;
  friend bool operator==(const HelloMessage&, const HelloMessage&) = default;
};
struct InboxMessage {
  bool open = false;
  friend bool operator==(const InboxMessage&, const InboxMessage&) = default;
};
struct OfferMessage {
  std::string id;
  std::optional<std::string> mime;
  std::string name;
  std::uint64_t size = 0;
  friend bool operator==(const OfferMessage&, const OfferMessage&) = default;
};
struct AcceptMessage {
  std::string id;
  friend bool operator==(const AcceptMessage&, const AcceptMessage&) = default;
};
struct RejectMessage {
  std::string id;
  WireReason<RejectReason> reason;
  friend bool operator==(const RejectMessage&, const RejectMessage&) = default;
};
struct EndMessage {
  std::string id;
  std::string sha256;  // 64 lower-case hexadecimal digits
  friend bool operator==(const EndMessage&, const EndMessage&) = default;
};
struct ResultMessage {
  std::string id;
  bool ok = true;
  std::optional<WireReason<ResultFailure>> reason;  // only when !ok
  friend bool operator==(const ResultMessage&, const ResultMessage&) = default;
};
struct CancelMessage {
  std::string id;
  WireReason<CancelReason> reason;
  friend bool operator==(const CancelMessage&, const CancelMessage&) = default;
};

using FilesMessage = std::variant<HelloMessage, InboxMessage, OfferMessage, AcceptMessage, RejectMessage, EndMessage,
                                  ResultMessage, CancelMessage>;

std::string_view filesMessageType(const FilesMessage& message);
// Compact JSON with the keys in ascending order (so "t" is not first).
std::string encodeFilesMessage(const FilesMessage& message);

struct FilesDecoded {
  FilesMessage message;
  friend bool operator==(const FilesDecoded&, const FilesDecoded&) = default;
};
struct FilesMalformed {
  std::optional<std::string> id;
  std::optional<std::string> type;
  friend bool operator==(const FilesMalformed&, const FilesMalformed&) = default;
};
struct FilesUnknownType {
  std::string type;
  friend bool operator==(const FilesUnknownType&, const FilesUnknownType&) = default;
};
using FilesDecodeResult = std::variant<FilesDecoded, FilesMalformed, FilesUnknownType>;

// Texts over filesMessageLimitBytes, or nested deeper than the shared depth cap, are malformed.
inline constexpr std::size_t filesMessageLimitBytes = 65536;
FilesDecodeResult decodeFilesMessage(std::string_view text);

// Chunks: 0x01, the 16 identifier bytes, then the payload.
inline constexpr std::uint8_t chunkKindFileData = 0x01;
inline constexpr std::size_t chunkHeaderSize = 17;
inline constexpr std::size_t largestChunkPayload = 32768;
inline constexpr std::uint64_t largestIncomingFile = 4294967296ULL;

struct DecodedChunk {
  std::string id;
  std::span<const std::uint8_t> payload;  // a view into the decoded bytes
};

// Throws std::invalid_argument for an identifier that is not valid.
std::vector<std::uint8_t> encodeChunk(std::string_view id, std::span<const std::uint8_t> payload);
std::optional<DecodedChunk> decodeChunk(std::span<const std::uint8_t> bytes);

}  // namespace quelma

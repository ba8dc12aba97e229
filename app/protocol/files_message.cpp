#include "app/protocol/files_message.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/protocol/json_reader.h"
#include "app/protocol/transfer_id.h"

namespace quelma {

namespace {

// nlohmann::json keeps object members in a std::map: ascending code-unit order, as the wire wants.
using Json = nlohmann::json;

template <typename Reason, std::size_t N>
Reason reasonFrom(std::string_view text, const std::pair<Reason, std::string_view> (&table)[N], Reason fallback) {
  for (const auto& [reason, wire] : table) {
    if (wire == text) return reason;
  }
  return fallback;
}

constexpr std::pair<RejectReason, std::string_view> rejectTable[] = {{RejectReason::tooLarge, "too_large"},
                                                                     {RejectReason::noSpace, "no_space"},
                                                                     {RejectReason::busy, "busy"},
                                                                     {RejectReason::declined, "declined"},
                                                                     {RejectReason::other, "other"}};
constexpr std::pair<CancelReason, std::string_view> cancelTable[] = {{CancelReason::user, "user"},
                                                                     {CancelReason::error, "error"},
                                                                     {CancelReason::timeout, "timeout"},
                                                                     {CancelReason::other, "other"}};
constexpr std::pair<ResultFailure, std::string_view> resultTable[] = {{ResultFailure::sizeMismatch, "size_mismatch"},
                                                                      {ResultFailure::hashMismatch, "hash_mismatch"},
                                                                      {ResultFailure::io, "io"},
                                                                      {ResultFailure::other, "other"}};

template <typename Reason, std::size_t N>
std::string_view textFor(Reason reason, const std::pair<Reason, std::string_view> (&table)[N]) {
  for (const auto& [member, wire] : table) {
    if (member == reason) return wire;
  }
  return "other";
}

struct Encoder {
  Json operator()(const HelloMessage& m) const {
    return Json{{"inbox", m.inbox}, {"maxChunk", m.maxChunk}, {"name", m.name}, {"t", "hello"}, {"v", m.v}};
  }
  Json operator()(const InboxMessage& m) const { return Json{{"open", m.open}, {"t", "inbox"}}; }
  Json operator()(const OfferMessage& m) const {
    return Json{{"id", m.id},
                {"mime", m.mime ? Json(*m.mime) : Json(nullptr)},
                {"name", m.name},
                {"size", m.size},
                {"t", "offer"}};
  }
  Json operator()(const AcceptMessage& m) const { return Json{{"id", m.id}, {"t", "accept"}}; }
  Json operator()(const RejectMessage& m) const {
    return Json{{"id", m.id}, {"reason", m.reason.text}, {"t", "reject"}};
  }
  Json operator()(const EndMessage& m) const { return Json{{"id", m.id}, {"sha256", m.sha256}, {"t", "end"}}; }
  Json operator()(const ResultMessage& m) const {
    Json json{{"id", m.id}, {"ok", m.ok}, {"t", "result"}};
    if (!m.ok) json["reason"] = m.reason ? m.reason->text : std::string("other");
    return json;
  }
  Json operator()(const CancelMessage& m) const {
    return Json{{"id", m.id}, {"reason", m.reason.text}, {"t", "cancel"}};
  }
};

bool isSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

const Json* find(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> textMember(const Json& object, const char* key) {
  const Json* value = find(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
  const Json* value = find(object, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto unsignedValue = value->get<std::uint64_t>();
    return unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(unsignedValue);
  }
  return value->get<std::int64_t>();
}

std::optional<bool> booleanMember(const Json& object, const char* key) {
  const Json* value = find(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace

std::string_view wireText(RejectReason reason) { return textFor(reason, rejectTable); }
std::string_view wireText(CancelReason reason) { return textFor(reason, cancelTable); }
std::string_view wireText(ResultFailure reason) { return textFor(reason, resultTable); }

template <>
WireReason<RejectReason> WireReason<RejectReason>::fromWire(std::string_view received) {
  return WireReason(reasonFrom(received, rejectTable, RejectReason::other), std::string(received));
}
template <>
WireReason<CancelReason> WireReason<CancelReason>::fromWire(std::string_view received) {
  return WireReason(reasonFrom(received, cancelTable, CancelReason::other), std::string(received));
}
template <>
WireReason<ResultFailure> WireReason<ResultFailure>::fromWire(std::string_view received) {
  return WireReason(reasonFrom(received, resultTable, ResultFailure::other), std::string(received));
}

std::string_view filesMessageType(const FilesMessage& message) {
  static constexpr std::string_view names[] = {"hello",  "inbox", "offer",  "accept",
                                               "reject", "end",   "result", "cancel"};
  return names[message.index()];
}

std::string encodeFilesMessage(const FilesMessage& message) {
  return std::visit(Encoder{}, message).dump(-1, ' ', false, Json::error_handler_t::replace);
}

FilesDecodeResult decodeFilesMessage(std::string_view text) {
  const auto parsed = parseJsonObjectBounded(text, JsonLimits{filesMessageLimitBytes});
  if (!parsed) return FilesMalformed{};
  const Json& json = *parsed;
  const auto type = textMember(json, "t");
  if (!type) return FilesMalformed{};
  std::optional<std::string> id = textMember(json, "id");
  if (id && !isTransferId(*id)) id.reset();
  const FilesMalformed malformed{id, type};

  if (*type == "hello") {
    const auto v = integerMember(json, "v");
    if (!v) return malformed;
    HelloMessage hello;
    hello.v = *v;
    hello.inbox = booleanMember(json, "inbox") == true;
    const auto name = textMember(json, "name");
    const auto maxChunk = integerMember(json, "maxChunk");
    if (*v == 1) {
      if (!name || !maxChunk || *maxChunk <= 0) return malformed;
    }
    hello.name = name.value_or("");
    hello.maxChunk = maxChunk.value_or(0);
    return FilesDecoded{hello};
  }
  if (*type == "inbox") {
    const auto open = booleanMember(json, "open");
    if (!open) return malformed;
    return FilesDecoded{InboxMessage{*open}};
  }
  if (*type == "offer") {
    const auto name = textMember(json, "name");
    const Json* size = find(json, "size");
    const Json* mime = find(json, "mime");
    if (!id || !name || size == nullptr || !size->is_number_integer()) return malformed;
    if (!size->is_number_unsigned() && size->get<std::int64_t>() < 0) return malformed;
    if (mime != nullptr && !mime->is_null() && !mime->is_string()) return malformed;
    OfferMessage offer;
    offer.id = *id;
    offer.name = *name;
    offer.size = size->get<std::uint64_t>();
    if (mime != nullptr && mime->is_string()) offer.mime = mime->get<std::string>();
    return FilesDecoded{offer};
  }
  if (*type == "accept") {
    if (!id) return malformed;
    return FilesDecoded{AcceptMessage{*id}};
  }
  if (*type == "reject") {
    const auto reason = textMember(json, "reason");
    if (!id || !reason) return malformed;
    return FilesDecoded{RejectMessage{*id, WireReason<RejectReason>::fromWire(*reason)}};
  }
  if (*type == "end") {
    const auto sha = textMember(json, "sha256");
    if (!id || !sha || !isSha256Hex(*sha)) return malformed;
    return FilesDecoded{EndMessage{*id, *sha}};
  }
  if (*type == "result") {
    const auto ok = booleanMember(json, "ok");
    if (!id || !ok) return malformed;
    if (*ok) return FilesDecoded{ResultMessage{*id, true, std::nullopt}};
    const auto reason = textMember(json, "reason");
    if (!reason) return malformed;
    return FilesDecoded{ResultMessage{*id, false, WireReason<ResultFailure>::fromWire(*reason)}};
  }
  if (*type == "cancel") {
    const auto reason = textMember(json, "reason");
    if (!id || !reason) return malformed;
    return FilesDecoded{CancelMessage{*id, WireReason<CancelReason>::fromWire(*reason)}};
  }
  return FilesUnknownType{*type};
}

std::vector<std::uint8_t> encodeChunk(std::string_view id, std::span<const std::uint8_t> payload) {
  const auto idBytes = transferIdBytes(id);
  if (!idBytes) throw std::invalid_argument("not a transfer identifier");
  std::vector<std::uint8_t> chunk;
  chunk.reserve(chunkHeaderSize + payload.size());
  chunk.push_back(chunkKindFileData);
  chunk.insert(chunk.end(), idBytes->begin(), idBytes->end());
  chunk.insert(chunk.end(), payload.begin(), payload.end());
  return chunk;
}

std::optional<DecodedChunk> decodeChunk(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < chunkHeaderSize || bytes[0] != chunkKindFileData) return std::nullopt;
  return DecodedChunk{transferIdFromBytes(bytes.subspan<1, 16>()), bytes.subspan(chunkHeaderSize)};
}

}  // namespace quelma

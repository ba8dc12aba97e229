#pragma once
// The five messages two peers exchange to set up their WebRTC connection, their JSON form, the
// broadcast envelope they travel in, and the strict reader that turns a received payload into a
// message or into a drop that can be logged by its shape alone (never its SDP or candidates).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace quelma {

struct ReadySignal {
  bool operator==(const ReadySignal&) const = default;
};

struct OfferSignal {
  std::string sdp;
  std::optional<std::string> platform;  // the host's platform label ("windows", "linux", ...)
  std::optional<std::string> name;      // the peer's display name; this build never sends one
  bool operator==(const OfferSignal&) const = default;
};

struct AnswerSignal {
  std::string sdp;
  bool operator==(const AnswerSignal&) const = default;
};

struct IceSignal {
  std::string candidate;
  std::optional<std::string> sdpMid;
  std::optional<std::int64_t> sdpMLineIndex;
  bool operator==(const IceSignal&) const = default;
};

struct ByeSignal {
  std::string reason;  // a session end reason ("user", "network_lost", ...)
  bool operator==(const ByeSignal&) const = default;
};

using SignalMessage = std::variant<ReadySignal, OfferSignal, AnswerSignal, IceSignal, ByeSignal>;

// The "type" text: "ready", "offer", "answer", "ice", "bye".
std::string_view signalType(const SignalMessage& message);

nlohmann::json signalToJson(const SignalMessage& message);
// The message, or nothing when the object matches no kind's rules.
std::optional<SignalMessage> signalFromJson(const nlohmann::json& object);

// The broadcast payload {"signal": <message JSON>}.
nlohmann::json signalPayload(const SignalMessage& message);

enum class SignalDropCause { noEnvelope, envelopeNotAnObject, unusableMessage };
std::string_view signalDropCauseText(SignalDropCause cause);

struct SignalReadFailure {
  SignalDropCause cause;
  std::string shape;
  bool operator==(const SignalReadFailure&) const = default;
  // The cause's text + "; shape " + the shape.
  std::string text() const;
};

// Finds the envelope ("signal", or "payload"."signal") and reads the message in it.
std::variant<SignalMessage, SignalReadFailure> readSignal(const nlohmann::json& payload);

// The payload's structure without its values: {key: shape, ...}, one level of nested objects
// expanded, deeper ones "Map(n)", lists "List(n)", other values their type name.
std::string payloadShape(const nlohmann::json& payload);

}  // namespace quelma

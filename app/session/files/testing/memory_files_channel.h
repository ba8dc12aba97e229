#pragma once
// An in-memory files channel for tests: frames sent on one end arrive at the other from a
// zero-delay timer of the given clock (never inside the send), the send buffer counts what has
// not arrived yet, and a test can hold delivery, make sends fail or close the channel.

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/protocol/files_message.h"
#include "app/session/webrtc/files_channel.h"
#include "app/session/webrtc/webrtc_types.h"

namespace quelma::testing {

class MemoryFilesChannel final : public FilesChannel, public std::enable_shared_from_this<MemoryFilesChannel> {
public:
  explicit MemoryFilesChannel(Clock& clock) : _clock(clock) {}

  static std::pair<std::shared_ptr<MemoryFilesChannel>, std::shared_ptr<MemoryFilesChannel>> pair(Clock& clock) {
    auto a = std::make_shared<MemoryFilesChannel>(clock);
    auto b = std::make_shared<MemoryFilesChannel>(clock);
    a->_peer = b;
    b->_peer = a;
    return {a, b};
  }

  SingleStream<FilesFrame> frames() override { return _frames.stream(); }
  SingleStream<std::monostate> bufferedAmountLow() override { return _low.stream(); }
  void sendText(std::string_view text) override { queue(FilesTextFrame{std::string(text)}, text.size()); }
  void sendBinary(std::span<const std::uint8_t> bytes) override {
    queue(FilesBinaryFrame{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}, bytes.size());
  }
  std::uint64_t bufferedAmount() override {
    ++bufferedAsks;
    return buffered;
  }
  void setBufferedAmountLowThreshold(std::uint64_t bytes) override { threshold = bytes; }
  std::optional<LinkShare> linkShare() override { return share; }
  // Closes both ends, as a data channel does.
  void close() override {
    closeOwn();
    if (auto peer = _peer.lock()) peer->closeOwn();
  }

  // A frame from the far side, at once.
  void receive(FilesFrame frame) {
    if (!_closed) _frames.add(std::move(frame));
  }
  void receiveText(const std::string& text) { receive(FilesTextFrame{text}); }
  void receiveMessage(const FilesMessage& message) { receiveText(encodeFilesMessage(message)); }
  void receiveChunk(const std::string& id, std::span<const std::uint8_t> payload) {
    receive(FilesBinaryFrame{encodeChunk(id, payload)});
  }

  bool isClosed() const { return _closed; }

  // Holds delivery until resumed (the buffer then grows).
  void hold() { held = true; }
  void resume() {
    held = false;
    scheduleDelivery();
  }
  // Delivers what waits now, held or not.
  void flush() {
    const bool wasHeld = std::exchange(held, false);
    deliver();
    held = wasHeld;
  }

  // The text messages sent so far, decoded; binary frames are counted.
  std::vector<FilesMessage> sentMessages() const {
    std::vector<FilesMessage> messages;
    for (const auto& text : sentTexts) {
      const auto result = decodeFilesMessage(text);
      if (const auto* decoded = std::get_if<FilesDecoded>(&result)) messages.push_back(decoded->message);
    }
    return messages;
  }

  std::vector<std::string> sentTexts;
  std::uint64_t sentBinaryFrames = 0;
  std::uint64_t sentBinaryBytes = 0;
  std::uint64_t buffered = 0;
  std::uint64_t largestBuffered = 0;
  std::uint64_t threshold = 0;
  int bufferedAsks = 0;
  bool held = false;
  // What the channel reports of the link it shares with the video.
  std::optional<LinkShare> share;
  bool failSends = false;

private:
  void queue(FilesFrame frame, std::size_t size) {
    if (_closed) throw WebrtcError("invalid_state", "the files channel is closed");
    if (failSends) throw WebrtcError("send_failed", "the send was refused");
    if (const auto* text = std::get_if<FilesTextFrame>(&frame)) {
      sentTexts.push_back(text->text);
    } else {
      ++sentBinaryFrames;
      sentBinaryBytes += size;
    }
    buffered += size;
    largestBuffered = std::max(largestBuffered, buffered);
    _pending.emplace_back(std::move(frame), size);
    scheduleDelivery();
  }

  void scheduleDelivery() {
    if (_deliveryScheduled || held || _pending.empty()) return;
    _deliveryScheduled = true;
    std::weak_ptr<MemoryFilesChannel> weak = weak_from_this();
    _clock.after(Duration::zero(), [weak] {
      if (auto self = weak.lock()) self->deliver();
    });
  }

  void deliver() {
    _deliveryScheduled = false;
    while (!held && !_pending.empty() && !_closed) {
      auto [frame, size] = std::move(_pending.front());
      _pending.pop_front();
      const bool wasAbove = buffered > threshold;
      buffered -= size;
      if (auto peer = _peer.lock()) peer->receive(std::move(frame));
      if (wasAbove && buffered <= threshold) _low.add(std::monostate{});
    }
  }

  void closeOwn() {
    if (_closed) return;
    _closed = true;
    _pending.clear();
    buffered = 0;
    _frames.close();
    _low.close();
  }

  Clock& _clock;
  std::weak_ptr<MemoryFilesChannel> _peer;
  StreamController<FilesFrame> _frames;
  StreamController<std::monostate> _low;
  std::deque<std::pair<FilesFrame, std::size_t>> _pending;
  bool _deliveryScheduled = false;
  bool _closed = false;
};

}  // namespace quelma::testing

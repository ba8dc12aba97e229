#pragma once
// A webrtcbin data channel behind the WebrtcDataChannel seam. Its signals fire on webrtcbin's
// threads; each one only copies what it carries and posts it to the main thread.

#include "app/session/webrtc/gst/gst_support.h"

#include <gst/webrtc/webrtc.h>

#include <deque>

#include "app/session/webrtc/webrtc_api.h"

namespace quelma::gst {

class LiveDataChannel final : public WebrtcDataChannel, public std::enable_shared_from_this<LiveDataChannel> {
public:
  // Takes its own reference and connects the signals at once (from any thread), so no message
  // that arrives before the main thread sees the channel is lost.
  // `webrtc` is the webrtcbin the channel belongs to: its SCTP transport knows the negotiated
  // message size.
  static std::shared_ptr<LiveDataChannel> wrap(GstWebRTCDataChannel* channel, GstElement* webrtc);
  ~LiveDataChannel() override;
  // How many wrappers exist in this process (tests check that teardown releases them all).
  static int instances();

  std::string label() const override { return _label; }
  std::optional<DataChannelState> state() const override;
  void setCallbacks(Callbacks callbacks) override;
  void sendText(std::string_view text) override;
  void sendBinary(std::span<const std::uint8_t> bytes) override;
  std::uint64_t bufferedAmount() const override;
  void setBufferedAmountLowThreshold(std::uint64_t bytes) override;
  void close() override;
  std::size_t maxMessageSize() const override;

private:
  struct Relay;
  LiveDataChannel(GstWebRTCDataChannel* channel, GstElement* webrtc);
  void refuseOversize(std::size_t bytes) const;
  void connectSignals();
  void receive(DataChannelMessage message);
  void drainMessages();
  void reportState(DataChannelState state);

  GstWebRTCDataChannel* _channel;
  mutable GWeakRef _webrtc;
  std::string _label;
  std::vector<gulong> _handlers;
  Callbacks _callbacks;
  std::deque<DataChannelMessage> _messages;
  bool _drainPosted = false;
  bool _attachedOnce = false;
};

}  // namespace quelma::gst

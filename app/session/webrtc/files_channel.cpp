#include "app/session/webrtc/files_channel.h"

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

std::shared_ptr<WebrtcFilesChannel> WebrtcFilesChannel::create(std::shared_ptr<WebrtcDataChannel> channel,
                                                               std::function<bool(const std::string&)> legacyCheck) {
  std::shared_ptr<WebrtcFilesChannel> adapter(new WebrtcFilesChannel(std::move(channel), std::move(legacyCheck)));
  adapter->attach();
  return adapter;
}

WebrtcFilesChannel::WebrtcFilesChannel(std::shared_ptr<WebrtcDataChannel> channel,
                                       std::function<bool(const std::string&)> legacyCheck)
    : _channel(std::move(channel)), _legacyCheck(std::move(legacyCheck)) {}

WebrtcFilesChannel::~WebrtcFilesChannel() {
  if (!_channelClosed) _channel->setCallbacks({});
}

void WebrtcFilesChannel::attach() {
  std::weak_ptr<WebrtcFilesChannel> weak = weak_from_this();
  WebrtcDataChannel::Callbacks callbacks;
  callbacks.onState = [weak](DataChannelState state) {
    if (auto self = weak.lock()) self->handleState(state);
  };
  callbacks.onMessage = [weak](const DataChannelMessage& message) {
    if (auto self = weak.lock()) self->handleMessage(message);
  };
  callbacks.onBufferedAmountLow = [weak] {
    if (auto self = weak.lock(); self && !self->_closed) self->_lowBuffer.add(std::monostate{});
  };
  _channel->setCallbacks(std::move(callbacks));
}

void WebrtcFilesChannel::checkState() {
  if (auto state = _channel->state()) handleState(*state);
}

void WebrtcFilesChannel::handleState(DataChannelState state) {
  if (state == DataChannelState::open) {
    markOpened();
  } else if (state == DataChannelState::closed) {
    closeStreams();
  }
}

void WebrtcFilesChannel::handleMessage(const DataChannelMessage& message) {
  if (_closed) return;
  markOpened();
  if (_closed) return;
  if (message.isBinary) {
    _frames.add(FilesBinaryFrame{message.binary});
    return;
  }
  if (_legacyCheck && _legacyCheck(message.text)) return;
  _frames.add(FilesTextFrame{message.text});
}

void WebrtcFilesChannel::markOpened() {
  if (_opened || _closed) return;
  _opened = true;
  if (auto onOpened = std::exchange(_onOpened, nullptr)) onOpened();
}

void WebrtcFilesChannel::closeStreams() {
  if (_closed) return;
  _closed = true;
  _onOpened = nullptr;
  _frames.close();
  _lowBuffer.close();
}

void WebrtcFilesChannel::sendText(std::string_view text) {
  if (_closed) throw WebrtcError("invalid_state", "the files channel is closed");
  _channel->sendText(text);
}

void WebrtcFilesChannel::sendBinary(std::span<const std::uint8_t> bytes) {
  if (_closed) throw WebrtcError("invalid_state", "the files channel is closed");
  _channel->sendBinary(bytes);
}

std::uint64_t WebrtcFilesChannel::bufferedAmount() { return _channel->bufferedAmount(); }

void WebrtcFilesChannel::setBufferedAmountLowThreshold(std::uint64_t bytes) {
  _channel->setBufferedAmountLowThreshold(bytes);
}

void WebrtcFilesChannel::close() {
  closeStreams();
  if (_channelClosed) return;
  _channelClosed = true;
  _channel->setCallbacks({});
  try {
    _channel->close();
  } catch (...) {
    appLog("closing the files channel failed: " + describe(std::current_exception()));
  }
}

}  // namespace quelma

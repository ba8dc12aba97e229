#pragma once
// The file-transfer channel as the transfer engine sees it, and its live adapter over the "files"
// data channel.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/base/single_stream.h"
#include "app/session/webrtc/webrtc_api.h"

namespace quelma {

struct FilesTextFrame {
  std::string text;
  friend bool operator==(const FilesTextFrame&, const FilesTextFrame&) = default;
};
struct FilesBinaryFrame {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const FilesBinaryFrame&, const FilesBinaryFrame&) = default;
};
using FilesFrame = std::variant<FilesTextFrame, FilesBinaryFrame>;

class FilesChannel {
public:
  virtual ~FilesChannel() = default;
  // Frames in arrival order; those that arrive before anyone listens are kept. Ends at close.
  virtual SingleStream<FilesFrame> frames() = 0;
  // Fires each time the send buffer drains to the low threshold. Ends at close.
  virtual SingleStream<std::monostate> bufferedAmountLow() = 0;
  // One message each; throws WebrtcError once the channel is closed or when the send is refused.
  virtual void sendText(std::string_view text) = 0;
  virtual void sendBinary(std::span<const std::uint8_t> bytes) = 0;
  virtual std::uint64_t bufferedAmount() = 0;
  virtual void setBufferedAmountLowThreshold(std::uint64_t bytes) = 0;
  virtual void close() = 0;
  // The video's view of the link the channel shares with it; none when nothing follows the link
  // (files then go as fast as the channel takes them).
  virtual std::optional<LinkShare> linkShare() { return std::nullopt; }
};

class WebrtcFilesChannel final : public FilesChannel, public std::enable_shared_from_this<WebrtcFilesChannel> {
public:
  // `legacyCheck` sees each text frame first and takes it (true) or lets it through.
  static std::shared_ptr<WebrtcFilesChannel> create(std::shared_ptr<WebrtcDataChannel> channel,
                                                    std::function<bool(const std::string&)> legacyCheck);
  ~WebrtcFilesChannel() override;

  SingleStream<FilesFrame> frames() override { return _frames.stream(); }
  SingleStream<std::monostate> bufferedAmountLow() override { return _lowBuffer.stream(); }
  void sendText(std::string_view text) override;
  void sendBinary(std::span<const std::uint8_t> bytes) override;
  std::uint64_t bufferedAmount() override;
  void setBufferedAmountLowThreshold(std::uint64_t bytes) override;
  void close() override;
  std::optional<LinkShare> linkShare() override { return _linkShare ? _linkShare() : std::nullopt; }
  void setLinkShare(std::function<std::optional<LinkShare>()> linkShare) { _linkShare = std::move(linkShare); }

  // Runs once, when the channel first reports open or delivers its first frame.
  void setOnOpened(std::function<void()> onOpened) { _onOpened = std::move(onOpened); }
  // Looks at the channel's present state (an already open channel counts as opened now).
  void checkState();
  bool isClosed() const { return _closed; }
  const std::shared_ptr<WebrtcDataChannel>& dataChannel() const { return _channel; }

private:
  WebrtcFilesChannel(std::shared_ptr<WebrtcDataChannel> channel, std::function<bool(const std::string&)> legacyCheck);
  void attach();
  void handleState(DataChannelState state);
  void handleMessage(const DataChannelMessage& message);
  void markOpened();
  void closeStreams();

  std::shared_ptr<WebrtcDataChannel> _channel;
  std::function<bool(const std::string&)> _legacyCheck;
  std::function<void()> _onOpened;
  std::function<std::optional<LinkShare>()> _linkShare;
  StreamController<FilesFrame> _frames;
  StreamController<std::monostate> _lowBuffer;
  bool _opened = false;
  bool _closed = false;
  bool _channelClosed = false;
};

}  // namespace quelma

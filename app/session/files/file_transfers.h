#pragma once
// The file exchange of one session over one files channel: the hello handshake, the inbox
// announcements, a queue of outgoing files sent one at a time, one incoming file at a time, flow
// control against the channel's send buffer, SHA-256 over every whole file, time-outs,
// cancellation from either side, and the list of transfers the screens show. Both peers run the
// same engine.
//
// Everything runs on the event loop; every step after a wait re-checks that the engine has not
// ended and that the transfer is still the current one in the expected phase.
#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/completer.h"
#include "app/base/subscription.h"
#include "app/protocol/files_message.h"
#include "app/session/files/file_pacer.h"
#include "app/session/files/file_saver.h"
#include "app/session/files/file_source.h"
#include "app/session/files/sha256.h"
#include "app/session/files/transfer_view.h"
#include "app/session/webrtc/files_channel.h"

namespace quelma {

struct FileTransfersOptions {
  // Whether this side takes files now; always open when absent.
  std::function<bool()> inboxOpen;
  // Where sent files are read; the local file system when absent.
  std::shared_ptr<FileSource> source;
  // What one session may bring in; offers past either are declined.
  std::size_t maxIncomingFiles = 1000;
  std::uint64_t maxIncomingBytes = std::uint64_t{64} << 30;
};

class FileTransfers final : public FileTransfersModel, public std::enable_shared_from_this<FileTransfers> {
public:
  static constexpr Duration helloWait = std::chrono::seconds(5);
  static constexpr Duration idleWait = std::chrono::seconds(30);
  static constexpr Duration resultWait = std::chrono::seconds(30);
  static constexpr Duration busyRetry = std::chrono::seconds(1);
  static constexpr Duration bufferPoll = std::chrono::milliseconds(50);
  static constexpr std::int64_t ownMaxChunk = 65536;
  static constexpr std::uint64_t highWater = 1048576;
  static constexpr std::uint64_t lowWater = 262144;
  static constexpr std::uint64_t progressStep = 262144;
  // Bytes handed to the channel in one go before the loop lets other work (input) run.
  static constexpr std::uint64_t yieldStep = 262144;
  static constexpr std::size_t peerNameLimit = 64;
  // What a received file must leave free: the larger of this and a share of the whole disk.
  static constexpr std::uint64_t reserveFloor = std::uint64_t{1} << 30;
  static constexpr std::uint64_t reservePercent = 5;
  // The transfers a tray keeps: past this, the oldest finished rows go.
  static constexpr std::size_t trayLimit = 200;

  using Options = FileTransfersOptions;

  static std::shared_ptr<FileTransfers> create(std::shared_ptr<FilesChannel> channel, std::string localName,
                                               std::shared_ptr<FileSaver> saver, Clock& clock, Options options = {});
  ~FileTransfers() override;
  FileTransfers(const FileTransfers&) = delete;
  FileTransfers& operator=(const FileTransfers&) = delete;

  void start();
  // No notifications after this; ends the session.
  void dispose();
  // Ends every unfinished transfer (once).
  void endSession();
  // The inbox predicate may have changed (the host lowered the session to view).
  void inboxChanged();

  bool canSend() const override;
  std::optional<std::string> whyNotSend() const override;
  int send(const std::vector<std::string>& paths) override;
  void cancel(const std::string& id) override;
  std::vector<TransferView> transfers() const override;
  std::optional<std::string> peerName() const override { return _peerName; }

  FilesAvailability availability() const { return _availability; }
  bool peerInboxOpen() const { return _peerInbox; }
  bool ended() const { return _ended; }

private:
  enum class OutPhase { queued, offered, retrying, sending, ending };

  struct Transfer {
    std::string id;
    TransferDirection direction = TransferDirection::outgoing;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t done = 0;
    std::uint64_t notifiedAt = 0;
    TransferState state = TransferState::waiting;
    std::optional<TransferFailure> failure;
    // Outgoing.
    std::string path;
    std::optional<std::string> mime;
    OutPhase phase = OutPhase::queued;
    ScopedTimer retryTimer;
    ScopedTimer resultTimer;
    // Incoming.
    std::unique_ptr<IncomingFile> file;
    std::optional<Sha256> hash;
    bool receiving = false;
    ScopedTimer idleTimer;
    MonotonicTime lastData{};
    std::optional<std::string> savedPath;
  };
  using TransferPtr = std::shared_ptr<Transfer>;

  FileTransfers(std::shared_ptr<FilesChannel> channel, std::string localName, std::shared_ptr<FileSaver> saver,
                Clock& clock, Options options);

  void notify();
  bool inboxOpen() const;
  bool sendMessage(const FilesMessage& message);
  void handleFrame(const FilesFrame& frame);
  void handleText(const std::string& text);
  void handleMessage(const FilesMessage& message);
  void handleMalformed(const FilesMalformed& malformed);
  void handleHello(const HelloMessage& hello);
  void handlePeerInbox(const InboxMessage& inbox);
  void announceInbox();
  void channelClosed();
  void helloTimedOut();

  // Sending.
  void pump();
  void schedulePump();
  void offer(const TransferPtr& transfer);
  void handleAccept(const AcceptMessage& accept);
  void handleReject(const RejectMessage& reject);
  void handleResult(const ResultMessage& result);
  void retryAfterBusy(const std::shared_ptr<Transfer>& transfer);
  void resultTimedOut(const std::shared_ptr<Transfer>& transfer);
  QCoro::Task<void> stream(TransferPtr transfer);
  QCoro::Task<void> waitForRoom(TransferPtr transfer);
  QCoro::Task<void> pause(Duration delay);
  void wakeWaiter();
  void askBuffered();
  bool stillSending(const TransferPtr& transfer) const;
  bool outgoingKnownToPeer(const TransferPtr& transfer) const;
  void abortUnreadable(const TransferPtr& transfer);
  void finishOutgoing(const TransferPtr& transfer, TransferState state, std::optional<TransferFailure> failure);

  // Receiving.
  void handleOffer(const OfferMessage& offer);
  void prepare(const TransferPtr& transfer);
  void handleChunk(const std::vector<std::uint8_t>& bytes);
  void handleEnd(const EndMessage& end);
  void armIdle(const TransferPtr& transfer, Duration delay);
  void idleCheck(const std::shared_ptr<Transfer>& transfer);
  void failIncoming(const TransferPtr& transfer, TransferFailure failure);
  void releaseIncoming(const TransferPtr& transfer);

  bool leavesReserve(std::uint64_t size) const;
  bool idKnown(const std::string& id) const;
  void addToTray(const TransferPtr& transfer);

  void handleCancel(const CancelMessage& cancel);
  void progress(const TransferPtr& transfer);

  std::shared_ptr<FilesChannel> _channel;
  std::string _localName;
  std::shared_ptr<FileSaver> _saver;
  Clock* _clock;
  Options _options;
  FilesAvailability _availability = FilesAvailability::waitingForHello;
  std::optional<std::string> _peerName;
  bool _peerInbox = false;
  bool _ourInbox = false;
  std::int64_t _chunkLimit = ownMaxChunk;
  std::vector<TransferPtr> _transfers;
  std::deque<TransferPtr> _queue;
  TransferPtr _currentOut;
  TransferPtr _currentIn;
  // Every identifier this session has given a transfer, on either side: a peer that offers one
  // again is refused, so that a cancel or a result always names one transfer.
  std::set<std::string> _ids;
  std::size_t _incomingFiles = 0;
  std::uint64_t _incomingBytes = 0;
  std::uint64_t _lastBuffered = 0;
  std::uint64_t _handedOver = 0;
  std::uint64_t _sinceYield = 0;
  FilePacer _pacer;
  std::optional<Completer<void>> _waiter;
  bool _started = false;
  bool _ended = false;
  bool _disposed = false;
  ScopedTimer _helloTimer;
  ScopedTimer _pumpTimer;
  Subscription _frames;
  Subscription _lowBuffer;
};

}  // namespace quelma

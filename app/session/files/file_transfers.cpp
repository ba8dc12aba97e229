#include "app/session/files/file_transfers.h"

#include <QFileInfo>

#include <algorithm>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/common/text.h"
#include "app/protocol/transfer_id.h"
#include "app/session/files/file_names.h"

namespace quelma {
namespace {

void filesLog(const std::string& line) { appLog("[files] " + line); }

}  // namespace

std::shared_ptr<FileTransfers> FileTransfers::create(std::shared_ptr<FilesChannel> channel, std::string localName,
                                                     std::shared_ptr<FileSaver> saver, Clock& clock, Options options) {
  return std::shared_ptr<FileTransfers>(
      new FileTransfers(std::move(channel), std::move(localName), std::move(saver), clock, std::move(options)));
}

FileTransfers::FileTransfers(std::shared_ptr<FilesChannel> channel, std::string localName,
                             std::shared_ptr<FileSaver> saver, Clock& clock, Options options)
    : _channel(std::move(channel)), _localName(std::move(localName)), _saver(std::move(saver)), _clock(&clock),
      _options(std::move(options)) {
  if (!_options.source) _options.source = std::make_shared<LocalFileSource>();
}

FileTransfers::~FileTransfers() {
  _disposed = true;
  endSession();
}

void FileTransfers::notify() {
  if (!_disposed) notifyListeners();
}

bool FileTransfers::inboxOpen() const { return !_options.inboxOpen || _options.inboxOpen(); }

bool FileTransfers::canSend() const { return _availability == FilesAvailability::ready && !_ended && _peerInbox; }

std::optional<std::string> FileTransfers::whyNotSend() const {
  // A host in a view-only session closes its inbox (and opens it again when that changes).
  if (_availability == FilesAvailability::ready && !_ended && !_peerInbox)
    return "The other computer takes no files in a view-only session.";
  return std::nullopt;
}

std::vector<TransferView> FileTransfers::transfers() const {
  std::vector<TransferView> views;
  views.reserve(_transfers.size());
  for (const auto& transfer : _transfers) {
    TransferView view;
    view.id = transfer->id;
    view.direction = transfer->direction;
    view.name = transfer->name;
    view.size = transfer->size;
    view.done = transfer->done;
    view.state = transfer->state;
    view.failure = transfer->failure;
    if (transfer->direction == TransferDirection::incoming && transfer->state == TransferState::received) {
      view.savedPath = transfer->savedPath;
    }
    views.push_back(std::move(view));
  }
  return views;
}

// ---- Start, hello, inbox, end ----

void FileTransfers::start() {
  if (_started || _ended) return;
  _started = true;
  std::weak_ptr<FileTransfers> weak = weak_from_this();
  _frames = _channel->frames().listen(
      [weak](const FilesFrame& frame) {
        if (auto self = weak.lock()) self->handleFrame(frame);
      },
      [](std::exception_ptr error) { filesLog("channel error: " + describe(error)); },
      [weak] {
        if (auto self = weak.lock()) self->channelClosed();
      });
  _lowBuffer = _channel->bufferedAmountLow().listen([weak](const std::monostate&) {
    if (auto self = weak.lock()) self->wakeWaiter();
  });
  try {
    _channel->setBufferedAmountLowThreshold(lowWater);
  } catch (...) {
    filesLog("could not set the low-buffer threshold: " + describe(std::current_exception()));
  }
  if (_ended) return;  // the channel was already closed
  _helloTimer = ScopedTimer::after(*_clock, helloWait, [weak] {
    if (auto self = weak.lock()) self->helloTimedOut();
  });
  _ourInbox = inboxOpen();
  sendMessage(HelloMessage{_ourInbox, ownMaxChunk, _localName, 1});
}

void FileTransfers::helloTimedOut() {
  _helloTimer.release();
  if (_availability != FilesAvailability::waitingForHello || _ended) return;
  _availability = FilesAvailability::unavailable;
  filesLog("no hello within 5 s: files are unavailable this session (an older app, a phone, or no answer)");
  notify();
}

void FileTransfers::handleHello(const HelloMessage& hello) {
  if (_availability != FilesAvailability::waitingForHello) return;
  _helloTimer.cancel();
  if (hello.v != 1) {
    _availability = FilesAvailability::unavailable;
    filesLog("the peer speaks files v" + std::to_string(hello.v) + "; this build speaks v1");
    notify();
    return;
  }
  // Cleaned as every label from outside is: a peer's name never carries control or direction marks.
  _peerName = cleanLabel(hello.name, peerNameLimit);
  _chunkLimit = hello.maxChunk;
  _peerInbox = hello.inbox;
  _availability = FilesAvailability::ready;
  announceInbox();
  notify();
  pump();
}

void FileTransfers::announceInbox() {
  const bool open = inboxOpen();
  if (open == _ourInbox) return;
  _ourInbox = open;
  sendMessage(InboxMessage{open});
}

void FileTransfers::inboxChanged() {
  if (_started && !_ended && _availability == FilesAvailability::ready) announceInbox();
}

void FileTransfers::handlePeerInbox(const InboxMessage& inbox) {
  if (inbox.open == _peerInbox) return;
  _peerInbox = inbox.open;
  notify();
  if (_peerInbox) pump();
}

void FileTransfers::channelClosed() {
  if (_ended) return;
  filesLog("the files channel closed");
  endSession();
}

void FileTransfers::endSession() {
  if (_ended) return;
  // Waking the sender below resumes its loop, which then lets go of this engine.
  auto keepAlive = weak_from_this().lock();
  _ended = true;
  _helloTimer.cancel();
  _pumpTimer.cancel();
  _frames.cancel();
  _lowBuffer.cancel();
  for (const auto& transfer : _transfers) {
    if (isFinal(transfer->state)) continue;
    transfer->retryTimer.cancel();
    transfer->resultTimer.cancel();
    transfer->idleTimer.cancel();
    transfer->receiving = false;
    if (transfer->file) std::exchange(transfer->file, nullptr)->discard();
    transfer->state = TransferState::failed;
    transfer->failure = TransferFailure::sessionEnded;
  }
  // A transfer being prepared is not in the list yet; its file goes too.
  if (_currentIn && _currentIn->file) std::exchange(_currentIn->file, nullptr)->discard();
  _queue.clear();
  _currentOut = nullptr;
  _currentIn = nullptr;
  wakeWaiter();
  notify();
}

void FileTransfers::dispose() {
  _disposed = true;
  endSession();
}

// ---- Frames and messages ----

bool FileTransfers::sendMessage(const FilesMessage& message) {
  if (_ended) return false;
  const std::string text = encodeFilesMessage(message);
  _handedOver += text.size();
  try {
    _channel->sendText(text);
    return true;
  } catch (...) {
    filesLog("could not send \"" + std::string(filesMessageType(message)) +
             "\": " + describe(std::current_exception()));
    return false;
  }
}

void FileTransfers::handleFrame(const FilesFrame& frame) {
  if (_ended) return;
  // One bad frame must never end the session: whatever it throws is logged and dropped.
  try {
    if (const auto* text = std::get_if<FilesTextFrame>(&frame)) {
      handleText(text->text);
    } else {
      handleChunk(std::get<FilesBinaryFrame>(frame).bytes);
    }
  } catch (...) {
    filesLog("a frame could not be handled: " + describe(std::current_exception()));
  }
}

void FileTransfers::handleText(const std::string& text) {
  const FilesDecodeResult decoded = decodeFilesMessage(text);
  if (const auto* message = std::get_if<FilesDecoded>(&decoded)) {
    if (const auto* hello = std::get_if<HelloMessage>(&message->message)) {
      handleHello(*hello);
      return;
    }
    if (_availability != FilesAvailability::ready || _ended) {
      filesLog("ignored \"" + std::string(filesMessageType(message->message)) + "\" before the peer's hello");
      return;
    }
    handleMessage(message->message);
  } else if (const auto* unknown = std::get_if<FilesUnknownType>(&decoded)) {
    filesLog("ignored a message of unknown type \"" + unknown->type + "\"");
  } else {
    handleMalformed(std::get<FilesMalformed>(decoded));
  }
}

void FileTransfers::handleMessage(const FilesMessage& message) {
  std::visit(
      [this](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, InboxMessage>) {
          handlePeerInbox(m);
        } else if constexpr (std::is_same_v<M, OfferMessage>) {
          handleOffer(m);
        } else if constexpr (std::is_same_v<M, AcceptMessage>) {
          handleAccept(m);
        } else if constexpr (std::is_same_v<M, RejectMessage>) {
          handleReject(m);
        } else if constexpr (std::is_same_v<M, EndMessage>) {
          handleEnd(m);
        } else if constexpr (std::is_same_v<M, ResultMessage>) {
          handleResult(m);
        } else if constexpr (std::is_same_v<M, CancelMessage>) {
          handleCancel(m);
        }
      },
      message);
}

void FileTransfers::handleMalformed(const FilesMalformed& malformed) {
  filesLog("malformed \"" + malformed.type.value_or("?") + "\" message");
  if (!malformed.id || _availability != FilesAvailability::ready || _ended) return;
  if (_currentOut && _currentOut->id == *malformed.id && outgoingKnownToPeer(_currentOut)) {
    auto transfer = _currentOut;
    sendMessage(CancelMessage{transfer->id, CancelReason::error});
    finishOutgoing(transfer, TransferState::failed, TransferFailure::notIntact);
  } else if (_currentIn && _currentIn->id == *malformed.id) {
    auto transfer = _currentIn;
    sendMessage(CancelMessage{transfer->id, CancelReason::error});
    failIncoming(transfer, TransferFailure::notIntact);
  }
}

void FileTransfers::handleCancel(const CancelMessage& cancel) {
  const TransferFailure failure =
      cancel.reason.value == CancelReason::timeout ? TransferFailure::timedOut : TransferFailure::peerStopped;
  if (_currentOut && _currentOut->id == cancel.id && outgoingKnownToPeer(_currentOut)) {
    finishOutgoing(_currentOut, TransferState::failed, failure);
  } else if (_currentIn && _currentIn->id == cancel.id) {
    failIncoming(_currentIn, failure);
  }
}

void FileTransfers::cancel(const std::string& id) {
  if (_ended) return;
  const auto found = std::find_if(_transfers.begin(), _transfers.end(),
                                  [&](const TransferPtr& transfer) { return transfer->id == id; });
  if (found == _transfers.end()) return;
  const TransferPtr transfer = *found;
  if (isFinal(transfer->state)) return;
  if (transfer->direction == TransferDirection::outgoing) {
    std::erase(_queue, transfer);
    if (_currentOut == transfer && outgoingKnownToPeer(transfer)) {
      sendMessage(CancelMessage{transfer->id, CancelReason::user});
    }
    finishOutgoing(transfer, TransferState::failed, TransferFailure::cancelled);
  } else {
    sendMessage(CancelMessage{transfer->id, CancelReason::user});
    failIncoming(transfer, TransferFailure::cancelled);
  }
}

void FileTransfers::progress(const TransferPtr& transfer) {
  if (transfer->done - transfer->notifiedAt > progressStep - 1 || transfer->done == transfer->size) {
    transfer->notifiedAt = transfer->done;
    notify();
  }
}

// ---- Sending ----

int FileTransfers::send(const std::vector<std::string>& paths) {
  if (!canSend()) return 0;
  int queued = 0;
  for (const auto& path : paths) {
    if (_ended) return queued;
    const auto description = _options.source->describe(path);
    if (!description) {
      filesLog("skipped " + baseName(path) + ": not a file this app can read");
      continue;
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->id = newTransferId();
    _ids.insert(transfer->id);
    transfer->direction = TransferDirection::outgoing;
    transfer->name = description->name;
    transfer->size = description->size;
    transfer->mime = description->mime;
    transfer->path = path;
    addToTray(transfer);
    _queue.push_back(transfer);
    ++queued;
  }
  if (queued > 0) notify();
  pump();
  return queued;
}

void FileTransfers::pump() {
  if (_availability != FilesAvailability::ready || _ended || _currentOut) return;
  while (!_queue.empty()) {
    TransferPtr transfer = _queue.front();
    _queue.pop_front();
    if (isFinal(transfer->state)) continue;
    if (_peerInbox) {
      _currentOut = transfer;
      offer(transfer);
      return;
    }
    finishOutgoing(transfer, TransferState::failed, TransferFailure::declined);
  }
}

void FileTransfers::schedulePump() {
  std::weak_ptr<FileTransfers> weak = weak_from_this();
  _pumpTimer = ScopedTimer::after(*_clock, Duration::zero(), [weak] {
    if (auto self = weak.lock()) {
      self->_pumpTimer.release();
      self->pump();
    }
  });
}

void FileTransfers::offer(const TransferPtr& transfer) {
  transfer->phase = OutPhase::offered;
  sendMessage(OfferMessage{transfer->id, transfer->mime, transfer->name, transfer->size});
}

bool FileTransfers::outgoingKnownToPeer(const TransferPtr& transfer) const {
  return transfer->phase == OutPhase::offered || transfer->phase == OutPhase::sending ||
         transfer->phase == OutPhase::ending;
}

void FileTransfers::handleAccept(const AcceptMessage& accept) {
  const auto transfer = _currentOut;
  if (!transfer || transfer->id != accept.id || transfer->phase != OutPhase::offered) {
    filesLog("ignored an accept for a transfer not on offer");
    return;
  }
  transfer->phase = OutPhase::sending;
  transfer->state = TransferState::moving;
  notify();
  spawn(stream(transfer));
}

void FileTransfers::handleReject(const RejectMessage& reject) {
  const auto transfer = _currentOut;
  if (!transfer || transfer->id != reject.id || transfer->phase != OutPhase::offered) {
    filesLog("ignored a reject for a transfer not on offer");
    return;
  }
  switch (reject.reason.value) {
    case RejectReason::busy: {
      transfer->phase = OutPhase::retrying;
      std::weak_ptr<FileTransfers> weak = weak_from_this();
      std::weak_ptr<Transfer> weakTransfer = transfer;
      transfer->retryTimer = ScopedTimer::after(*_clock, busyRetry, [weak, weakTransfer] {
        auto self = weak.lock();
        auto transfer = weakTransfer.lock();
        if (self && transfer) self->retryAfterBusy(transfer);
      });
      return;
    }
    case RejectReason::tooLarge: finishOutgoing(transfer, TransferState::failed, TransferFailure::tooLarge); return;
    case RejectReason::noSpace: finishOutgoing(transfer, TransferState::failed, TransferFailure::noSpace); return;
    case RejectReason::declined: finishOutgoing(transfer, TransferState::failed, TransferFailure::declined); return;
    case RejectReason::other: finishOutgoing(transfer, TransferState::failed, TransferFailure::peerStopped); return;
  }
}

void FileTransfers::retryAfterBusy(const std::shared_ptr<Transfer>& transfer) {
  transfer->retryTimer.release();
  if (_ended || _currentOut != transfer || transfer->phase != OutPhase::retrying) return;
  transfer->id = newTransferId();
  _ids.insert(transfer->id);
  notify();
  offer(transfer);
}

bool FileTransfers::stillSending(const TransferPtr& transfer) const {
  return !_ended && _currentOut == transfer && transfer->phase == OutPhase::sending && !isFinal(transfer->state);
}

void FileTransfers::abortUnreadable(const TransferPtr& transfer) {
  if (_currentOut != transfer || isFinal(transfer->state)) return;
  sendMessage(CancelMessage{transfer->id, CancelReason::error});
  finishOutgoing(transfer, TransferState::failed, TransferFailure::unreadable);
}

QCoro::Task<void> FileTransfers::stream(TransferPtr transfer) {
  auto self = shared_from_this();
  std::unique_ptr<OutgoingFile> file;
  try {
    file = _options.source->open(transfer->path);
  } catch (...) {
    filesLog("could not open " + transfer->name + ": " + describe(std::current_exception()));
    abortUnreadable(transfer);
    co_return;
  }
  Sha256 hash;
  bool complete = true;
  while (transfer->done < transfer->size) {
    if (!stillSending(transfer)) {
      complete = false;
      break;
    }
    co_await waitForRoom(transfer);
    if (!stillSending(transfer)) {
      complete = false;
      break;
    }
    const auto left = transfer->size - transfer->done;
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>({static_cast<std::uint64_t>(_chunkLimit), largestChunkPayload, left}));
    std::vector<std::uint8_t> bytes;
    try {
      bytes = file->read(want);
    } catch (...) {
      filesLog("reading " + transfer->name + " failed: " + describe(std::current_exception()));
      abortUnreadable(transfer);
      complete = false;
      break;
    }
    if (bytes.empty()) {
      filesLog(transfer->name + " got shorter while it was being sent");
      abortUnreadable(transfer);
      complete = false;
      break;
    }
    hash.add(bytes);
    const auto chunk = encodeChunk(transfer->id, bytes);
    _handedOver += chunk.size();
    _sinceYield += chunk.size();
    try {
      _channel->sendBinary(chunk);
      _pacer.sent(_clock->monotonicNow(), chunk.size());
    } catch (...) {
      filesLog("sending " + transfer->name + " stopped: " + describe(std::current_exception()));
      if (_currentOut == transfer && !isFinal(transfer->state)) {
        finishOutgoing(transfer, TransferState::failed, TransferFailure::sessionEnded);
      }
      complete = false;
      break;
    }
    transfer->done += bytes.size();
    progress(transfer);
  }
  file->close();
  if (!complete || !stillSending(transfer)) co_return;
  transfer->phase = OutPhase::ending;
  std::weak_ptr<FileTransfers> weak = weak_from_this();
  std::weak_ptr<Transfer> weakTransfer = transfer;
  transfer->resultTimer = ScopedTimer::after(*_clock, resultWait, [weak, weakTransfer] {
    auto self = weak.lock();
    auto transfer = weakTransfer.lock();
    if (self && transfer) self->resultTimedOut(transfer);
  });
  notify();
  sendMessage(EndMessage{transfer->id, hash.hexDigest()});
}

void FileTransfers::askBuffered() {
  _handedOver = 0;
  try {
    _lastBuffered = _channel->bufferedAmount();
  } catch (...) {
    // A closed channel ends the session through its frames; until then count it as full.
    _lastBuffered = highWater + 1;
  }
}

QCoro::Task<void> FileTransfers::waitForRoom(TransferPtr transfer) {
  if (_lastBuffered + _handedOver > highWater) {
    askBuffered();
    std::uint64_t limit = highWater;
    while (_lastBuffered > limit && stillSending(transfer)) {
      _sinceYield = 0;
      co_await pause(bufferPoll);
      if (!stillSending(transfer)) co_return;
      askBuffered();
      limit = lowWater;
    }
  }
  // Files give way while the video's link shows a queue (see FilePacer).
  for (;;) {
    const bool paced = _pacer.rateBps().has_value();
    _pacer.update(_clock->monotonicNow(), _channel->linkShare());
    if (!paced && _pacer.rateBps()) {
      filesLog("a queue builds on the link: files give way to the video, from " +
               std::to_string(static_cast<long long>(*_pacer.rateBps() / 1000)) + " kbit/s");
    }
    const Duration wait = _pacer.wait(_clock->monotonicNow());
    if (wait <= Duration::zero()) break;
    _sinceYield = 0;
    co_await pause(wait);
    if (!stillSending(transfer)) co_return;
  }
  // The loop would otherwise run from one buffer check to the next without letting the event
  // loop breathe; input and screen updates must not wait behind file data.
  if (_sinceYield >= yieldStep && stillSending(transfer)) {
    _sinceYield = 0;
    co_await pause(Duration::zero());
  }
}

QCoro::Task<void> FileTransfers::pause(Duration delay) {
  Completer<void> woken;
  _waiter = woken;
  std::weak_ptr<FileTransfers> weak = weak_from_this();
  ScopedTimer timer = ScopedTimer::after(*_clock, delay, [weak] {
    if (auto self = weak.lock()) self->wakeWaiter();
  });
  co_await woken;
}

void FileTransfers::wakeWaiter() {
  if (!_waiter) return;
  auto keepAlive = weak_from_this().lock();
  auto waiter = std::move(*_waiter);
  _waiter.reset();
  waiter.complete();
}

void FileTransfers::handleResult(const ResultMessage& result) {
  const auto transfer = _currentOut;
  if (!transfer || transfer->id != result.id || transfer->phase != OutPhase::ending) {
    filesLog("ignored a result for a transfer not awaiting one");
    return;
  }
  if (result.ok) {
    transfer->done = transfer->size;
    finishOutgoing(transfer, TransferState::sent, std::nullopt);
  } else {
    filesLog(transfer->name + " did not arrive (" + (result.reason ? result.reason->text : "?") + ")");
    finishOutgoing(transfer, TransferState::failed, TransferFailure::notIntact);
  }
}

void FileTransfers::resultTimedOut(const std::shared_ptr<Transfer>& transfer) {
  transfer->resultTimer.release();
  if (_ended || _currentOut != transfer || transfer->phase != OutPhase::ending) return;
  filesLog("no result for " + transfer->name + " within 30 s");
  sendMessage(CancelMessage{transfer->id, CancelReason::timeout});
  finishOutgoing(transfer, TransferState::failed, TransferFailure::timedOut);
}

void FileTransfers::finishOutgoing(const TransferPtr& transfer, TransferState state,
                                   std::optional<TransferFailure> failure) {
  if (isFinal(transfer->state)) return;
  transfer->retryTimer.cancel();
  transfer->resultTimer.cancel();
  transfer->state = state;
  transfer->failure = failure;
  if (_currentOut == transfer) {
    _currentOut = nullptr;
    wakeWaiter();
    schedulePump();
  }
  notify();
}

// ---- Receiving ----

bool FileTransfers::leavesReserve(std::uint64_t size) const {
  const auto free = _saver->freeBytes();
  if (!free) return true;
  std::uint64_t reserve = reserveFloor;
  if (const auto total = _saver->totalBytes()) reserve = std::max(reserve, *total / 100 * reservePercent);
  return *free >= reserve && size <= *free - reserve;
}

bool FileTransfers::idKnown(const std::string& id) const { return _ids.contains(id); }

void FileTransfers::addToTray(const TransferPtr& transfer) {
  _transfers.push_back(transfer);
  // Only finished rows go, oldest first; what still moves or waits stays listed.
  for (auto it = _transfers.begin(); _transfers.size() > trayLimit && it != _transfers.end();) {
    it = isFinal((*it)->state) ? _transfers.erase(it) : std::next(it);
  }
}

void FileTransfers::handleOffer(const OfferMessage& offer) {
  if (_currentIn) {
    filesLog("busy: refused a second offer while one is coming in");
    sendMessage(RejectMessage{offer.id, RejectReason::busy});
    return;
  }
  if (!inboxOpen()) {
    sendMessage(RejectMessage{offer.id, RejectReason::declined});
    return;
  }
  if (offer.size > largestIncomingFile) {
    sendMessage(RejectMessage{offer.id, RejectReason::tooLarge});
    return;
  }
  if (idKnown(offer.id)) {
    filesLog("refused an offer that reuses a transfer identifier");
    sendMessage(RejectMessage{offer.id, RejectReason::other});
    return;
  }
  if (_incomingFiles >= _options.maxIncomingFiles || offer.size > _options.maxIncomingBytes - _incomingBytes) {
    filesLog("declined " + sanitizeFileName(offer.name) + ": this session has brought in as much as it may");
    sendMessage(RejectMessage{offer.id, RejectReason::declined});
    return;
  }
  // Refused at once rather than after filling the disk.
  if (!leavesReserve(offer.size)) {
    filesLog("refused " + sanitizeFileName(offer.name) + ": not enough space");
    sendMessage(RejectMessage{offer.id, RejectReason::noSpace});
    return;
  }
  ++_incomingFiles;
  _incomingBytes += offer.size;
  _ids.insert(offer.id);
  auto transfer = std::make_shared<Transfer>();
  transfer->id = offer.id;
  transfer->direction = TransferDirection::incoming;
  transfer->name = sanitizeFileName(offer.name);
  transfer->size = offer.size;
  _currentIn = transfer;
  prepare(transfer);
}

void FileTransfers::prepare(const TransferPtr& transfer) {
  std::unique_ptr<IncomingFile> file;
  try {
    file = _saver->create(transfer->id, transfer->name);
  } catch (...) {
    filesLog("could not start saving " + transfer->name + ": " + describe(std::current_exception()));
    if (_currentIn == transfer && !_ended) {
      addToTray(transfer);
      sendMessage(CancelMessage{transfer->id, CancelReason::error});
      failIncoming(transfer, TransferFailure::notSaved);
    }
    return;
  }
  if (_ended || _currentIn != transfer || isFinal(transfer->state)) {
    file->discard();
    return;
  }
  transfer->file = std::move(file);
  transfer->hash.emplace();
  transfer->state = TransferState::moving;
  transfer->receiving = true;
  addToTray(transfer);
  transfer->lastData = _clock->monotonicNow();
  armIdle(transfer, idleWait);
  notify();
  sendMessage(AcceptMessage{transfer->id});
}

void FileTransfers::armIdle(const TransferPtr& transfer, Duration delay) {
  std::weak_ptr<FileTransfers> weak = weak_from_this();
  std::weak_ptr<Transfer> weakTransfer = transfer;
  transfer->idleTimer = ScopedTimer::after(*_clock, delay, [weak, weakTransfer] {
    auto self = weak.lock();
    auto transfer = weakTransfer.lock();
    if (self && transfer) self->idleCheck(transfer);
  });
}

void FileTransfers::idleCheck(const std::shared_ptr<Transfer>& transfer) {
  transfer->idleTimer.release();
  if (_ended || isFinal(transfer->state) || !transfer->receiving) return;
  // The timer is not restarted per chunk; it looks at when data last came and waits the rest.
  const Duration quiet = _clock->monotonicNow() - transfer->lastData;
  if (quiet < idleWait) {
    armIdle(transfer, idleWait - quiet);
    return;
  }
  filesLog("no data for " + transfer->name + " in 30 s");
  sendMessage(CancelMessage{transfer->id, CancelReason::timeout});
  failIncoming(transfer, TransferFailure::timedOut);
}

void FileTransfers::handleChunk(const std::vector<std::uint8_t>& bytes) {
  const auto chunk = decodeChunk(bytes);
  if (!chunk || _availability != FilesAvailability::ready || _ended) return;
  const auto transfer = _currentIn;
  if (!transfer || transfer->id != chunk->id || !transfer->receiving || isFinal(transfer->state)) return;
  transfer->done += chunk->payload.size();
  if (transfer->done > transfer->size) {
    filesLog(transfer->name + ": more bytes than were offered");
    sendMessage(CancelMessage{transfer->id, CancelReason::error});
    failIncoming(transfer, TransferFailure::notIntact);
    return;
  }
  transfer->hash->add(chunk->payload);
  try {
    transfer->file->write(chunk->payload);
  } catch (...) {
    filesLog("writing " + transfer->name + " failed: " + describe(std::current_exception()));
    sendMessage(CancelMessage{transfer->id, CancelReason::error});
    failIncoming(transfer, TransferFailure::notSaved);
    return;
  }
  transfer->lastData = _clock->monotonicNow();
  progress(transfer);
}

void FileTransfers::handleEnd(const EndMessage& end) {
  const auto transfer = _currentIn;
  if (!transfer || transfer->id != end.id || !transfer->receiving) {
    filesLog("ignored an end for a transfer not coming in");
    return;
  }
  transfer->receiving = false;
  transfer->idleTimer.cancel();
  if (isFinal(transfer->state) || _ended) return;
  std::optional<ResultFailure> failure;
  if (transfer->done != transfer->size) {
    failure = ResultFailure::sizeMismatch;
  } else if (transfer->hash->hexDigest() != end.sha256) {
    failure = ResultFailure::hashMismatch;
  }
  if (failure) {
    filesLog(transfer->name + " did not arrive intact (" + std::string(wireText(*failure)) + ")");
    sendMessage(ResultMessage{transfer->id, false, WireReason<ResultFailure>(*failure)});
    failIncoming(transfer, TransferFailure::notIntact);
    return;
  }
  try {
    transfer->savedPath = std::exchange(transfer->file, nullptr)->finish();
    // The row names the file as it was saved ("photo (2).jpg" beside an older "photo.jpg").
    const QString saved = QFileInfo(QString::fromStdString(*transfer->savedPath)).fileName();
    if (!saved.isEmpty()) transfer->name = saved.toStdString();
  } catch (...) {
    filesLog("could not save " + transfer->name + ": " + describe(std::current_exception()));
    sendMessage(ResultMessage{transfer->id, false, WireReason<ResultFailure>(ResultFailure::io)});
    failIncoming(transfer, TransferFailure::notSaved);
    return;
  }
  transfer->state = TransferState::received;
  releaseIncoming(transfer);
  sendMessage(ResultMessage{transfer->id, true, std::nullopt});
  notify();
}

void FileTransfers::failIncoming(const TransferPtr& transfer, TransferFailure failure) {
  if (isFinal(transfer->state)) return;
  transfer->state = TransferState::failed;
  transfer->failure = failure;
  if (transfer->file) std::exchange(transfer->file, nullptr)->discard();
  releaseIncoming(transfer);
  notify();
}

void FileTransfers::releaseIncoming(const TransferPtr& transfer) {
  transfer->receiving = false;
  transfer->idleTimer.cancel();
  transfer->hash.reset();
  if (_currentIn == transfer) _currentIn = nullptr;
}

}  // namespace quelma

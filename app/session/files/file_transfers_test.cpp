#include "app/session/files/file_transfers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "app/base/testing/fake_clock.h"
#include "app/protocol/transfer_id.h"
#include "app/session/files/sha256.h"
#include "app/session/files/testing/memory_files_channel.h"

namespace quelma {
namespace {

using testing::MemoryFilesChannel;
using namespace std::chrono_literals;

std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

std::string writeFile(const QString& folder, const QString& name, const std::vector<std::uint8_t>& bytes) {
  const QString path = QDir(folder).filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  return path.toStdString();
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = file.readAll();
  return std::vector<std::uint8_t>(data.begin(), data.end());
}

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// Moves virtual time in small steps so timers, deliveries and buffer polls interleave as in life.
void run(FakeClock& clock, Duration total, Duration step = 10ms) {
  for (Duration passed{}; passed < total; passed += step) clock.advance(std::min(step, total - passed));
  clock.runDue();
}

std::string typeOf(const FilesMessage& message) { return std::string(filesMessageType(message)); }

// A source whose file reads as the given bytes, then ends early (shrinks) or fails.
class ScriptedSource final : public FileSource {
public:
  std::optional<FileDescription> describe(const std::string& path) override {
    if (path == "missing") return std::nullopt;
    return FileDescription{path, announced, std::nullopt};
  }
  std::unique_ptr<OutgoingFile> open(const std::string& path) override {
    if (path == "vanishes") throw FileError("No such file or directory");
    struct File final : OutgoingFile {
      ScriptedSource* source;
      std::size_t at = 0;
      std::vector<std::uint8_t> read(std::size_t count) override {
        if (source->failReads) throw FileError("Input/output error");
        const std::size_t n = std::min(count, source->content.size() - at);
        std::vector<std::uint8_t> bytes(source->content.begin() + static_cast<std::ptrdiff_t>(at),
                                        source->content.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return bytes;
      }
      void close() noexcept override { ++source->closed; }
    };
    auto file = std::make_unique<File>();
    file->source = this;
    return file;
  }
  std::uint64_t announced = 0;
  std::vector<std::uint8_t> content;
  bool failReads = false;
  int closed = 0;
};

// Room enough on the disk, whatever the machine's own disk holds: the reserve a received file must
// leave is tested on its own through the same seam.
DownloadsFileSaver::Hooks roomyDisk() {
  DownloadsFileSaver::Hooks hooks;
  hooks.freeBytes = [] { return std::optional<std::uint64_t>(std::uint64_t{64} << 30); };
  return hooks;
}

// Two engines over a channel pair, each saving into its own real folder.
struct Pair : ::testing::Test {
  FakeClock clock;
  QTemporaryDir sourceDir, folderA, folderB;
  std::shared_ptr<MemoryFilesChannel> channelA, channelB;
  std::shared_ptr<FileTransfers> a, b;
  bool bInbox = true;

  void SetUp() override {
    std::tie(channelA, channelB) = MemoryFilesChannel::pair(clock);
    a = FileTransfers::create(channelA, "Alpha",
                              DownloadsFileSaver::create(folderA.path().toStdString(), DownloadMark::none, roomyDisk()),
                              clock);
    FileTransfers::Options options;
    options.inboxOpen = [this] { return bInbox; };
    b = FileTransfers::create(channelB, "  Bravo  ",
                              DownloadsFileSaver::create(folderB.path().toStdString(), DownloadMark::none, roomyDisk()),
                              clock, options);
    a->start();
    b->start();
    clock.runDue();
  }
  void TearDown() override {
    a->dispose();
    b->dispose();
    clock.runDue();
  }
};

TEST_F(Pair, FilesCrossBothWaysAtOnceAndArriveWhole) {
  ASSERT_TRUE(a->canSend());
  EXPECT_EQ(a->peerName(), "Bravo");
  EXPECT_EQ(b->peerName(), "Alpha");
  const auto big = randomBytes(3 * 1024 * 1024 + 17, 1);
  const auto other = randomBytes(700000, 2);
  const auto bigPath = writeFile(sourceDir.path(), "big.bin", big);
  const auto emptyPath = writeFile(sourceDir.path(), "empty.txt", {});
  const auto otherPath = writeFile(sourceDir.path(), "other.bin", other);
  int notifications = 0;
  auto listening = a->addListener([&] { ++notifications; });

  EXPECT_EQ(a->send({bigPath, (sourceDir.path() + "/nothing-here").toStdString(), emptyPath}), 2);
  EXPECT_EQ(b->send({otherPath}), 1);
  ASSERT_EQ(a->transfers().size(), 2u);
  EXPECT_EQ(a->transfers()[0].state, TransferState::waiting);
  run(clock, 2s);

  const auto fromA = b->transfers();
  ASSERT_EQ(fromA.size(), 3u);  // its own outgoing one first, then the two it received
  EXPECT_EQ(fromA[0].state, TransferState::sent);
  EXPECT_EQ(fromA[1].state, TransferState::received);
  EXPECT_EQ(fromA[2].state, TransferState::received);
  EXPECT_EQ(readFile(*fromA[1].savedPath), big);
  EXPECT_EQ(readFile(*fromA[2].savedPath), std::vector<std::uint8_t>{});
  EXPECT_EQ(fromA[2].fraction(), 1.0);
  EXPECT_EQ(filesIn(folderB.path()), (QStringList{"big.bin", "empty.txt"}));
  EXPECT_EQ(readFile((folderA.path() + "/other.bin").toStdString()), other);
  for (const auto& view : a->transfers()) EXPECT_TRUE(isFinal(view.state)) << view.name;
  EXPECT_EQ(a->transfers()[0].state, TransferState::sent);
  EXPECT_EQ(a->transfers()[0].done, big.size());
  EXPECT_FALSE(a->transfers()[0].savedPath);
  // One notification per 256 KiB step at most, not one per chunk.
  EXPECT_LT(notifications, 40);
  // Chunks never exceed the 32 KiB payload limit.
  EXPECT_LE(channelA->sentBinaryBytes / channelA->sentBinaryFrames, largestChunkPayload + chunkHeaderSize);
}

TEST_F(Pair, AReceivedFileIsNamedAsItWasSaved) {
  writeFile(folderB.path(), "photo.jpg", {9});
  const auto path = writeFile(sourceDir.path(), "photo.jpg", {1, 2, 3});
  ASSERT_EQ(a->send({path}), 1);
  run(clock, 2s);
  ASSERT_EQ(b->transfers().size(), 1u);
  EXPECT_EQ(b->transfers()[0].state, TransferState::received);
  EXPECT_EQ(b->transfers()[0].name, "photo (2).jpg");
  EXPECT_EQ(a->transfers()[0].name, "photo.jpg");  // the sender's row keeps its own name
}

TEST_F(Pair, FlowControlStopsNearOneMebibyteAndResumesWhenTheBufferDrains) {
  const auto bytes = randomBytes(6 * 1024 * 1024, 3);
  const auto path = writeFile(sourceDir.path(), "six.bin", bytes);
  channelA->hold();
  ASSERT_EQ(a->send({path}), 1);
  channelA->flush();  // the offer goes; the accept comes back
  run(clock, 2s);
  EXPECT_LE(channelA->largestBuffered, FileTransfers::highWater + chunkHeaderSize + largestChunkPayload);
  EXPECT_GE(channelA->buffered, FileTransfers::highWater - largestChunkPayload - chunkHeaderSize);
  const auto stalledAt = a->transfers()[0].done;
  run(clock, 1s);
  EXPECT_EQ(a->transfers()[0].done, stalledAt);  // nothing moves while the buffer is full
  channelA->resume();
  run(clock, 3s);
  EXPECT_EQ(a->transfers()[0].state, TransferState::sent);
  EXPECT_EQ(readFile(*b->transfers()[0].savedPath), bytes);
}

TEST_F(Pair, WhileTheVideosLinkShowsAQueueFilesGoAtWhatItLeavesAndArriveWhole) {
  const auto bytes = randomBytes(2 * 1024 * 1024, 4);
  const auto path = writeFile(sourceDir.path(), "two.bin", bytes);
  // 10 Mbit/s estimated, 4 for the video: 4.5 Mbit/s (560 KB/s) for files, so about 3.7 s.
  channelA->share = LinkShare{10000000, 4000000, 80.0};
  ASSERT_EQ(a->send({path}), 1);
  run(clock, 2s);
  const auto halfway = a->transfers()[0].done;
  EXPECT_GT(halfway, 700'000u);
  EXPECT_LT(halfway, 1'500'000u);
  // The link clears: the files grow back and finish.
  channelA->share->queueDelayMs = 3.0;
  run(clock, 3s);
  EXPECT_EQ(a->transfers()[0].state, TransferState::sent);
  EXPECT_EQ(readFile(*b->transfers()[0].savedPath), bytes);
}

TEST_F(Pair, AClosedInboxDeclinesQueuedFilesAndOpensAgain) {
  const auto path = writeFile(sourceDir.path(), "a.txt", {1, 2, 3});
  bInbox = false;
  b->inboxChanged();
  run(clock, 100ms);
  EXPECT_FALSE(a->canSend());
  EXPECT_EQ(a->whyNotSend(), "The other computer takes no files in a view-only session.");
  EXPECT_EQ(a->send({path}), 0);
  bInbox = true;
  b->inboxChanged();
  run(clock, 100ms);
  ASSERT_TRUE(a->canSend());
  EXPECT_EQ(a->whyNotSend(), std::nullopt);
  ASSERT_EQ(a->send({path, path}), 2);
  bInbox = false;
  b->inboxChanged();  // the first offer arrives after the inbox closed; the second meets it closed
  run(clock, 1s);
  const auto views = a->transfers();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].state, TransferState::failed);  // the offer arrived after the inbox closed
  EXPECT_EQ(views[0].failure, TransferFailure::declined);
  EXPECT_EQ(views[1].failure, TransferFailure::declined);
  EXPECT_TRUE(filesIn(folderB.path()).isEmpty());
}

TEST_F(Pair, TheChannelClosingEndsEverythingAndLeavesNoPartialFile) {
  const auto path = writeFile(sourceDir.path(), "big.bin", randomBytes(4 * 1024 * 1024, 4));
  channelA->hold();
  ASSERT_EQ(a->send({path, path}), 2);
  channelA->flush();
  run(clock, 200ms);
  ASSERT_EQ(b->transfers().at(0).state, TransferState::moving);
  EXPECT_EQ(filesIn(folderB.path()).size(), 1);  // the ".part" file
  channelA->close();
  clock.runDue();
  for (const auto& engine : {a, b}) {
    EXPECT_TRUE(engine->ended());
    for (const auto& view : engine->transfers()) EXPECT_EQ(view.failure, TransferFailure::sessionEnded);
  }
  EXPECT_TRUE(filesIn(folderB.path()).isEmpty());
}

// ---- One engine against a scripted peer ----

struct Scripted : ::testing::Test {
  FakeClock clock;
  QTemporaryDir folder;
  std::shared_ptr<MemoryFilesChannel> channel = std::make_shared<MemoryFilesChannel>(clock);
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  DownloadsFileSaver::Hooks hooks = roomyDisk();
  std::shared_ptr<FileTransfers> engine;
  std::string id = newTransferId();
  std::string folderOverride;
  FileTransfers::Options options;

  void startEngine(bool hello = true, std::string folderPath = {}) {
    options.source = source;
    if (folderPath.empty()) folderPath = folder.path().toStdString();
    engine = FileTransfers::create(channel, "Here", DownloadsFileSaver::create(folderPath, DownloadMark::none, hooks),
                                   clock, options);
    engine->start();
    if (hello) channel->receiveMessage(HelloMessage{true, 65536, "There", 1});
    clock.runDue();
  }
  void TearDown() override {
    if (engine) engine->dispose();
    clock.runDue();
  }
  std::vector<FilesMessage> sent() const { return channel->sentMessages(); }
  const FilesMessage& lastSent() {
    _last = sent();
    return _last.back();
  }
  void offer(std::string name, std::uint64_t size) {
    channel->receiveMessage(OfferMessage{id, std::nullopt, name, size});
  }
  void chunk(const std::vector<std::uint8_t>& bytes) { channel->receiveChunk(id, bytes); }
  void end(const std::vector<std::uint8_t>& whole) { channel->receiveMessage(EndMessage{id, Sha256::of(whole)}); }

private:
  std::vector<FilesMessage> _last;
};

TEST_F(Scripted, HelloRulesAvailability) {
  startEngine(false);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0], FilesMessage(HelloMessage{true, 65536, "Here", 1}));
  channel->receiveMessage(OfferMessage{id, std::nullopt, "x", 1});  // before the hello: ignored
  EXPECT_EQ(sent().size(), 1u);
  run(clock, 5s);
  EXPECT_EQ(engine->availability(), FilesAvailability::unavailable);
  EXPECT_FALSE(engine->canSend());
  EXPECT_EQ(engine->send({"a"}), 0);
  channel->receiveMessage(HelloMessage{true, 65536, "late", 1});  // never back to waiting or ready
  EXPECT_EQ(engine->availability(), FilesAvailability::unavailable);
}

TEST_F(Scripted, AHelloOfAnotherVersionMakesFilesUnavailable) {
  startEngine(false);
  channel->receiveText(R"({"t":"hello","v":2})");
  EXPECT_EQ(engine->availability(), FilesAvailability::unavailable);
}

TEST_F(Scripted, ThePeerNameIsTrimmedAndCutToSixtyFourCodePoints) {
  startEngine(false);
  std::string name = "  ";
  for (int i = 0; i < 63; ++i) name += "é";
  name += " zzz ";
  channel->receiveMessage(HelloMessage{true, 65536, name, 1});
  std::string expected;
  for (int i = 0; i < 63; ++i) expected += "é";
  EXPECT_EQ(engine->peerName(), expected);  // the 64th code point is the blank, trimmed away
}

TEST_F(Scripted, ABusyReplyRetriesWithANewIdentifierAndCancellingThenSendsNothing) {
  startEngine();
  source->announced = 3;
  source->content = {1, 2, 3};
  ASSERT_EQ(engine->send({"f"}), 1);
  const auto first = std::get<OfferMessage>(lastSent());
  channel->receiveMessage(RejectMessage{first.id, RejectReason::busy});
  run(clock, 999ms);
  EXPECT_EQ(sent().size(), 2u);  // hello, offer
  run(clock, 2ms);
  const auto second = std::get<OfferMessage>(lastSent());
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(engine->transfers()[0].id, second.id);
  channel->receiveMessage(RejectMessage{second.id, RejectReason::busy});
  engine->cancel(second.id);
  run(clock, 2s);
  EXPECT_EQ(sent().size(), 3u);  // no cancel, no further offer
  EXPECT_EQ(engine->transfers()[0].failure, TransferFailure::cancelled);
}

// What the sending side does when the peer, the file or the channel lets it down.
TEST_F(Scripted, OutgoingFaults) {
  struct Row {
    const char* name;
    std::string path;
    std::vector<std::uint8_t> content;
    std::uint64_t announced;
    std::function<void(Scripted&, const std::string& offeredId)> afterOffer;
    TransferFailure failure;
    std::optional<std::string> lastSentType;  // what the peer hears last, besides the offer
  };
  const std::vector<std::uint8_t> data = randomBytes(100000, 5);
  auto accept = [](Scripted& s, const std::string& offered) { s.channel->receiveMessage(AcceptMessage{offered}); };
  const std::vector<Row> rows = {
      {"reject too large", "f", data, data.size(),
       [](Scripted& s, const std::string& o) {
         s.channel->receiveMessage(RejectMessage{o, RejectReason::tooLarge});
       },
       TransferFailure::tooLarge, std::nullopt},
      {"reject no space", "f", data, data.size(),
       [](Scripted& s, const std::string& o) {
         s.channel->receiveMessage(RejectMessage{o, RejectReason::noSpace});
       },
       TransferFailure::noSpace, std::nullopt},
      {"reject declined", "f", data, data.size(),
       [](Scripted& s, const std::string& o) {
         s.channel->receiveMessage(RejectMessage{o, RejectReason::declined});
       },
       TransferFailure::declined, std::nullopt},
      {"reject with an unknown reason", "f", data, data.size(),
       [](Scripted& s, const std::string& o) {
         s.channel->receiveText(R"({"id":")" + o + R"(","reason":"?","t":"reject"})");
       },
       TransferFailure::peerStopped, std::nullopt},
      {"the file vanished", "vanishes", data, data.size(), accept, TransferFailure::unreadable, "cancel"},
      {"the file got shorter", "f", data, data.size() + 50, accept, TransferFailure::unreadable, "cancel"},
      {"reading fails", "f", data, data.size(),
       [](Scripted& s, const std::string& o) {
         s.source->failReads = true;
         s.channel->receiveMessage(AcceptMessage{o});
       },
       TransferFailure::unreadable, "cancel"},
      {"a chunk cannot be sent", "f", data, data.size(),
       [](Scripted& s, const std::string& o) {
         s.channel->failSends = true;
         s.channel->receiveMessage(AcceptMessage{o});
       },
       TransferFailure::sessionEnded, std::nullopt},
      {"the result says not intact", "f", data, data.size(),
       [](Scripted& s, const std::string& o) {
         s.channel->receiveMessage(AcceptMessage{o});
         run(s.clock, 100ms);
         s.channel->receiveMessage(ResultMessage{o, false, ResultFailure::hashMismatch});
       },
       TransferFailure::notIntact, "end"},
      {"no result within 30 s", "f", data, data.size(),
       [](Scripted& s, const std::string& o) {
         s.channel->receiveMessage(AcceptMessage{o});
         run(s.clock, 29s);
         EXPECT_EQ(s.engine->transfers()[0].state, TransferState::moving);
         run(s.clock, 2s);
       },
       TransferFailure::timedOut, "cancel"},
      {"the peer cancels with time-out", "f", data, data.size(),
       [](Scripted& s, const std::string& o) {
         s.channel->receiveMessage(AcceptMessage{o});
         s.channel->receiveMessage(CancelMessage{o, CancelReason::timeout});
       },
       TransferFailure::timedOut, "end"},
      {"the peer cancels", "f", data, data.size(),
       [](Scripted& s, const std::string& o) {
         s.channel->receiveMessage(CancelMessage{o, CancelReason::user});
       },
       TransferFailure::peerStopped, std::nullopt},
      {"a malformed message for it", "f", data, data.size(),
       [](Scripted& s, const std::string& o) { s.channel->receiveText(R"({"id":")" + o + R"(","t":"result"})"); },
       TransferFailure::notIntact, "cancel"},
      {"cancelled here while sending", "f", data, data.size(),
       [](Scripted& s, const std::string& o) {
         s.channel->receiveMessage(AcceptMessage{o});
         s.engine->cancel(o);
       },
       TransferFailure::cancelled, "cancel"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    channel = std::make_shared<MemoryFilesChannel>(clock);
    source = std::make_shared<ScriptedSource>();
    source->content = row.content;
    source->announced = row.announced;
    startEngine();
    ASSERT_EQ(engine->send({row.path}), 1);
    const auto offered = std::get<OfferMessage>(lastSent());
    row.afterOffer(*this, offered.id);
    run(clock, 100ms);
    const auto views = engine->transfers();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].state, TransferState::failed);
    EXPECT_EQ(views[0].failure, row.failure);
    const auto messages = sent();
    const std::string last = typeOf(messages.back());
    if (row.lastSentType) {
      EXPECT_EQ(last, *row.lastSentType);
    } else {
      EXPECT_TRUE(last == "offer" || last == "hello") << last;
    }
    if (last == "cancel") {
      const auto reason = std::get<CancelMessage>(messages.back()).reason.value;
      EXPECT_EQ(reason, row.failure == TransferFailure::cancelled  ? CancelReason::user
                        : row.failure == TransferFailure::timedOut ? CancelReason::timeout
                                                                   : CancelReason::error);
    }
    EXPECT_TRUE(engine->canSend() || row.failure == TransferFailure::sessionEnded);  // the session goes on
  }
}

// What the receiving side does with a hostile or broken sender. In every case nothing lands
// outside the folder, no ".part" file stays, and only a whole file gets its final name.
TEST_F(Scripted, IncomingFaults) {
  const std::vector<std::uint8_t> data = randomBytes(70000, 6);
  const std::vector<std::uint8_t> head(data.begin(), data.begin() + 30000);
  const std::vector<std::uint8_t> tail(data.begin() + 30000, data.end());
  struct Row {
    const char* name;
    std::function<void(Scripted&)> script;
    std::optional<TransferFailure> failure;  // none: received
    QStringList files;                       // in the folder afterwards
    std::optional<std::string> lastReply;    // type, or type + ":" + reason
    bool listed = true;
    std::function<void(Scripted&)> before = {};  // before the engine starts
  };
  auto whole = [&](std::string name) {
    return [&, name](Scripted& s) {
      s.offer(name, data.size());
      s.chunk(head);
      s.chunk(tail);
      s.end(data);
    };
  };
  const std::vector<Row> rows = {
      {"a name climbing out of the folder", whole("../../x"), std::nullopt, {"x"}, "result"},
      {"an absolute name", whole("/etc/passwd"), std::nullopt, {"passwd"}, "result"},
      {"a Windows path", whole("C:\\Windows\\evil.dll"), std::nullopt, {"evil.dll"}, "result"},
      {"an empty name", whole(""), std::nullopt, {"file"}, "result"},
      {"control characters", whole("\x01\x1b[2Ja\x7f.txt\n"), std::nullopt, {"[2Ja.txt"}, "result"},
      {"a reserved device name", whole("CON.txt"), std::nullopt, {"_CON.txt"}, "result"},
      {"a negative size",
       [](Scripted& s) {
         s.channel->receiveText(R"({"id":")" + s.id + R"(","mime":null,"name":"n","size":-1,"t":"offer"})");
       },
       std::nullopt,
       {},
       "hello",
       false},
      {"a size past 4 GiB",
       [](Scripted& s) { s.offer("big", largestIncomingFile + 1); },
       std::nullopt,
       {},
       "reject:too_large",
       false},
      {"a size past the free space",
       [](Scripted& s) { s.offer("big", 5000); },
       std::nullopt,
       {},
       "reject:no_space",
       false,
       [](Scripted& s) {
         s.hooks.freeBytes = [] { return std::optional<std::uint64_t>(FileTransfers::reserveFloor + 4000); };
       }},
      {"a chunk for an unknown identifier",
       [&](Scripted& s) {
         s.offer("k.bin", data.size());
         s.channel->receiveChunk(newTransferId(), head);
         s.chunk(head);
         s.chunk(tail);
         s.end(data);
       },
       std::nullopt,
       {"k.bin"},
       "result"},
      {"a chunk that is not a chunk",
       [&](Scripted& s) {
         s.offer("k.bin", data.size());
         s.channel->receive(FilesBinaryFrame{{0x02, 1, 2, 3}});
         s.chunk(head);
         s.chunk(tail);
         s.end(data);
       },
       std::nullopt,
       {"k.bin"},
       "result"},
      {"more bytes than offered",
       [&](Scripted& s) {
         s.offer("m.bin", head.size());
         s.chunk(head);
         s.chunk(tail);
       },
       TransferFailure::notIntact,
       {},
       "cancel:error"},
      {"a chunk after the end",
       [&](Scripted& s) {
         whole("late.bin")(s);
         s.chunk(tail);
       },
       std::nullopt,
       {"late.bin"},
       "result"},
      {"chunks out of order",
       [&](Scripted& s) {
         s.offer("o.bin", data.size());
         s.chunk(tail);
         s.chunk(head);
         s.end(data);
       },
       TransferFailure::notIntact,
       {},
       "result:hash_mismatch"},
      {"an end with the wrong hash",
       [&](Scripted& s) {
         s.offer("h.bin", data.size());
         s.chunk(head);
         s.chunk(tail);
         s.end(head);
       },
       TransferFailure::notIntact,
       {},
       "result:hash_mismatch"},
      {"an end before all bytes came",
       [&](Scripted& s) {
         s.offer("s.bin", data.size());
         s.chunk(head);
         s.end(data);
       },
       TransferFailure::notIntact,
       {},
       "result:size_mismatch"},
      {"the peer stops mid-file",
       [&](Scripted& s) {
         s.offer("p.bin", data.size());
         s.chunk(head);
         run(s.clock, 20s);
         s.chunk(std::vector<std::uint8_t>(tail.begin(), tail.begin() + 10));  // still alive at 20 s
         run(s.clock, 29s);
         EXPECT_EQ(s.engine->transfers()[0].state, TransferState::moving);
         run(s.clock, 2s);
       },
       TransferFailure::timedOut,
       {},
       "cancel:timeout"},
      {"the peer cancels mid-file",
       [&](Scripted& s) {
         s.offer("c.bin", data.size());
         s.chunk(head);
         s.channel->receiveMessage(CancelMessage{s.id, CancelReason::user});
       },
       TransferFailure::peerStopped,
       {},
       "accept"},
      {"cancelled here mid-file",
       [&](Scripted& s) {
         s.offer("c.bin", data.size());
         s.chunk(head);
         s.engine->cancel(s.id);
       },
       TransferFailure::cancelled,
       {},
       "cancel:user"},
      {"a malformed message for it",
       [&](Scripted& s) {
         s.offer("c.bin", data.size());
         s.chunk(head);
         s.channel->receiveText(R"({"id":")" + s.id + R"(","sha256":"nope","t":"end"})");
       },
       TransferFailure::notIntact,
       {},
       "cancel:error"},
      {"the session ends mid-file",
       [&](Scripted& s) {
         s.offer("e.bin", data.size());
         s.chunk(head);
         s.engine->endSession();
       },
       TransferFailure::sessionEnded,
       {},
       "accept"},
      {"the channel closes mid-file",
       [&](Scripted& s) {
         s.offer("e.bin", data.size());
         s.chunk(head);
         s.channel->close();
       },
       TransferFailure::sessionEnded,
       {},
       "accept"},
      {"the disk fills up",
       whole("d.bin"),
       TransferFailure::notSaved,
       {},
       "cancel:error",
       true,
       [](Scripted& s) {
         s.hooks.beforeWrite = [](std::uint64_t written, std::size_t) {
           if (written > 0) throw FileError("No space left on device");
         };
       }},
      {"the folder cannot be made",
       whole("n.bin"),
       TransferFailure::notSaved,
       {"blocker"},
       "cancel:error",
       true,
       [](Scripted& s) {
         const QString blocker = s.folder.filePath("blocker");
         QFile file(blocker);
         EXPECT_TRUE(file.open(QIODevice::WriteOnly));
         s.folderOverride = (blocker + "/inner").toStdString();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    for (const auto& name : filesIn(folder.path())) QFile::remove(folder.filePath(name));
    channel = std::make_shared<MemoryFilesChannel>(clock);
    id = newTransferId();
    hooks = {};
    folderOverride.clear();
    hooks.freeBytes = [] { return std::optional<std::uint64_t>(std::uint64_t{64} << 30); };
    if (row.before) row.before(*this);
    startEngine(true, folderOverride);
    row.script(*this);
    clock.runDue();
    const auto views = engine->transfers();
    if (row.listed) {
      ASSERT_EQ(views.size(), 1u);
      if (row.failure) {
        EXPECT_EQ(views[0].state, TransferState::failed);
        EXPECT_EQ(views[0].failure, row.failure);
        EXPECT_FALSE(views[0].savedPath);
      } else {
        EXPECT_EQ(views[0].state, TransferState::received);
        ASSERT_TRUE(views[0].savedPath);
        EXPECT_EQ(readFile(*views[0].savedPath), data);
        EXPECT_EQ(QFileInfo(QString::fromStdString(*views[0].savedPath)).absolutePath(),
                  QDir(folder.path()).absolutePath());
      }
    } else {
      EXPECT_TRUE(views.empty());
    }
    EXPECT_EQ(filesIn(folder.path()), row.files);
    const auto messages = sent();
    std::string last = typeOf(messages.back());
    if (const auto* cancel = std::get_if<CancelMessage>(&messages.back())) last += ":" + cancel->reason.text;
    if (const auto* reject = std::get_if<RejectMessage>(&messages.back())) last += ":" + reject->reason.text;
    if (const auto* result = std::get_if<ResultMessage>(&messages.back()); result && result->reason) {
      last += ":" + result->reason->text;
    }
    EXPECT_EQ(last, row.lastReply);
  }
}

TEST_F(Scripted, ASecondOfferWhileOneComesInIsRefusedBusyAndNotListed) {
  startEngine();
  offer("one", 10);
  const std::string second = newTransferId();
  channel->receiveMessage(OfferMessage{second, std::nullopt, "two", 10});
  EXPECT_EQ(lastSent(), FilesMessage(RejectMessage{second, RejectReason::busy}));
  ASSERT_EQ(engine->transfers().size(), 1u);
  EXPECT_EQ(engine->transfers()[0].name, "one");
}

TEST_F(Scripted, AClosedInboxDeclinesOffersAndIsAnnouncedOnlyWhenItChanges) {
  bool open = true;
  FileTransfers::Options options;
  options.inboxOpen = [&] { return open; };
  engine = FileTransfers::create(
      channel, "Here", DownloadsFileSaver::create(folder.path().toStdString(), DownloadMark::none, roomyDisk()), clock,
      options);
  engine->start();
  channel->receiveMessage(HelloMessage{true, 65536, "There", 1});
  engine->inboxChanged();
  EXPECT_EQ(sent().size(), 1u);
  open = false;
  engine->inboxChanged();
  EXPECT_EQ(lastSent(), FilesMessage(InboxMessage{false}));
  offer("x", 1);
  EXPECT_EQ(lastSent(), FilesMessage(RejectMessage{id, RejectReason::declined}));
  EXPECT_TRUE(engine->transfers().empty());
}

// A received file must leave max(1 GiB, 5 % of the disk) free; the space is read through the
// saver's seam, so no real disk has to fill.
TEST_F(Scripted, AnOfferThatWouldEatTheReserveIsRefusedNoSpace) {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  struct Row {
    const char* name;
    std::optional<std::uint64_t> free, total;
    std::uint64_t size;
    bool taken;
  };
  const std::vector<Row> rows = {
      {"leaves exactly the floor", 2 * GiB, 10 * GiB, GiB, true},
      {"leaves a byte less than the floor", 2 * GiB, 10 * GiB, GiB + 1, false},
      {"the floor without a known size of disk", 2 * GiB, std::nullopt, GiB + 1, false},
      {"5 % of a large disk is more than the floor", 6 * GiB, 100 * GiB, GiB + 1, false},
      {"and is what must stay", 6 * GiB, 100 * GiB, GiB, true},
      {"even an empty file once the disk is past its reserve", GiB / 2, 10 * GiB, 0, false},
      {"space that cannot be told refuses nothing", std::nullopt, std::nullopt, 3 * GiB, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    channel = std::make_shared<MemoryFilesChannel>(clock);
    id = newTransferId();
    hooks = {};
    hooks.freeBytes = [free = row.free] { return free; };
    hooks.totalBytes = [total = row.total] { return total; };
    startEngine();
    offer("big.iso", row.size);
    if (row.taken) {
      EXPECT_EQ(lastSent(), FilesMessage(AcceptMessage{id}));
    } else {
      EXPECT_EQ(lastSent(), FilesMessage(RejectMessage{id, RejectReason::noSpace}));
      EXPECT_TRUE(engine->transfers().empty());
    }
  }
}

// A peer cannot bring in files without end: past the session's count or bytes, offers are
// declined; the tray keeps a bounded number of rows; an identifier is never taken twice.
TEST_F(Scripted, WhatOneSessionBringsInIsBounded) {
  options.maxIncomingFiles = FileTransfers::trayLimit + 20;
  startEngine();
  auto receiveEmpty = [&](const std::string& name) {
    id = newTransferId();
    offer(name, 0);
    end({});
    clock.runDue();
  };
  for (std::size_t i = 0; i < FileTransfers::trayLimit + 20; ++i) receiveEmpty("e" + std::to_string(i));
  clock.runDue();
  EXPECT_EQ(filesIn(folder.path()).size(), static_cast<qsizetype>(FileTransfers::trayLimit + 20));
  // The tray keeps the newest rows only.
  const auto views = engine->transfers();
  ASSERT_EQ(views.size(), FileTransfers::trayLimit);
  EXPECT_EQ(views.front().name, "e20");
  EXPECT_EQ(views.back().name, "e" + std::to_string(FileTransfers::trayLimit + 19));
  // One file more is declined, and nothing is written.
  receiveEmpty("one-too-many");
  EXPECT_EQ(sent()[sent().size() - 1], FilesMessage(RejectMessage{id, RejectReason::declined}));
  EXPECT_EQ(filesIn(folder.path()).size(), static_cast<qsizetype>(FileTransfers::trayLimit + 20));

  // Bytes count as well as files.
  TearDown();
  channel = std::make_shared<MemoryFilesChannel>(clock);
  options.maxIncomingFiles = 1000;
  options.maxIncomingBytes = 100;
  startEngine();
  id = newTransferId();
  offer("a", 60);
  channel->receiveMessage(CancelMessage{id, CancelReason::user});
  const std::string second = newTransferId();
  channel->receiveMessage(OfferMessage{second, std::nullopt, "b", 41});
  EXPECT_EQ(lastSent(), FilesMessage(RejectMessage{second, RejectReason::declined}));
}

TEST_F(Scripted, AnIdentifierThePeerUsesAgainIsRefused) {
  startEngine();
  offer("first.txt", 0);
  end({});
  ASSERT_EQ(engine->transfers().at(0).state, TransferState::received);
  // The same identifier again, for a finished transfer, or for one of ours.
  offer("again.txt", 0);
  EXPECT_EQ(lastSent(), FilesMessage(RejectMessage{id, RejectReason::other}));
  source->announced = 3;
  source->content = {1, 2, 3};
  ASSERT_EQ(engine->send({"f"}), 1);
  const auto ours = std::get<OfferMessage>(lastSent()).id;
  channel->receiveMessage(OfferMessage{ours, std::nullopt, "mine.txt", 0});
  EXPECT_EQ(lastSent(), FilesMessage(RejectMessage{ours, RejectReason::other}));
  ASSERT_EQ(engine->transfers().size(), 2u);
  // A cancel for that identifier still reaches our transfer, the only one it can name.
  channel->receiveMessage(CancelMessage{ours, CancelReason::user});
  EXPECT_EQ(engine->transfers()[1].failure, TransferFailure::peerStopped);
  EXPECT_EQ(filesIn(folder.path()), QStringList{"first.txt"});
}

TEST_F(Scripted, NothingIsNotifiedAfterDispose) {
  startEngine();
  int notified = 0;
  auto listening = engine->addListener([&] { ++notified; });
  offer("x", 5);
  EXPECT_EQ(notified, 1);
  engine->dispose();
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(engine->transfers()[0].failure, TransferFailure::sessionEnded);
  EXPECT_TRUE(filesIn(folder.path()).isEmpty());
}

}  // namespace
}  // namespace quelma

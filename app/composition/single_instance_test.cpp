#include "app/composition/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/testing/run_task.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using quelma::testing::runEventsUntil;

// Runs a blocking hand-off beside the event loop that the running copy answers on.
bool handOffWhileServing(const SingleInstance::Names& names, std::optional<std::string> link,
                         std::chrono::milliseconds limit = 5s) {
  auto answer =
      std::async(std::launch::async, [names, link, limit] { return SingleInstance::handOff(names, link, limit); });
  runEventsUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, limit + 2s);
  return answer.get();
}

TEST(LaunchLink, OnlyOneShortLineThatIsALinkOfOurSchemesPasses) {
  const std::string longest = "quelma://s/" + std::string(kHandOffLinkLimit - 11, 'a');
  struct Case {
    std::string text;
    bool passes;
  };
  const std::vector<Case> cases{
      {"quelma://j/k3m9p2xq7r", true},
      {"quelma://s/k3m9p2xq7r?from=mail#top", true},
      {"https://quelma.app/j/k3m9p2xq7r", true},
      {"HTTP://quelma.app/s/k3m9p2xq7r", true},
      {"https://quelma.app/j/%C3%BC", true},
      {"https://quelma.app/j/ü", true},
      {longest, true},
      {longest + "a", false},
      {"", false},
      {"quelma:j/k3m9p2xq7r", false},
      {"ftp://quelma.app/j/k3m9p2xq7r", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" quelma://j/k3m9p2xq7r", false},
      {"quelma://j/k3m9 p2xq7r", false},
      {"quelma://j/k3m9p2xq7r\n--one-shot", false},
      {"quelma://j/k3m9\tp2xq7r", false},
      {"quelma://j/k3m9p2xq7r\x7f", false},
      {"quelma://j/\xff\xfe", false},
      {"quelma://j/\xc2\x85", false},      // C1 "next line"
      {"quelma://j/\xe2\x80\xa8", false},  // line separator
  };
  for (const Case& c : cases) EXPECT_EQ(looksLikeLaunchLink(c.text), c.passes) << c.text;
}

TEST(LaunchLink, TheFirstBareLinkArgumentIsThisLaunchsLink) {
  EXPECT_EQ(launchLinkText({"--one-shot", "quelma://s/k3m9p2xq7r", "https://quelma.app/j/a"}), "quelma://s/k3m9p2xq7r");
  EXPECT_EQ(launchLinkText({"http://quelma.app/j/a"}), "http://quelma.app/j/a");
  EXPECT_EQ(launchLinkText({"--invite=k3m9p2xq7r", "--invite", "quelma"}), "quelma://j/k3m9p2xq7r");
  EXPECT_EQ(launchLinkText({"--invite", "quelma"}), std::nullopt);
  EXPECT_EQ(launchLinkText({}), std::nullopt);
}

class SingleInstanceTest : public ::testing::Test {
protected:
  SingleInstance::Names names() const {
    return {folder.filePath(QStringLiteral("q.socket")), folder.filePath(QStringLiteral("q.lock"))};
  }
  // Sends `bytes` as a client that is not Quelma would; the running copy's answer, once it closes
  // the connection (or after a second).
  QByteArray sendRaw(const QByteArray& bytes) {
    auto answer = std::async(std::launch::async, [name = names().server, bytes] {
      QLocalSocket socket;
      socket.connectToServer(name);
      if (!socket.waitForConnected(2000)) return QByteArray("no connection");
      socket.write(bytes);
      socket.waitForBytesWritten(2000);
      QByteArray reply;
      while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(1000)) reply += socket.readAll();
      return reply + socket.readAll();
    });
    runEventsUntil([&] { return answer.wait_for(0s) == std::future_status::ready; });
    return answer.get();
  }

  QTemporaryDir folder;
  HandOffTiming quick{std::chrono::milliseconds(300)};
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsLinkToTheRunningCopy) {
  std::string error;
  auto running = SingleInstance::claim(names(), error, quick);
  ASSERT_TRUE(running && running->listening()) << error;
  struct stat socketStatus {};
  ASSERT_EQ(::stat(QFile::encodeName(names().server).constData(), &socketStatus), 0);
  EXPECT_EQ(socketStatus.st_mode & 0077, 0u) << "the socket is this user's alone";

  EXPECT_EQ(SingleInstance::claim(names(), error, quick), nullptr) << "a second copy of the profile does not run";
  EXPECT_FALSE(error.empty());

  int handOffs = 0;
  std::vector<std::string> links;
  running->setOnHandOff([&] { ++handOffs; });
  // A link that arrives before anyone takes links is kept for the first taker.
  ASSERT_TRUE(handOffWhileServing(names(), "quelma://j/k3m9p2xq7r"));
  EXPECT_EQ(handOffs, 1);
  running->setOnLink([&](const std::string& link) { links.push_back(link); });
  EXPECT_EQ(links, std::vector<std::string>{"quelma://j/k3m9p2xq7r"});

  ASSERT_TRUE(handOffWhileServing(names(), std::nullopt)) << "a launch without a link only raises the window";
  ASSERT_TRUE(handOffWhileServing(names(), "quelma://j/k3m9\np2xq7r")) << "what is not a link is not sent";
  ASSERT_TRUE(handOffWhileServing(names(), "https://quelma.app/s/k3m9p2xq7r"));
  EXPECT_EQ(handOffs, 4);
  EXPECT_EQ(links, (std::vector<std::string>{"quelma://j/k3m9p2xq7r", "https://quelma.app/s/k3m9p2xq7r"}));

  running.reset();
  EXPECT_FALSE(handOffWhileServing(names(), std::nullopt, 300ms)) << "nobody answers once the copy has ended";
  EXPECT_NE(SingleInstance::claim(names(), error, quick), nullptr) << "and the next launch runs";
}

TEST_F(SingleInstanceTest, JunkOversizeAndSilentClientsAreDroppedAndTheCopyStaysUp) {
  std::string error;
  auto running = SingleInstance::claim(names(), error, quick);
  ASSERT_TRUE(running && running->listening()) << error;
  int handOffs = 0;
  std::vector<std::string> links;
  running->setOnHandOff([&] { ++handOffs; });
  running->setOnLink([&](const std::string& link) { links.push_back(link); });

  const std::vector<QByteArray> hostile{
      "not a link\n",
      "file:///etc/passwd\n",
      "[\"quelma://j/k3m9p2xq7r\"]\n",
      "quelma://j/k3m9\x01p2xq7r\n",
      "quelma://j/\xff\xfe\n",
      "quelma://j/k3m9p2xq7r\r\n",
      "quelma://s/" + QByteArray(kHandOffLinkLimit, 'a') + "\n",  // one line, too long
      QByteArray(64 * 1024, 'x'),                                 // never ends its line
      "quelma://j/k3m9p2xq7r",                                    // closes without ending its line
      "",                                                         // says nothing at all
  };
  for (const QByteArray& bytes : hostile) {
    EXPECT_EQ(sendRaw(bytes), QByteArray()) << "dropped without an answer: " << bytes.left(40).toStdString();
  }
  EXPECT_EQ(handOffs, 0);
  EXPECT_TRUE(links.empty());

  ASSERT_TRUE(handOffWhileServing(names(), "quelma://s/k3m9p2xq7r"));
  EXPECT_EQ(handOffs, 1);
  EXPECT_EQ(links, std::vector<std::string>{"quelma://s/k3m9p2xq7r"});
}

TEST(SingleInstanceNames, EachProfileHasItsOwnNamesInTheRuntimeFolder) {
  QTemporaryDir runtime;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  std::string error;
  const auto none = SingleInstance::namesFor("", error);
  const auto a = SingleInstance::namesFor("a", error);
  const auto other = SingleInstance::namesFor("b/../c", error);
  qputenv("XDG_RUNTIME_DIR", saved);
  ASSERT_TRUE(none && a && other) << error;
  EXPECT_NE(none->server, a->server);
  EXPECT_NE(a->server, other->server);
  EXPECT_NE(a->lock, other->lock);
  for (const auto& names : {*none, *a, *other}) {
    EXPECT_EQ(QFileInfo(names.server).path(), runtime.path()) << "the profile never becomes part of a path";
    EXPECT_EQ(QFileInfo(names.lock).path(), runtime.path());
  }
}

TEST(SingleInstanceNames, WithoutARuntimeFolderAnOwnerOnlyFolderIsMadeAndAnOpenOneRefused) {
  QTemporaryDir temporary;
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray savedTemporary = qgetenv("TMPDIR");
  qunsetenv("XDG_RUNTIME_DIR");
  qputenv("TMPDIR", temporary.path().toUtf8());
  const QString own = temporary.filePath(QStringLiteral("quelma-") + QString::number(::getuid()));

  std::string error;
  const auto names = SingleInstance::namesFor("a", error);
  struct stat made {};
  const bool madeIt = ::stat(QFile::encodeName(own).constData(), &made) == 0;
  ::chmod(QFile::encodeName(own).constData(), 0755);
  std::string openError;
  const auto refused = SingleInstance::namesFor("a", openError);

  qputenv("XDG_RUNTIME_DIR", savedRuntime);
  qputenv("TMPDIR", savedTemporary);
  if (savedTemporary.isEmpty()) qunsetenv("TMPDIR");
  ASSERT_TRUE(names) << error;
  EXPECT_EQ(QFileInfo(names->server).path(), own);
  ASSERT_TRUE(madeIt);
  EXPECT_EQ(made.st_mode & 0777, 0700u);
  EXPECT_EQ(refused, std::nullopt) << "a folder others can enter is not used";
  EXPECT_FALSE(openError.empty());
}

// Whole launches: each probe is one process in a runtime folder of the test's own.
class SingleInstanceLaunchTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.isValid());
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
  }

  std::unique_ptr<QProcess> start(const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(QUELMA_SINGLE_INSTANCE_PROBE), arguments);
    process->waitForStarted();
    return process;
  }
  // The probe's next line of output, or nothing within `limit`.
  static std::optional<std::string> line(QProcess& process, std::chrono::milliseconds limit = 10s) {
    runEventsUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, limit);
    if (!process.canReadLine()) return std::nullopt;
    return process.readLine().trimmed().toStdString();
  }
  static int exitCode(QProcess& process) {
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(10000)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  }
  static void stop(QProcess& process) {
    process.closeWriteChannel();
    process.waitForFinished(5000);
  }

  QTemporaryDir runtime;
};

TEST_F(SingleInstanceLaunchTest, ACopyThatDiedHoldingTheProfileIsTakenOver) {
  auto crashed = start({"crash", "a"});
  ASSERT_EQ(line(*crashed), "claimed");
  EXPECT_EQ(exitCode(*crashed), 3);
  EXPECT_FALSE(QDir(runtime.path()).entryList(QDir::Files | QDir::System).isEmpty())
      << "the dead copy left its lock and socket behind";

  auto running = start({"run", "a"});
  ASSERT_EQ(line(*running), "claimed");
  auto later = start({"run", "a", "quelma://j/k3m9p2xq7r"});
  EXPECT_EQ(line(*later), "handed-over");
  EXPECT_EQ(exitCode(*later), 0) << "the later launch ends";
  EXPECT_EQ(line(*running), "handed-off");
  EXPECT_EQ(line(*running), "link quelma://j/k3m9p2xq7r");

  auto otherProfile = start({"run", "b"});
  EXPECT_EQ(line(*otherProfile), "claimed") << "another profile is another copy";
  stop(*otherProfile);
  stop(*running);
}

TEST_F(SingleInstanceLaunchTest, LaunchesAtTheSameTimeEndWithOneRunning) {
  std::vector<std::unique_ptr<QProcess>> launches;
  for (int i = 0; i < 4; ++i) launches.push_back(start({"run", "a", "quelma://s/k3m9p2xq7r"}));
  QProcess* running = nullptr;
  int handedOver = 0;
  for (auto& launch : launches) {
    const auto first = line(*launch);
    if (first == "claimed") {
      EXPECT_EQ(running, nullptr) << "only one launch claims the profile";
      running = launch.get();
    } else {
      EXPECT_EQ(first, "handed-over");
      EXPECT_EQ(exitCode(*launch), 0);
      ++handedOver;
    }
  }
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(handedOver, 3);
  int links = 0;
  while (const auto next = line(*running, 2s)) links += *next == "link quelma://s/k3m9p2xq7r" ? 1 : 0;
  EXPECT_EQ(links, 3);
  stop(*running);
}

}  // namespace
}  // namespace quelma

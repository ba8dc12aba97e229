#include "runner/single_instance.h"

#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

#include "app/base/testing/run_task.h"

namespace quelma::runner {
namespace {

using quelma::testing::runEventsUntil;

class SingleInstanceTest : public ::testing::Test {
protected:
  QString name() const { return folder.filePath(QStringLiteral("quelma.socket")); }
  // What a launch that is not Quelma might send.
  void sendRaw(const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(name());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(bytes);
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
  }

  QTemporaryDir folder;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsToTheRunningCopy) {
  SingleInstance running(name());
  std::optional<QStringList> received;
  running.onArguments = [&](const QStringList& arguments) { received = arguments; };
  ASSERT_TRUE(running.claim({}));

  SingleInstance later(name());
  EXPECT_FALSE(later.claim({QStringLiteral("quelma://j/k3m9p2xq7r"), QStringLiteral("ünïcode")}))
      << "the later launch ends";
  ASSERT_TRUE(runEventsUntil([&] { return received.has_value(); }));
  EXPECT_EQ(*received, (QStringList{QStringLiteral("quelma://j/k3m9p2xq7r"), QStringLiteral("ünïcode")}));
}

TEST_F(SingleInstanceTest, WhatIsNotAListOfTextsIsDroppedAndTheRunningCopyStillListens) {
  SingleInstance running(name());
  int calls = 0;
  QStringList last;
  running.onArguments = [&](const QStringList& arguments) {
    ++calls;
    last = arguments;
  };
  ASSERT_TRUE(running.claim({}));

  sendRaw("not json");
  sendRaw("{\"a\": 1}");
  sendRaw("[\"text\", 3]");
  sendRaw("[\"" + QByteArray(70 * 1024, 'x') + "\"]");
  SingleInstance later(name());
  EXPECT_FALSE(later.claim({QStringLiteral("--one-shot")}));
  ASSERT_TRUE(runEventsUntil([&] { return calls > 0; }));
  runEventsUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, QStringList{QStringLiteral("--one-shot")});
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedCopyAndAnEndedCopyDoNotStopTheNextLaunch) {
  {
    QFile leftOver(name());
    ASSERT_TRUE(leftOver.open(QIODevice::WriteOnly));
  }
  {
    SingleInstance first(name());
    EXPECT_TRUE(first.claim({})) << "nothing answers on the left-over socket";
  }
  SingleInstance second(name());
  EXPECT_TRUE(second.claim({})) << "the first copy has ended";
}

TEST(SingleInstanceName, EachProfileHasItsOwnSocket) {
  const QString none = SingleInstance::socketNameFor(QString());
  const QString a = SingleInstance::socketNameFor(QStringLiteral("a"));
  const QString b = SingleInstance::socketNameFor(QStringLiteral("b/../c"));
  EXPECT_NE(none, a);
  EXPECT_NE(a, b);
  EXPECT_FALSE(b.contains(QStringLiteral(".."))) << "the profile never becomes part of a path";
}

}  // namespace
}  // namespace quelma::runner

// Files between two headless copies of the program over a real session (real WebRTC, the local
// backend): a random file each way arrives with the same SHA-256, and a transfer cancelled
// mid-way, or cut off by its sender's death, leaves no partial file behind.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "server/tests/support/test_backend.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/link_account.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::Headless;

constexpr qint64 kFileSize = 64 * 1024 * 1024;

QByteArray makeRandomFile(const QString& path, qint64 size) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray block(1024 * 1024, Qt::Uninitialized);
  for (qint64 written = 0; written < size; written += block.size()) {
    QRandomGenerator::global()->generate(reinterpret_cast<quint32*>(block.data()),
                                         reinterpret_cast<quint32*>(block.data() + block.size()));
    file.write(block);
    hash.addData(block);
  }
  return hash.result().toHex();
}

QByteArray sha256Of(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex();
}

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

class FilesEndToEnd : public testing::BackendEndToEnd {
protected:
  QString downloads(const char* profile) const { return home(profile) + "/Downloads/Quelma"; }

  // B connects to A and both sides' file engines are ready.
  void connect(Headless& a, Headless& b) {
    const std::string idA = a.computerId();
    const std::string idB = b.computerId();
    ASSERT_FALSE(idA.empty());
    ASSERT_FALSE(idB.empty());
    waitForLink(idB);
    b.send("connect " + idA);
    ASSERT_TRUE(a.waitFor("host incoming"));
    a.send("accept");
    ASSERT_TRUE(a.waitFor("host active", 30s));
    ASSERT_TRUE(b.waitFor("controller active", 30s));
    // Either side's engine may be ready before its session reports active: look back as well.
    ASSERT_TRUE(a.printed("files can-send") || a.waitFor("files can-send", 30s));
    ASSERT_TRUE(b.printed("files can-send") || b.waitFor("files can-send", 30s));
  }
};

TEST_F(FilesEndToEnd, ARandomFileEachWayArrivesWholeAndACancelledOneLeavesNothing) {
  Headless a(QUELMA_BINARY, "a", settings, home("a"), {}, true);
  seedAccount("b");
  Headless b(QUELMA_BINARY, "b", settings, home("b"), {}, true);
  connect(a, b);

  // Controller to host.
  const QString toHost = folder.filePath("to-host.bin");
  const QByteArray toHostHash = makeRandomFile(toHost, kFileSize);
  b.send("send " + toHost.toStdString());
  ASSERT_TRUE(b.waitFor("send queued 1", 10s));
  auto arrived = a.waitFor("transfer incoming received to-host.bin", 180s);
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(b.waitFor("transfer outgoing sent to-host.bin", 30s));
  EXPECT_EQ(sha256Of(downloads("a") + "/to-host.bin"), toHostHash);

  // Host to controller.
  const QString toController = folder.filePath("to-controller.bin");
  const QByteArray toControllerHash = makeRandomFile(toController, kFileSize);
  a.send("send " + toController.toStdString());
  ASSERT_TRUE(b.waitFor("transfer incoming received to-controller.bin", 180s));
  EXPECT_TRUE(a.waitFor("transfer outgoing sent to-controller.bin", 30s));
  EXPECT_EQ(sha256Of(downloads("b") + "/to-controller.bin"), toControllerHash);

  // Cancelled by its sender a quarter of the way: nothing stays on the receiving side.
  b.send("send " + toHost.toStdString());
  ASSERT_TRUE(a.waitFor("transfer-progress incoming to-host.bin 25", 120s));
  b.send("cancel-files");
  EXPECT_TRUE(b.waitFor("transfer outgoing failed to-host.bin failure=cancelled", 20s));
  EXPECT_TRUE(a.waitFor("transfer incoming failed to-host.bin failure=peerStopped", 20s));
  EXPECT_EQ(filesIn(downloads("a")), QStringList{"to-host.bin"});

  // Cancelled by its receiver: the same.
  a.send("send " + toController.toStdString());
  ASSERT_TRUE(b.waitFor("transfer-progress incoming to-controller.bin 25", 120s));
  b.send("cancel-files");
  EXPECT_TRUE(a.waitFor("transfer outgoing failed to-controller.bin failure=peerStopped", 20s));
  EXPECT_EQ(filesIn(downloads("b")), QStringList{"to-controller.bin"});

  b.terminate();
  a.terminate();
}

TEST_F(FilesEndToEnd, ASenderThatDiesMidFileLeavesNoPartialFile) {
  Headless a(QUELMA_BINARY, "a", settings, home("a"), {}, true);
  seedAccount("b");
  Headless b(QUELMA_BINARY, "b", settings, home("b"), {}, true);
  connect(a, b);
  const QString big = folder.filePath("big.bin");
  makeRandomFile(big, kFileSize);
  a.send("send " + big.toStdString());
  ASSERT_TRUE(b.waitFor("transfer-progress incoming big.bin 25", 120s));
  EXPECT_EQ(filesIn(downloads("b")).size(), 1);  // the ".part" file while it comes in
  a.kill();
  ASSERT_TRUE(b.waitFor("controller idle", 40s));
  EXPECT_TRUE(filesIn(downloads("b")).isEmpty());
  b.terminate();
}

}  // namespace
}  // namespace quelma

#include "app/config/preference_store.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/config/launch_preferences.h"

namespace quelma {
namespace {

class PreferenceStoreTest : public ::testing::Test {
protected:
  QTemporaryDir folder;
  QString path = folder.filePath("Quelma/shared_preferences.json");
};

TEST_F(PreferenceStoreTest, ValuesSurviveANewStoreAndTypesAreKeptApart) {
  {
    PreferenceStore store(path);
    EXPECT_EQ(store.readBool("quelma.relayOnly"), std::nullopt);
    EXPECT_TRUE(store.writeBool("quelma.relayOnly", true));
    EXPECT_TRUE(store.writeString("sb-x-auth-token", "{\"session\":1}"));
  }
  PreferenceStore reopened(path);
  EXPECT_EQ(reopened.readBool("quelma.relayOnly"), true);
  EXPECT_EQ(reopened.readString("sb-x-auth-token"), "{\"session\":1}");
  EXPECT_EQ(reopened.readString("quelma.relayOnly"), std::nullopt);
  EXPECT_EQ(reopened.readBool("sb-x-auth-token"), std::nullopt);
  EXPECT_TRUE(reopened.remove("sb-x-auth-token"));
  EXPECT_EQ(PreferenceStore(path).readString("sb-x-auth-token"), std::nullopt);
  // Only its owner may read the file that holds the login.
  EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

TEST_F(PreferenceStoreTest, TwoCopiesWritingTheSameFileKeepEachOthersKeys) {
  PreferenceStore a(path);
  PreferenceStore b(path);
  a.writeBool("quelma.relayOnly-a", true);
  b.writeBool("quelma.relayOnly-b", false);
  a.writeBool("quelma.unattended-a", true);
  EXPECT_EQ(b.readBool("quelma.relayOnly-a"), true);
  EXPECT_EQ(a.readBool("quelma.relayOnly-b"), false);
  EXPECT_EQ(b.readBool("quelma.unattended-a"), true);
}

TEST_F(PreferenceStoreTest, CorruptFileReadsAsEmptyAndIsSetAsideNotOverwritten) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{\"quelma.relayOnly\": tru");
  file.close();

  PreferenceStore store(path);
  EXPECT_EQ(store.readBool("quelma.relayOnly"), std::nullopt);
  EXPECT_TRUE(store.writeBool("quelma.unattended", true));
  EXPECT_EQ(store.readBool("quelma.unattended"), true);

  const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"shared_preferences.json.corrupt-*"});
  ASSERT_EQ(aside.size(), 1);
  QFile kept(QFileInfo(path).absolutePath() + "/" + aside[0]);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("{\"quelma.relayOnly\": tru"));
}

// A file that is there but cannot be read (here: a folder in its place, which no permission bits
// make readable, not even for root) is never read as empty nor written over; once it can be read
// again, everything in it is still there.
TEST_F(PreferenceStoreTest, AnUnreadableFileIsNeitherReadAsEmptyNorWrittenOver) {
  PreferenceStore store(path);
  ASSERT_TRUE(store.writeString("sb-x-auth-token", "login"));
  const QString moved = path + ".away";
  ASSERT_TRUE(QFile::rename(path, moved));
  ASSERT_TRUE(QDir().mkpath(path));

  EXPECT_THROW(store.readString("sb-x-auth-token"), PreferenceReadError);
  EXPECT_THROW(store.readBool("quelma.relayOnly"), PreferenceReadError);
  EXPECT_FALSE(store.writeString("sb-x-auth-token", "a new login"));
  EXPECT_FALSE(StoredPreferences(std::make_shared<PreferenceStore>(path)).writeFlag("quelma.relayOnly", true));
  EXPECT_TRUE(QDir(QFileInfo(path).absolutePath()).entryList({"shared_preferences.json.corrupt-*"}).isEmpty());

  ASSERT_TRUE(QDir().rmdir(path));
  ASSERT_TRUE(QFile::rename(moved, path));
  EXPECT_EQ(store.readString("sb-x-auth-token"), "login");
}

TEST_F(PreferenceStoreTest, DefaultPathFollowsTheDataHome) {
#ifndef _WIN32
  EXPECT_EQ(PreferenceStore::defaultPath({{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}),
            "/data/Quelma/shared_preferences.json");
  EXPECT_EQ(PreferenceStore::defaultPath({{"HOME", "/home/u"}}), "/home/u/.local/share/Quelma/shared_preferences.json");
#endif
}

TEST(LaunchPreferences, StoredFlagsOutliveTheStoreObjectMemoryFlagsDoNot) {
  QTemporaryDir folder;
  const QString path = folder.filePath("shared_preferences.json");
  EXPECT_TRUE(StoredPreferences(std::make_shared<PreferenceStore>(path)).writeFlag("quelma.relayOnly", true));
  EXPECT_EQ(StoredPreferences(std::make_shared<PreferenceStore>(path)).readFlag("quelma.relayOnly"), true);

  // A one-shot launch: the flag lasts as long as its MemoryPreferences, and is not in the store.
  MemoryPreferences memory;
  EXPECT_TRUE(memory.writeFlag("quelma.relayOnly-b", true));
  EXPECT_EQ(memory.readFlag("quelma.relayOnly-b"), true);
  EXPECT_EQ(MemoryPreferences().readFlag("quelma.relayOnly-b"), std::nullopt);
  EXPECT_EQ(StoredPreferences(std::make_shared<PreferenceStore>(path)).readFlag("quelma.relayOnly-b"), std::nullopt);
}

}  // namespace
}  // namespace quelma

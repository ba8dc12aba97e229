#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "app/protocol/transfer_id.h"
#include "app/session/files/file_names.h"
#include "app/session/files/file_saver.h"
#include "app/session/files/file_source.h"
#include "app/session/files/files_support.h"
#include "app/session/files/transfer_texts.h"

namespace quelma {
namespace {

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

TEST(SanitizeFileName, MakesOfferedNamesSafe) {
  const std::string cyrillic = "Отчёт";  // two bytes per letter
  struct Row {
    std::string in, out;
  };
  const std::vector<Row> rows = {
      {"../../etc/passwd", "passwd"},
      {"..\\..\\x", "x"},
      {"/abs/olute.txt", "olute.txt"},
      {"a:b*c?.txt", "a_b_c_.txt"},
      {"q\"<>|.txt", "q____.txt"},
      {"...", "file"},
      {"", "file"},
      {"dir/", "file"},
      {" \t .hidden", "hidden"},
      {"\x01\x02name\x7f\xc2\x85.txt", "name.txt"},  // C0, DEL and C1 (U+0085) dropped
      {"CON.txt", "_CON.txt"},
      {"com1", "_com1"},
      {"lpt9.tar.gz", "_lpt9.tar.gz"},
      {"com10.txt", "com10.txt"},
      // Direction and other invisible formatting characters go, so the name shown is the name saved.
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"a\u200Bb\u2066c\u2069d\u200F\u061C.txt", "abcd.txt"},
      {"\u202E.txt", "txt"},
      {"tag\U000E0041\u2028s.txt", "tags.txt"},
      // The rest of the Windows device names.
      {"COM0", "_COM0"},
      {"lpt0.txt", "_lpt0.txt"},
      {"COM\u00B9.txt", "_COM\u00B9.txt"},
      {"lpt\u00B3", "_lpt\u00B3"},
      {"COM\u2074.txt", "COM\u2074.txt"},  // a superscript four is no device
      {"CONIN$", "_CONIN$"},
      {"conout$.log", "_conout$.log"},
      {"CON .txt", "_CON .txt"},
      {"nul   .tar.gz", "_nul   .tar.gz"},
      {"console.txt", "console.txt"},
      {"console.txt", "console.txt"},
      {"photo.jpg", "photo.jpg"},
      {"report.pdf. . ", "report.pdf"},  // Windows would drop these itself
      {"CON.", "_CON"},
  };
  for (const auto& row : rows) EXPECT_EQ(sanitizeFileName(row.in), row.out) << row.in;
}

TEST(SanitizeFileName, CutsLongNamesToTwoHundredBytesKeepingTheExtensionAndWholeCharacters) {
  std::string stem;
  while (stem.size() < 296) stem += "é";  // two bytes each
  const std::string cut = sanitizeFileName(stem + ".pdf");
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with("é.pdf"));
  const std::string odd = sanitizeFileName("a" + stem + ".pdf");  // an odd stem must not split a letter
  EXPECT_LE(odd.size(), 200u);
  EXPECT_TRUE(odd.ends_with("é.pdf"));
  // No extension that fits: the whole name is cut.
  const std::string noExtension = sanitizeFileName(std::string(300, 'x'));
  EXPECT_EQ(noExtension, std::string(200, 'x'));
  const std::string longExtension = sanitizeFileName("a." + std::string(250, 'y'));
  EXPECT_EQ(longExtension.size(), 200u);
  EXPECT_TRUE(longExtension.starts_with("a.y"));
}

TEST(SanitizeFileName, AnyBytesGiveASafeName) {
  std::mt19937 generator(7);
  const std::string alphabet = std::string("./\\:*?\"<>| \t\x01\x7f.aZ09") + "é€\xff\xc2\x85";
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    const int length = static_cast<int>(generator() % 300);
    for (int i = 0; i < length; ++i) {
      name.push_back(generator() % 4 == 0 ? static_cast<char>(generator()) : alphabet[generator() % alphabet.size()]);
    }
    const std::string safe = sanitizeFileName(name);
    ASSERT_FALSE(safe.empty());
    ASSERT_LE(safe.size(), 200u);
    ASSERT_EQ(safe.find_first_of("/\\:*?\"<>|"), std::string::npos) << name;
    ASSERT_NE(safe.front(), '.');
    ASSERT_NE(safe.back(), '.');
    ASSERT_NE(safe.back(), ' ');
    for (unsigned char c : safe) ASSERT_TRUE(c >= 32 && c != 127) << name;
    ASSERT_TRUE(QString::fromUtf8(safe.data(), static_cast<qsizetype>(safe.size())).toUtf8().toStdString() == safe)
        << "not valid UTF-8: " << name;
    ASSERT_EQ(sanitizeFileName(safe), safe) << name;
  }
}

TEST(FileNames, MimeTypesSizesAndBaseNames) {
  EXPECT_EQ(mimeForName("Photo.JPG"), "image/jpeg");
  EXPECT_EQ(mimeForName("a.tar.gz"), std::nullopt);
  EXPECT_EQ(mimeForName("notes."), std::nullopt);
  EXPECT_EQ(mimeForName("README"), std::nullopt);
  EXPECT_EQ(mimeForName("deck.pptx"), "application/vnd.openxmlformats-officedocument.presentationml.presentation");
  EXPECT_EQ(baseName("C:\\Users\\me/file.txt"), "file.txt");
  EXPECT_EQ(baseName("plain"), "plain");
  const std::vector<std::pair<std::uint64_t, std::string>> sizes = {{0, "0 B"},
                                                                    {999, "999 B"},
                                                                    {1000, "1 KB"},
                                                                    {1536, "1.5 KB"},
                                                                    {9949, "9.9 KB"},
                                                                    {9950, "10 KB"},
                                                                    {999499, "999 KB"},
                                                                    {999500, "1 MB"},
                                                                    {1500000, "1.5 MB"},
                                                                    {4294967296, "4.3 GB"},
                                                                    {5000000000000000ULL, "5000 TB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(formatFileSize(bytes), text) << bytes;
}

TEST(TransferTexts, LinesAndFailures) {
  TransferView view;
  view.name = "a.pdf";
  view.size = 2000000;
  view.done = 500000;
  EXPECT_EQ(transferLines(view, "Bob"), (TransferLines{"a.pdf · Waiting", false, std::nullopt}));
  view.state = TransferState::moving;
  EXPECT_EQ(transferLines(view, "Bob"), (TransferLines{"a.pdf · 500 KB of 2 MB", true, std::nullopt}));
  view.state = TransferState::sent;
  EXPECT_EQ(transferLines(view, "Bob").status, "Sent to Bob");
  view.state = TransferState::received;
  EXPECT_EQ(transferLines(view, "Bob").status, "Saved to Downloads › Quelma");
  view.state = TransferState::failed;
  EXPECT_EQ(transferLines(view, "Bob").status, "Cancelled");
  const std::vector<std::pair<TransferFailure, std::string>> failures = {
      {TransferFailure::tooLarge, "Too big for Bob (the limit is 2 GB)"},
      {TransferFailure::declined, "Bob only allowed viewing"},
      {TransferFailure::noSpace, "Not enough space on Bob"},
      {TransferFailure::notIntact, "Didn’t arrive intact. Try again."},
      {TransferFailure::cancelled, "Cancelled"},
      {TransferFailure::peerStopped, "Bob stopped it"},
      {TransferFailure::timedOut, "Stopped: no data for 30 seconds"},
      {TransferFailure::sessionEnded, "Stopped: the session ended"},
      {TransferFailure::unreadable, "Couldn’t read this file"},
      {TransferFailure::notSaved, "Couldn’t be saved here"},
  };
  for (const auto& [failure, text] : failures) {
    view.failure = failure;
    EXPECT_EQ(failureText(view, "Bob"), text);
  }
  view.failure = TransferFailure::tooLarge;
  view.size = 4294967297;
  EXPECT_EQ(failureText(view, "Bob"), "Too big for Bob (the limit is 4 GB)");
}

struct Saver : ::testing::Test {
  QTemporaryDir root;
  QString folder() const { return root.filePath("Downloads/Quelma"); }
  std::shared_ptr<DownloadsFileSaver> saver = DownloadsFileSaver::create(folder().toStdString(), DownloadMark::none);

  std::string save(const std::string& name, const std::string& content) {
    auto file = saver->create(newTransferId(), name);
    file->write(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    return file->finish();
  }
};

TEST_F(Saver, NumbersCollisionsAndLeavesNoPartFiles) {
  EXPECT_EQ(QFileInfo(QString::fromStdString(save("photo.jpg", "1"))).fileName(), "photo.jpg");
  EXPECT_EQ(QFileInfo(QString::fromStdString(save("photo.jpg", "2"))).fileName(), "photo (2).jpg");
  EXPECT_EQ(QFileInfo(QString::fromStdString(save("photo.jpg", "3"))).fileName(), "photo (3).jpg");
  save("archive.tar.gz", "a");
  save("archive.tar.gz", "b");
  save(".bashrc", "c");  // sanitized to "bashrc"
  save("bashrc", "d");
  EXPECT_EQ(filesIn(folder()), (QStringList{"archive.tar (2).gz", "archive.tar.gz", "bashrc", "bashrc (2)",
                                            "photo (2).jpg", "photo (3).jpg", "photo.jpg"}));
  QFile third(folder() + "/photo (3).jpg");
  ASSERT_TRUE(third.open(QIODevice::ReadOnly));
  EXPECT_EQ(third.readAll(), "3");
}

TEST_F(Saver, DiscardAndFailedFinishesDeleteTheTemporaryFile) {
  const std::string id = newTransferId();
  auto file = saver->create(id, "x.bin");
  EXPECT_EQ(filesIn(folder()), QStringList{QString::fromStdString(id) + ".part"});
  file->discard();
  file->discard();
  EXPECT_TRUE(filesIn(folder()).isEmpty());
  const std::uint8_t byte = 1;
  EXPECT_THROW(file->write(std::span(&byte, 1)), FileError);

  // Placing fails (the final name's folder entry cannot be created): nothing stays behind.
  auto blocked = saver->create(newTransferId(), "y.bin");
  QDir(folder()).mkpath("y.bin");  // a folder takes the name, and every numbered name after it
  for (int n = 2; n <= 9999; ++n) QDir(folder()).mkdir(QString("y (%1).bin").arg(n));
  EXPECT_THROW(blocked->finish(), FileError);
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 0);

  // A file dropped without finishing is deleted too.
  { auto dropped = saver->create(newTransferId(), "z.bin"); }
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 0);
  EXPECT_THROW(saver->create("../../escape", "z.bin"), FileError);
}

TEST_F(Saver, AFullDiskThroughTheSeamFailsTheWrite) {
  DownloadsFileSaver::Hooks hooks;
  hooks.beforeWrite = [](std::uint64_t written, std::size_t count) {
    if (written + count > 4) throw FileError("No space left on device");
  };
  hooks.freeBytes = [] { return std::optional<std::uint64_t>(4); };
  auto small = DownloadsFileSaver::create(folder().toStdString(), DownloadMark::none, hooks);
  EXPECT_EQ(small->freeBytes(), 4u);
  auto file = small->create(newTransferId(), "f");
  const std::uint8_t bytes[3] = {1, 2, 3};
  file->write(bytes);
  EXPECT_THROW(file->write(bytes), FileError);
  file->discard();
  EXPECT_TRUE(filesIn(folder()).isEmpty());
  EXPECT_TRUE(saver->freeBytes().has_value());  // the real one asks the file system
}

TEST_F(Saver, OnlyTemporaryFilesACrashLeftADayAgoAreCleanedUp) {
  const auto now = std::chrono::system_clock::now();
  ASSERT_TRUE(QDir().mkpath(folder()));
  auto make = [&](const QString& name, std::chrono::hours age) {
    QFile file(QDir(folder()).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.flush();
    const auto when = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>((now - age).time_since_epoch()).count());
    EXPECT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
  };
  const QString old = QString::fromStdString(newTransferId()) + ".part";
  const QString young = QString::fromStdString(newTransferId()) + ".part";
  make(old, std::chrono::hours(25));
  make(young, std::chrono::hours(23));
  make("notes.part", std::chrono::hours(48));  // the person's own, not one of ours
  make("photo.jpg", std::chrono::hours(48));
  EXPECT_EQ(saver->removeStaleParts(std::chrono::hours(24), now), 1);
  EXPECT_EQ(filesIn(folder()), (QStringList{young, "notes.part", "photo.jpg"}));  // hex sorts first
}

TEST(FilesSupport, FindsTheDownloadsFolderAndDescribesOnlyRegularFiles) {
  QTemporaryDir home;
  const QByteArray saved = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  EXPECT_EQ(DownloadsFileSaver::downloadsFolder(false), (home.path() + "/Downloads/Quelma").toStdString());
  auto support = FilesSupport::forPlatform(QuelmaPlatform::linux, {});
  ASSERT_TRUE(support);
  EXPECT_FALSE(FilesSupport::forPlatform(QuelmaPlatform::android, {}));
  qputenv("HOME", "");
  EXPECT_FALSE(FilesSupport::forPlatform(QuelmaPlatform::linux, {}));
  qputenv("HOME", saved);

  LocalFileSource source;
  EXPECT_EQ(source.describe(home.path().toStdString()), std::nullopt);
  EXPECT_EQ(source.describe(home.filePath("missing").toStdString()), std::nullopt);
  QFile file(home.filePath("notes.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("hello");
  file.close();
  EXPECT_EQ(source.describe(file.fileName().toStdString()), (FileDescription{"notes.txt", 5, "text/plain"}));
  auto reader = source.open(file.fileName().toStdString());
  EXPECT_EQ(reader->read(3), (std::vector<std::uint8_t>{'h', 'e', 'l'}));
  EXPECT_EQ(reader->read(10).size(), 2u);
  EXPECT_TRUE(reader->read(10).empty());
  EXPECT_THROW(source.open(home.filePath("missing").toStdString()), FileError);

  EXPECT_EQ(filesLocalName("  desk  ", QuelmaPlatform::windows), "desk");
  EXPECT_EQ(filesLocalName(" ", QuelmaPlatform::windows), "Windows PC");
  EXPECT_EQ(filesLocalName("", QuelmaPlatform::linux), "Linux PC");
}

}  // namespace
}  // namespace quelma

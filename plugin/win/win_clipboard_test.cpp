#include "plugin/win/win_clipboard.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/win/testing/test_window.h"
#include "plugin/win/win_text.h"

namespace quelma::plugin {
namespace {

using Text = std::optional<std::string>;

// Puts Unicode text (with its NUL) and further formats on the clipboard, as another program would.
void putOnClipboard(const std::wstring& text, const std::vector<std::pair<UINT, std::vector<BYTE>>>& extra) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  auto set = [](UINT format, const void* bytes, std::size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size == 0 ? 1 : size);
    ASSERT_NE(memory, nullptr);
    std::memcpy(GlobalLock(memory), bytes, size);
    GlobalUnlock(memory);
    ASSERT_NE(SetClipboardData(format, memory), nullptr);
  };
  set(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  for (const auto& [format, bytes] : extra) set(format, bytes.data(), bytes.size());
  CloseClipboard();
}

std::vector<BYTE> dword(DWORD value) {
  std::vector<BYTE> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

class WinClipboardTest : public ::testing::Test {
protected:
  testing::TestWindow owner;
};

TEST_F(WinClipboardTest, RoundTripsTextAndRaisesTheSequenceNumber) {
  const std::string texts[] = {"plain", "Grüße, 日本語 🙂", "two\r\nlines", ""};
  for (const std::string& text : texts) {
    const std::int64_t before = clipboardChangeCount();
    EXPECT_EQ(writeClipboardText(owner.window(), text), std::nullopt) << text;
    EXPECT_GT(clipboardChangeCount(), before) << text;
    // An empty text reads back empty, not as "nothing on the clipboard".
    EXPECT_EQ(readClipboardText(owner.window()), ClipboardReadResult(Text(text))) << text;
  }
  EXPECT_EQ(GetClipboardOwner(), owner.window()) << "emptying the clipboard made the main window its owner";
}

TEST_F(WinClipboardTest, TextIsReadUpToItsFirstNul) {
  ASSERT_EQ(writeClipboardText(owner.window(), std::string("before\0after", 12)), std::nullopt);
  EXPECT_EQ(readClipboardText(owner.window()), ClipboardReadResult(Text("before")));
}

TEST_F(WinClipboardTest, ContentItsOwnerWithholdsReadsAsNothing) {
  const UINT exclude = RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing");
  const UINT history = RegisterClipboardFormatW(L"CanIncludeInClipboardHistory");
  struct Case {
    const char* name;
    std::vector<std::pair<UINT, std::vector<BYTE>>> extra;
    Text expected;
  };
  const Case cases[] = {
      {"excluded from monitoring", {{exclude, {}}}, std::nullopt},
      {"kept out of history", {{history, dword(0)}}, std::nullopt},
      {"allowed in history", {{history, dword(1)}}, Text("secret")},
      {"history marker too short to read", {{history, {0, 0}}}, Text("secret")},
      {"no marker", {}, Text("secret")},
  };
  for (const Case& c : cases) {
    const std::int64_t before = clipboardChangeCount();
    putOnClipboard(L"secret", c.extra);
    EXPECT_GT(clipboardChangeCount(), before) << c.name << ": the count moves all the same";
    EXPECT_EQ(readClipboardText(owner.window()), ClipboardReadResult(c.expected)) << c.name;
  }
}

TEST_F(WinClipboardTest, AClipboardWithoutTextReadsAsNothing) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(readClipboardText(owner.window()), ClipboardReadResult(Text()));
}

TEST_F(WinClipboardTest, AClipboardHeldOpenElsewhereIsBusy) {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool release = false;
  std::thread other([&] {
    const bool opened = OpenClipboard(nullptr) != FALSE;
    {
      std::unique_lock lock(mutex);
      held = opened;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    }
    if (opened) CloseClipboard();
  });
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return held; });
  }
  EXPECT_TRUE(held);
  EXPECT_EQ(readClipboardText(owner.window()), ClipboardReadResult(ClipboardBusy{}));
  EXPECT_EQ(writeClipboardText(owner.window(), "x"), ClipboardWriteResult(ClipboardBusy{}));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  other.join();
  EXPECT_EQ(writeClipboardText(owner.window(), "x"), std::nullopt) << "free again once the other side closed it";
}

TEST(WinTextTest, ConvertsBothWaysWithoutFlags) {
  EXPECT_EQ(utf16FromUtf8("Zoë 🙂"), L"Zo\u00EB \U0001F642");
  EXPECT_EQ(utf8FromUtf16(L"Zo\u00EB \U0001F642"), "Zoë 🙂");
  EXPECT_EQ(utf16FromUtf8(""), L"");
  EXPECT_EQ(utf8FromUtf16(L""), "");
  // Without flags ill-formed input is replaced rather than refused.
  EXPECT_EQ(utf16FromUtf8("a\xFF"), L"a\uFFFD");
  EXPECT_EQ(utf8FromUtf16(std::wstring(L"a") + wchar_t(0xD800)), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quelma::plugin

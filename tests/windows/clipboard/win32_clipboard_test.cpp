#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hotkey/clipboard_capture.h"
#include "hotkey/clipboard_contents.h"
#include "platform/windows/win32/win32_clipboard.h"
#include "tests/windows/clipboard/clip_samples.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

fs::path here() {
  wchar_t buf[MAX_PATH];
  GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(buf).parent_path();
}

// The helper as a second process; `out` gets its standard output.
struct Tool {
  PROCESS_INFORMATION pi{};
  HANDLE out_read = nullptr;

  explicit Tool(const std::string& args) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_write = nullptr;
    CreatePipe(&out_read, &out_write, &sa, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out_write;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring cmd = L"\"" + (here() / L"clip_tool.exe").wstring() + L"\" " + fs::path(args).wstring();
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) pi = {};
    CloseHandle(out_write);
  }
  ~Tool() {
    if (pi.hProcess) {
      TerminateProcess(pi.hProcess, 9); // only when a test gave up on it
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    CloseHandle(out_read);
  }
  bool started() const { return pi.hProcess != nullptr; }
  // Reads its output to the end, then its exit code.
  std::pair<DWORD, std::string> finish() {
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(out_read, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    return {code, out};
  }
};

std::pair<DWORD, std::string> run_tool(const std::string& args) {
  Tool t(args);
  EXPECT_TRUE(t.started()) << args;
  return t.finish();
}

// Waits for a state another thread or process brings about; false after 10 s.
bool eventually(const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

std::string utf8(const std::wstring& w) {
  std::string out(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, 0, 0)), 0);
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), int(out.size()), 0, 0);
  return out;
}

std::string wide_bytes(const std::wstring& w) {
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

const ClipboardTarget* find(const ClipboardContents& c, const std::string& name) {
  for (const ClipboardTarget& t : c)
    if (t.name == name) return &t;
  return nullptr;
}

class Win32ClipboardTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = Win32Clipboard::create();
    ASSERT_TRUE(made) << made.error().report();
    clip = std::move(*made);
  }
  std::unique_ptr<Win32Clipboard> clip;
};

TEST_F(Win32ClipboardTest, ASnapshotPutBackAfterOurWriteGivesEveryFormatBackByteForByte) {
  ASSERT_EQ(run_tool("set-formats").first, 0u);
  auto saved = vl::read_clipboard_contents(*clip, kClipboardSaveLimit);
  ASSERT_TRUE(saved) << saved.error().report();
  const ClipboardTarget* text = find(*saved, "CF_UNICODETEXT");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->form, ClipboardForm::Text);
  EXPECT_EQ(text->bytes, utf8(clip_test::kText));
  // The older text forms Windows makes from it are aliases, not copies.
  const ClipboardTarget* ansi = find(*saved, "CF_TEXT");
  ASSERT_NE(ansi, nullptr);
  EXPECT_EQ(ansi->alias_of, "CF_UNICODETEXT");
  ASSERT_NE(find(*saved, "Veltrik Test Format"), nullptr);
  EXPECT_EQ(find(*saved, "Veltrik Test Format")->bytes, clip_test::kCustomBytes);
  ASSERT_NE(find(*saved, "CF_HDROP"), nullptr);

  ASSERT_TRUE(clip->write_text("the run's own text"));
  ASSERT_TRUE(vl::offer_clipboard_contents(*clip, *saved));

  // Read back by another process, as the next paste would.
  auto [code, out] = run_tool("dump CF_UNICODETEXT \"Veltrik Test Format\" CF_HDROP CF_TEXT");
  ASSERT_EQ(code, 0u);
  const std::string expected = hex(wide_bytes(clip_test::kText) + std::string(2, '\0')) + "\n" +
                               hex(clip_test::kCustomBytes) + "\n" + hex(clip_test::drop_files_bytes()) + "\n";
  EXPECT_EQ(out.substr(0, expected.size()), expected);
  EXPECT_NE(out.substr(expected.size()), "-\n") << "CF_TEXT is made again from the text";
}

TEST_F(Win32ClipboardTest, FormatsThatAreNoBytesAreNamedOnceAndLeftOut) {
  ASSERT_EQ(run_tool("set-picture").first, 0u);
  testing::internal::CaptureStderr();
  auto saved = vl::read_clipboard_contents(*clip, kClipboardSaveLimit);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved) << saved.error().report();
  EXPECT_NE(find(*saved, "CF_UNICODETEXT"), nullptr);
  EXPECT_EQ(find(*saved, "CF_ENHMETAFILE"), nullptr);
  EXPECT_EQ(find(*saved, "CF_METAFILEPICT"), nullptr);
  EXPECT_NE(err.find("CF_ENHMETAFILE"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(Win32ClipboardTest, AReadByAnotherProcessIsServedFromUsAndCounted) {
  const std::string text = "to be pasted: Grüße ✓";
  ASSERT_TRUE(clip->write_text(text));
  const uint64_t before = clip->reads_served();
  auto [code, out] = run_tool("read-text");
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(out, text);
  EXPECT_GT(clip->reads_served(), before);
}

TEST_F(Win32ClipboardTest, ACopyByAnotherProcessIsAForeignTakeAndOurOwnWritesAreNot) {
  const uint64_t at_start = clip->foreign_takes();
  ASSERT_TRUE(clip->write_text("ours"));
  ASSERT_EQ(run_tool("read-text").second, "ours"); // also lets our own change notice arrive
  EXPECT_EQ(clip->foreign_takes(), at_start);
  ASSERT_EQ(run_tool("set-text theirs").first, 0u);
  EXPECT_TRUE(eventually([&] { return clip->foreign_takes() > at_start; }));
  EXPECT_EQ(clip->foreign_takes(), at_start + 1);
  auto now = clip->read_text();
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, "theirs");
}

TEST_F(Win32ClipboardTest, AWriteWaitsOutAnotherProcessHoldingTheClipboard) {
  const fs::path ready = fs::temp_directory_path() / "veltrik-clip-held";
  fs::remove(ready);
  Tool holder("hold 300 \"" + ready.string() + "\"");
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }));
  Status written = clip->write_text("after the hold");
  EXPECT_TRUE(written) << written.error().report();
  EXPECT_EQ(holder.finish().first, 0u);
  EXPECT_EQ(run_tool("read-text").second, "after the hold");
}

TEST_F(Win32ClipboardTest, AHoldPastTheRetriesIsTheHeldByAnotherPartyError) {
  const fs::path ready = fs::temp_directory_path() / "veltrik-clip-held-long";
  fs::remove(ready);
  Tool holder("hold 20000 \"" + ready.string() + "\"");
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }));
  Status written = clip->write_text("never");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), kClipOccupied);
  auto read = clip->read_text();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), kClipOccupied);
}

TEST_F(Win32ClipboardTest, TheMarkerAloneCarriesTheHistoryExclusionsAndHidesFromTextReads) {
  const char* formats = "dump ExcludeClipboardContentFromMonitorProcessing CanIncludeInClipboardHistory "
                        "CanUploadToCloudClipboard";
  ASSERT_TRUE(write_marker_text(*clip));
  auto [code, out] = run_tool(formats);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(out, "00000000\n00000000\n00000000\n");
  auto text = clip->read_text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), kClipEmpty);

  ASSERT_TRUE(write_clipboard_text(*clip, "an ordinary text"));
  EXPECT_EQ(run_tool(formats).second, "-\n-\n-\n");
}

TEST_F(Win32ClipboardTest, AnImageAndAnEmptiedClipboardAndNoHighlightBuffer) {
  // A 2x1 32-bit bottom-up DIB.
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 2;
  h.biHeight = 1;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  std::string dib(reinterpret_cast<const char*>(&h), sizeof h);
  dib += std::string("\x10\x20\x30\x00\x40\x50\x60\x00", 8);
  ASSERT_TRUE(clip->write_image({2, 1, dib}));
  auto image = clip->read_image();
  ASSERT_TRUE(image) << image.error().report();
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  EXPECT_EQ(image->bytes.substr(0, dib.size()), dib);
  EXPECT_EQ(clip->write_image({1, 1, "not an image"}).error().message(), kClipConversion);

  ASSERT_TRUE(clip->clear());
  EXPECT_EQ(clip->read_text().error().message(), kClipEmpty);
  auto all = vl::read_clipboard_contents(*clip, kClipboardSaveLimit);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());

  EXPECT_EQ(clip->read_selection_text().error().message(), kClipUnsupported);
  EXPECT_EQ(clip->write_selection_text("x").error().message(), kClipUnsupported);
}

} // namespace
} // namespace vl

#include "core/console.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "support/system_fixtures.hpp"
#include "support/temporary_directory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::literals;

// --- utf8Arguments -------------------------------------------------------------

#ifdef _WIN32
TEST(Utf8Arguments, ConvertsEveryWordFromUtf16) {
  struct ArgumentCase {
    std::wstring wide;
    std::string expected;
  };
  const ArgumentCase cases[] = {
      {L"nomira.exe", "nomira.exe"},
      {L"", ""},
      {L"-first_name=Ren\u00e9e",
       "-first_name=Ren\xc3\xa9"
       "e"},
      {L"\u6771\u4eac", "\xe6\x9d\xb1\xe4\xba\xac"},
      {L"\xD83D\xDE00", "\xf0\x9f\x98\x80"},
      {L"a \"quoted\" word", "a \"quoted\" word"},
  };
  std::vector<std::wstring> words;
  for (const ArgumentCase& c : cases) words.push_back(c.wide);
  std::vector<wchar_t*> argv;
  for (std::wstring& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const std::vector<std::string> converted =
      utf8Arguments(static_cast<int>(words.size()), argv.data());
  ASSERT_EQ(converted.size(), std::size(cases));
  for (size_t i = 0; i < converted.size(); ++i) {
    EXPECT_EQ(converted[i], cases[i].expected) << "word " << i;
  }
}

TEST(Utf8Arguments, NoWordsGiveAnEmptyList) {
  wchar_t* argv[] = {nullptr};
  EXPECT_TRUE(utf8Arguments(0, argv).empty());
}
#endif

// --- writeToStream -------------------------------------------------------------

int descriptorOf(StdStream stream) {
  return stream == StdStream::Out ? 1 : 2;
}

#ifdef _WIN32
int openForCapture(const fs::path& file) {
  // Text mode, as a redirected stream starts out: only the code under test
  // may switch it to binary.
  return _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
}
int duplicate(int fd) {
  return _dup(fd);
}
int duplicateOnto(int fd, int target) {
  return _dup2(fd, target);
}
int closeDescriptor(int fd) {
  return _close(fd);
}
#else
int openForCapture(const fs::path& file) {
  return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}
int duplicate(int fd) {
  return dup(fd);
}
int duplicateOnto(int fd, int target) {
  return dup2(fd, target);
}
int closeDescriptor(int fd) {
  return close(fd);
}
#endif

// Runs `action` with the stream's descriptor pointing at a fresh file, then
// puts the stream back and returns what reached the file.
std::string capture(StdStream stream, const std::function<void()>& action) {
  TemporaryDirectory directory;
  if (directory.path().empty()) {
    ADD_FAILURE() << "no temporary directory";
    return {};
  }
  const fs::path file = directory.path() / "captured";
  const int target = descriptorOf(stream);
  std::fflush(stream == StdStream::Out ? stdout : stderr);
  const int fd = openForCapture(file);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create " << utf8(file);
    return {};
  }
  const int saved = duplicate(target);
  const bool redirected = saved >= 0 && duplicateOnto(fd, target) >= 0;
  closeDescriptor(fd);
  if (redirected) action();
  if (saved >= 0) {
    duplicateOnto(saved, target);
    closeDescriptor(saved);
  }
  if (!redirected) {
    ADD_FAILURE() << "cannot redirect descriptor " << target;
    return {};
  }
  return readFile(file);
}

const StdStream kStreams[] = {StdStream::Out, StdStream::Err};

#ifdef _WIN32
// Shows that the capture sees what a text-mode stream does to line feeds,
// so the binary-mode check below can fail.
TEST(WriteToStream, TextModeWouldAddCarriageReturns) {
  const std::string bytes = capture(StdStream::Out, [] { _write(1, "a\nb\n", 4); });
  EXPECT_EQ(bytes, "a\r\nb\r\n");
}
#endif

TEST(WriteToStream, LineFeedsStayBareAfterPrepareProcess) {
  for (StdStream stream : kStreams) {
    const std::string bytes = capture(stream, [stream] {
      prepareProcess();
      EXPECT_TRUE(writeToStream(stream, {"a\n", "b\n"}));
    });
    EXPECT_EQ(bytes, "a\nb\n") << "descriptor " << descriptorOf(stream);
  }
}

// A call of writeToStream with these pieces, to run later: the interface
// takes a braced list, which a table cannot hold.
template <typename... Pieces>
std::function<void()> writing(Pieces... pieces) {
  return [=] { EXPECT_TRUE(writeToStream(StdStream::Out, {std::string_view(pieces)...})); };
}

// Pieces "0,", "1,", ... up to count, and what they make one after another.
struct NumberedPieces {
  std::vector<std::string> texts;
  std::string joined;
};
NumberedPieces numberedPieces(int count) {
  NumberedPieces pieces;
  for (int i = 0; i < count; ++i) {
    pieces.texts.push_back(std::to_string(i) + ",");
    pieces.joined += pieces.texts.back();
  }
  return pieces;
}

// A call of writeToStream with all of them.
std::function<void()> writingAll(const NumberedPieces& pieces) {
  return [views = std::vector<std::string_view>(pieces.texts.begin(), pieces.texts.end())] {
    EXPECT_TRUE(writeToStream(StdStream::Out, views));
  };
}

TEST(WriteToStream, WritesEveryPieceInOrder) {
  const std::string large(1 << 20, 'x');
  // More pieces than one system call takes anywhere (IOV_MAX is 1024 on
  // Linux), so the write goes out in several calls.
  const NumberedPieces many = numberedPieces(2500);
  struct WriteCase {
    std::function<void()> write;
    std::string expected;
  };
  const WriteCase cases[] = {
      {writing(), ""},
      {writing("", "", ""), ""},
      {writing("", "a", "", "b\r\n", ""), "ab\r\n"},
      {writing("1", "2", "3", "4", "5", "6", "7", "8"), "12345678"},
      {writing("1", "2", "3", "4", "5", "6", "7", "8", "9"), "123456789"},
      {writing("1", "", "2", "3", "4", "5", "6", "7", "8", "", "9", "10\n"), "12345678910\n"},
      {writingAll(many), many.joined},
      {writing("nul\0"sv, "\x1a\xff\n"sv), "nul\0\x1a\xff\n"s},
      {writing(std::string_view(large), "\n"), large + "\n"},
  };
  for (const WriteCase& c : cases) {
    const std::string bytes = capture(StdStream::Out, [&c] {
      prepareProcess();
      c.write();
    });
    EXPECT_EQ(bytes.size(), c.expected.size());
    EXPECT_TRUE(bytes == c.expected) << testing::PrintToString(bytes.substr(0, 40));
  }
}

}  // namespace

// Fuzzes the netmail reader that `zylocon requests` and the audit use: the
// input is a *.MSG file's bytes, read as a message, read again from a
// netmail directory, and matched as a reply against logged requests; the
// same bytes are read as PELMOX.LOG. Nothing may crash, hang or be
// accepted half-read, and the file is never changed.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/dos_reports.h"
#include "fuzz_dir.h"
#include "netmail/netmail.h"
#include "platform/scripted_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  netmail::NetmailMessage message;
  const std::string why = netmail::ReadNetmailMessage(bytes, message);
  if (why.empty()) {
    if (size < netmail::MessageHeaderSize || size > netmail::NetmailReadLimit) {
      __builtin_trap();
    }
    for (const std::string& line : message.lines) {
      if (line.empty() ||
          line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        __builtin_trap();
      }
    }
    // The words a reply is matched by name a tag just when NamesTag does.
    for (const std::string& line : message.lines) {
      const std::vector<std::string> words = netmail::TagWords(line);
      for (const std::string& word : words) {
        if (!netmail::NamesTag(line, word)) __builtin_trap();
      }
      if (netmail::NamesTag(line, "FIDO.GENERAL") !=
          (std::find(words.begin(), words.end(), "FIDO.GENERAL") !=
           words.end())) {
        __builtin_trap();
      }
    }
    // A list of areas read from any lines: every echo a tag of its own.
    for (const netmail::ListedEcho& echo : netmail::ListedEchoes(message.lines)) {
      if (echo.tag.empty() || echo.tag.find(' ') != std::string::npos) {
        __builtin_trap();
      }
    }
    if (message.date.month < 1 || message.date.month > 12 ||
        message.date.day < 1 || message.date.day > 31) {
      __builtin_trap();
    }
  }

  const std::string& dir = FuzzDirectory();
  std::filesystem::remove_all(dir + "/n");
  std::filesystem::create_directory(dir + "/n");
  // Message 2: 1 is the tosser's high-water mark, passed over unread.
  std::ofstream(dir + "/n/2.msg", std::ios::binary) << bytes;
  platform::ScriptedEnv scripted(dir, zylocon::TheDosReports());
  const netmail::ReplyParties parties{"AreaFix", "Demo Sysop",
                                      netmail::NetAddress{1, 2320, 100, 0},
                                      netmail::NetAddress{1, 2320, 5, 0}};
  std::vector<std::string> notices;
  const std::vector<netmail::NamedMessage> read = netmail::ReadNetmailDirectory(
      scripted.env(), "n", [](const netmail::NetmailMessage&) { return true; },
      notices);
  if (read.size() + notices.size() != 1 || read.empty() != !why.empty()) {
    __builtin_trap();
  }
  std::ifstream again(dir + "/n/2.msg", std::ios::binary);
  if (std::string(std::istreambuf_iterator<char>(again), {}) != bytes) {
    __builtin_trap();
  }

  netmail::RequestLog log = netmail::ParseRequestLog(bytes);
  const std::optional<netmail::LoggedRequest> fixed =
      netmail::ParseRequestLogLine(
          "2026-12-25 10:00:00 1.msg 1:2320/5.0 6b2ff200 1:2320/100 "
          "FIDO.GENERAL -FIDO.B %LIST");
  if (!fixed) __builtin_trap();
  log.requests.push_back(*fixed);
  for (const netmail::LoggedRequest& r : log.requests) {
    if (!netmail::ParseRequestLogLine(netmail::RequestLogLine(r))) {
      __builtin_trap();
    }
  }
  const auto tracked = netmail::TrackRequests(
      log.requests, read, parties,
      netmail::SecondsSince1970({2027, 1, 1, 0, 0, 0}), 7);
  if (tracked.size() != log.requests.size()) __builtin_trap();
  return 0;
}

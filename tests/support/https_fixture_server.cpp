// https_fixture_server: serves a directory of fixture files over HTTPS on a free loopback port,
// for scenario scripts that download (started around them as a ctest fixture).
//
//   https_fixture_server --root DIR --info FILE [--lifetime S] [--detach]
//   https_fixture_server --stop FILE
//
// The server writes FILE once it listens: lines "port N", "ca PATH" (its self-signed
// certificate, for --ca-file) and "pid N". It exits when its standard input closes (the parent
// went away), on SIGTERM/SIGINT, or after S seconds (default 600), whichever comes first. With
// --detach it runs on in the background and the command returns once FILE is written, which is
// what a FIXTURES_SETUP test needs; --stop FILE ends the server named in FILE (FIXTURES_CLEANUP).
//
// What it answers for a path REL below the root:
// - the file ROOT/REL; in a .json file every "@SERVER@" reads as the server's own address
//   ("https://127.0.0.1:PORT"), so a feed can name pictures on the same server;
// - a missing file named "pattern-WxH.png" (1 to 512 each way): a PNG of that size made on the fly;
// - "slow/S/REL": REL after S seconds (at most 60; a stopping server answers at once);
// - "status/N/REL": REL with the HTTP status N (100 to 599);
// - "truncated/REL": announces the whole length of REL, sends half of it and closes;
// - "huge/N/REL": REL followed by N more bytes (at most 256 MiB), without announcing a length.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestPictures.h"

namespace {

std::atomic<bool> gStop{false};
std::mutex gStopMutex;
std::condition_variable gStopped;

/// Waits up to `seconds`, or until the server stops.
void WaitOrStop(double seconds) {
  std::unique_lock lock(gStopMutex);
  gStopped.wait_for(lock, std::chrono::duration<double>(seconds), [] { return gStop.load(); });
}

/// "pattern-WxH.png" -> W, H.
bool PatternSize(const std::string& rel, int& w, int& h) {
  const std::size_t slash = rel.rfind('/');
  const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  char tail = 0;
  return std::sscanf(name.c_str(), "pattern-%dx%d.pn%c", &w, &h, &tail) == 3 && tail == 'g' && name.ends_with(".png") &&
         w >= 1 && h >= 1 && w <= 512 && h <= 512;
}

/// Strips a leading "WORD/NUMBER/" (a misbehaviour and its parameter) from `rel`.
bool TakePrefix(std::string& rel, const std::string& word, long& number) {
  if (!rel.starts_with(word + "/")) return false;
  const std::size_t end = rel.find('/', word.size() + 1);
  if (end == std::string::npos) return false;
  const std::string digits = rel.substr(word.size() + 1, end - word.size() - 1);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  number = std::stol(digits);
  rel = rel.substr(end + 1);
  return true;
}

void OnSignal(int) { gStop = true; }  // the main loop wakes waiting answers

int Usage() {
  std::cerr << "usage: https_fixture_server --root DIR --info FILE [--lifetime S] [--detach]\n"
               "       https_fixture_server --stop FILE\n";
  return 2;
}

bool ReadPid(const std::string& info, pid_t& pid) {
  std::ifstream in(info);
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "pid" && in >> value) {
      pid = static_cast<pid_t>(value);
      return pid > 0;
    }
    std::getline(in, key);
  }
  return false;
}

int Stop(const std::string& info) {
  pid_t pid = 0;
  if (!ReadPid(info, pid)) {
    std::cerr << "https_fixture_server: no pid in " << info << "\n";
    return 1;
  }
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::remove(info.c_str());
  return 0;
}

bool StdinClosed() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  char buf[256];
  return read(STDIN_FILENO, buf, sizeof buf) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, info;
  double lifetime = 600;
  bool detach = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--root") root = next();
    else if (a == "--info") info = next();
    else if (a == "--lifetime") lifetime = std::atof(next().c_str());
    else if (a == "--detach") detach = true;
    else if (a == "--stop") return Stop(next());
    else return Usage();
  }
  if (root.empty() || info.empty() || lifetime <= 0) return Usage();
  std::remove(info.c_str());

  if (detach) {
    pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) {
      // Wait (bounded) for the server to write its info file.
      for (int i = 0; i < 500; ++i) {
        if (std::ifstream(info).good()) return 0;
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return 1;
    }
    setsid();
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      // Every inherited stream goes: ctest waits for its test's output pipes to close.
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
      close(devnull);
    }
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);

  testsupport::HttpsTestServer server;
  const std::string self = "https://127.0.0.1:" + std::to_string(server.port());
  server.Get("/(.*)", [root, self](const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.matches[1];
    long number = 0;
    std::optional<double> delay;
    std::optional<int> status;
    std::optional<std::size_t> extra;
    bool truncated = false;
    if (TakePrefix(rel, "slow", number)) {
      delay = static_cast<double>(std::min(number, 60L));
    } else if (TakePrefix(rel, "status", number)) {
      if (number < 100 || number > 599) {
        res.status = 400;
        return;
      }
      status = static_cast<int>(number);
    } else if (TakePrefix(rel, "huge", number)) {
      extra = static_cast<std::size_t>(std::min(number, 256L * 1024 * 1024));
    } else if (rel.starts_with("truncated/")) {
      truncated = true;
      rel = rel.substr(10);
    }
    // Only plain relative names below the root: no "..", no absolute paths.
    if (rel.find("..") != std::string::npos || rel.empty() || rel[0] == '/') {
      res.status = 404;
      return;
    }
    std::ifstream file(root + "/" + rel, std::ios::binary);
    std::string body;
    int w = 0, h = 0;
    if (file) {
      body.assign((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    } else if (PatternSize(rel, w, h)) {
      const std::vector<std::uint8_t> png = testsupport::EncodePng(w, h, testsupport::PatternPixels(w, h));
      body.assign(png.begin(), png.end());
    } else {
      res.status = 404;
      return;
    }
    std::string type = "application/octet-stream";
    if (rel.ends_with(".json")) {
      type = "application/json";
      for (std::size_t at = body.find("@SERVER@"); at != std::string::npos; at = body.find("@SERVER@", at + self.size()))
        body.replace(at, 8, self);
    } else if (rel.ends_with(".png")) {
      type = "image/png";
    } else if (rel.ends_with(".jpg") || rel.ends_with(".jpeg")) {
      type = "image/jpeg";
    }
    if (delay) WaitOrStop(*delay);
    if (status) res.status = *status;
    if (truncated) {
      const std::string half = body.substr(0, body.size() / 2);
      res.set_content_provider(body.size(), type, [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset < half.size()) sink.write(half.data() + offset, half.size() - offset);
        return offset < half.size();  // false once sent: the connection closes
      });
      return;
    }
    if (extra) {
      auto sent = std::make_shared<std::size_t>(0);
      const std::size_t total = body.size() + *extra;
      res.set_chunked_content_provider(type, [body, total, sent](std::size_t, httplib::DataSink& sink) {
        if (*sent >= total) {
          sink.done();
          return true;
        }
        static const std::string filler(64 * 1024, ' ');
        const std::size_t n = *sent < body.size() ? body.size() - *sent : std::min(filler.size(), total - *sent);
        const char* data = *sent < body.size() ? body.data() + *sent : filler.data();
        *sent += n;
        return sink.write(data, n);
      });
      return;
    }
    res.set_content(body, type);
  });
  {
    std::string tmp = info + ".tmp";
    std::ofstream out(tmp);
    out << "port " << server.port() << "\nca " << server.caFile().string() << "\npid " << getpid() << "\n";
    out.close();
    std::rename(tmp.c_str(), info.c_str());
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(lifetime);
  // Detached, standard input is /dev/null: only signals and the lifetime end it.
  while (!gStop && std::chrono::steady_clock::now() < end) {
    if (!detach && StdinClosed()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  {
    std::lock_guard lock(gStopMutex);
    gStop = true;
  }
  gStopped.notify_all();
  server.Stop();
  return 0;
}

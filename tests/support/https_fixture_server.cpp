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
#include <atomic>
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

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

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
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      close(devnull);
    }
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);

  testsupport::HttpsTestServer server;
  server.Get("/(.*)", [root](const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.matches[1];
    // Only plain relative names below the root: no "..", no absolute paths.
    if (rel.find("..") != std::string::npos || rel.empty() || rel[0] == '/') {
      res.status = 404;
      return;
    }
    std::ifstream file(root + "/" + rel, std::ios::binary);
    if (!file) {
      res.status = 404;
      return;
    }
    std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string type = "application/octet-stream";
    if (rel.ends_with(".json")) type = "application/json";
    else if (rel.ends_with(".png")) type = "image/png";
    else if (rel.ends_with(".jpg") || rel.ends_with(".jpeg")) type = "image/jpeg";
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
  server.Stop();
  return 0;
}

/*
 * Writes a text report from inside a fatal-signal handler and reads such reports back on a later
 * start. Install prepares what the handler needs in static storage, because allocating memory
 * inside a signal handler could deadlock or crash again. Reports are appended between two marker
 * lines, and PendingReports splits the file at those markers, so writer and reader must agree on
 * them. Clearing removes the whole file, so it belongs after the reports have been read.
 */
#include "sdk/analytics/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace sdk {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr const char* kBegin = "=== crash report ===";
constexpr const char* kEnd = "=== end of crash report ===";

char gPath[4096];
bool gInstalled = false;
// Entry i holds the earlier action for kSignals[i]; Install and Uninstall rely on the same order.
struct sigaction gPrevious[sizeof(kSignals) / sizeof(kSignals[0])];
alignas(16) char gAltStack[64 * 1024];

// Continues after a partial write and gives up on an error, so the handler cannot loop here
// forever.
void WriteAll(int fd, const char* text, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}
void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }
void WriteNumber(int fd, long value) {
  char buf[24];
  int i = sizeof(buf);
  bool negative = value < 0;
  // Negating in unsigned arithmetic also works for the smallest long, whose positive value does
  // not fit a long. Digits fill the buffer from its end: -42 leaves i at 21 and writes three
  // bytes.
  unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && i > 1);
  if (negative) buf[--i] = '-';
  WriteAll(fd, buf + i, sizeof(buf) - static_cast<std::size_t>(i));
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
  }
  return "signal";
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  int fd = ::open(gPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    WriteText(fd, kBegin);
    WriteText(fd, "\nsignal: ");
    WriteNumber(fd, sig);
    WriteText(fd, " (");
    WriteText(fd, SignalName(sig));
    WriteText(fd, ")\naddress: ");
    WriteNumber(fd, static_cast<long>(reinterpret_cast<std::intptr_t>(info ? info->si_addr : nullptr)));
    WriteText(fd, "\npid: ");
    WriteNumber(fd, static_cast<long>(::getpid()));
    WriteText(fd, "\nbacktrace:\n");
    void* frames[64];
    int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, fd);
    WriteText(fd, kEnd);
    WriteText(fd, "\n");
    ::fsync(fd);
    ::close(fd);
  }
  // Die of the same signal with the default action, so the parent sees the real cause.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // The signal is blocked while its own handler runs, so it stays pending here and ends the
  // process once the handler returns.
  raise(sig);
}

}  // namespace

std::filesystem::path CrashReporter::ReportFile(const std::filesystem::path& dataDir) {
  return dataDir / "crash-report.log";
}

void CrashReporter::Install(const std::filesystem::path& dataDir) {
  std::string path = ReportFile(dataDir).string();
  if (path.size() >= sizeof(gPath)) return;
  std::memcpy(gPath, path.c_str(), path.size() + 1);
  // A second pass would save OnFatalSignal itself in gPrevious, and Uninstall could no longer
  // restore the original handlers. The path above has already been changed by now.
  if (gInstalled) return;
  // backtrace loads its unwinder on first use, which is not safe inside a handler.
  void* warm[2];
  backtrace(warm, 2);
  stack_t alt{};
  alt.ss_sp = gAltStack;
  alt.ss_size = sizeof(gAltStack);
  sigaltstack(&alt, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &gPrevious[i]);
  gInstalled = true;
}

void CrashReporter::Uninstall() {
  if (!gInstalled) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
  gInstalled = false;
}

std::vector<std::string> CrashReporter::PendingReports(const std::filesystem::path& dataDir) {
  std::vector<std::string> reports;
  std::ifstream in(ReportFile(dataDir));
  if (!in) return reports;
  std::string line, current;
  bool inside = false;
  // Lines outside a begin marker are ignored. Begin, text, begin, text, end gives two reports, the
  // first without an end line.
  while (std::getline(in, line)) {
    if (line == kBegin) {
      // A report cut short by a second crash still counts; what it has is kept.
      if (inside && !current.empty()) reports.push_back(current);
      current = line + "\n";
      inside = true;
    } else if (line == kEnd && inside) {
      current += line;
      reports.push_back(current);
      current.clear();
      inside = false;
    } else if (inside) {
      current += line + "\n";
    }
  }
  if (inside && !current.empty()) reports.push_back(current);
  return reports;
}

void CrashReporter::ClearPendingReports(const std::filesystem::path& dataDir) {
  // The error_code overload does not throw, and a missing file is not an error.
  std::error_code ec;
  std::filesystem::remove(ReportFile(dataDir), ec);
}

}  // namespace sdk

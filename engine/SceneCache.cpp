#include "engine/SceneCache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "engine/ByteStream.h"
#include "engine/Log.h"
#include "engine/persist/AtomicFile.h"

namespace engine::SceneCache {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Entry layout: magic, format version, the source's size and hash, the payload's size and hash,
// then the payload (one tagged value, recursively). Numbers are little-endian.
constexpr char kMagic[4] = {'T', 'G', 'S', 'C'};
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderBytes = 4 + 4 + 8 + 8 + 8 + 8;
constexpr int kMaxDepth = 256;

enum Tag : std::uint8_t { kNull, kFalse, kTrue, kInt, kUnsigned, kFloat, kString, kArray, kObject };

// The key of a source text and the check of a payload: every launch hashes each content file it
// builds from, so this reads eight bytes a step in four independent lanes (about a third of the
// instructions of a byte-serial hash) and mixes the lanes and the length at the end.
std::uint64_t Hash(std::string_view bytes) {
  constexpr std::uint64_t k1 = 0x9E3779B185EBCA87ull, k2 = 0xC2B2AE3D27D4EB4Full, k3 = 0x165667B19E3779F9ull;
  auto word = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + at, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  };
  auto round = [&](std::uint64_t acc, std::uint64_t w) { return std::rotl(acc + w * k2, 31) * k1; };
  std::uint64_t lane[4] = {k1 + k2, k2, 0, 0 - k1};
  const std::size_t n = bytes.size();
  std::size_t at = 0;
  for (; at + 32 <= n; at += 32)
    for (int l = 0; l < 4; ++l) lane[l] = round(lane[l], word(at + 8 * static_cast<std::size_t>(l)));
  std::uint64_t h = std::rotl(lane[0], 1) + std::rotl(lane[1], 7) + std::rotl(lane[2], 12) + std::rotl(lane[3], 18);
  for (std::uint64_t l : lane) h = (h ^ round(0, l)) * k1 + k3;
  h += n;
  for (; at + 8 <= n; at += 8) h = std::rotl(h ^ round(0, word(at)), 27) * k1 + k3;
  for (; at < n; ++at) h = std::rotl(h ^ (static_cast<std::uint8_t>(bytes[at]) * k3), 11) * k1;
  h ^= h >> 33;
  h *= k2;
  h ^= h >> 29;
  h *= k3;
  return h ^ (h >> 32);
}

struct State {
  bool set = false;
  fs::path dir;
};
State& TheState() {
  static State state;
  return state;
}

fs::path DefaultDirectory() {
  if (const char* own = std::getenv("TRUCKGAME_CACHE_DIR")) return own;  // empty: no cache
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return fs::path(xdg) / "truckgame" / "scenes";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache" / "truckgame" / "scenes";
  return {};
}

class Writer : public ByteWriter {
 public:
  bool Value(const json& j) {
    switch (j.type()) {
      case json::value_t::null: U8(kNull); return true;
      case json::value_t::boolean: U8(j.get<bool>() ? kTrue : kFalse); return true;
      case json::value_t::number_integer:
        U8(kInt);
        U64(static_cast<std::uint64_t>(j.get<std::int64_t>()));
        return true;
      case json::value_t::number_unsigned:
        U8(kUnsigned);
        U64(j.get<std::uint64_t>());
        return true;
      case json::value_t::number_float: {
        U8(kFloat);
        const double d = j.get<double>();
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        U64(bits);
        return true;
      }
      case json::value_t::string:
        U8(kString);
        Bytes(j.get_ref<const std::string&>());
        return true;
      case json::value_t::array:
        U8(kArray);
        U32(static_cast<std::uint32_t>(j.size()));
        for (const json& e : j)
          if (!Value(e)) return false;
        return true;
      case json::value_t::object:
        U8(kObject);
        U32(static_cast<std::uint32_t>(j.size()));
        for (const auto& [key, value] : j.get_ref<const json::object_t&>()) {
          Bytes(key);
          if (!Value(value)) return false;
        }
        return true;
      default: return false;  // binary values and the like never come from a JSON text
    }
  }
};

class Reader : public ByteReader {
 public:
  using ByteReader::ByteReader;

  void Value(json& out, int depth) {
    if (depth > kMaxDepth) {
      Fail();
      return;
    }
    switch (U8()) {
      case kNull: out = nullptr; return;
      case kFalse: out = false; return;
      case kTrue: out = true; return;
      case kInt: out = static_cast<std::int64_t>(U64()); return;
      case kUnsigned: out = U64(); return;
      case kFloat: {
        const std::uint64_t bits = U64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        out = d;
        return;
      }
      case kString: out = std::string(Bytes()); return;
      case kArray: {
        const std::uint32_t n = U32();
        if (!ok() || n > remaining()) return void(Fail());  // every value takes a byte
        out = json::array();
        auto& items = out.get_ref<json::array_t&>();
        items.resize(n);
        for (json& item : items) {
          Value(item, depth + 1);
          if (!ok()) return;
        }
        return;
      }
      case kObject: {
        const std::uint32_t n = U32();
        if (!ok() || n > remaining() / 5) return void(Fail());  // a key and a value: 5 bytes
        out = json::object();
        auto& members = out.get_ref<json::object_t&>();
        for (std::uint32_t i = 0; i < n && ok(); ++i) {
          std::string_view key = Bytes();
          if (!ok()) return;
          // Written in the map's own order, so each key goes at the end.
          auto it = members.emplace_hint(members.end(), std::string(key), json());
          Value(it->second, depth + 1);
        }
        return;
      }
      default: Fail(); return;
    }
  }

};

// "<hash of the absolute source path>-<file name><extension>" in `dir`.
fs::path EntryPathWith(const fs::path& dir, const fs::path& source, std::string_view extension) {
  std::error_code ec;
  fs::path absolute = source.is_absolute() ? fs::path() : fs::absolute(source, ec);
  const std::string& full = source.is_absolute() || ec ? source.native() : absolute.native();
  return dir / fmt::format("{:016x}-{}{}", Hash(full), source.filename().native(), extension);
}

fs::path EntryPath(const fs::path& dir, const fs::path& source) { return EntryPathWith(dir, source, ".bin"); }

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return std::nullopt;
  return bytes;
}

/// The cached document for a source of this size and hash, if the entry holds one whole. An
/// entry of another source text or format version is simply outdated; one that cannot be read
/// whole is damaged, which is logged (the caller parses the source and writes the entry again).
std::optional<json> Lookup(const fs::path& entry, std::uint64_t sourceSize, std::uint64_t sourceHash) {
  std::optional<std::string> bytes = ReadFile(entry);
  if (!bytes) return std::nullopt;
  auto damaged = [&] {
    Debug::LogWarning(fmt::format("Scene cache entry \"{}\" is damaged; its source is parsed again", entry.string()));
    return std::nullopt;
  };
  if (bytes->size() < kHeaderBytes || std::memcmp(bytes->data(), kMagic, 4) != 0) return damaged();
  Reader header(std::string_view(*bytes).substr(4, kHeaderBytes - 4));
  if (header.U32() != kVersion || header.U64() != sourceSize || header.U64() != sourceHash) return std::nullopt;
  const std::uint64_t payloadSize = header.U64();
  const std::uint64_t payloadHash = header.U64();
  std::string_view payload = std::string_view(*bytes).substr(kHeaderBytes);
  if (payload.size() != payloadSize || Hash(payload) != payloadHash) return damaged();
  std::optional<json> document = Decode(payload);
  if (!document) return damaged();
  return document;
}

/// Writes the entry beside its final name and renames it over, so a reader sees the old entry
/// or the new one. Failures are left alone: the source is simply read the slow way next time.
void WriteAtomically(const fs::path& dir, const fs::path& entry, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path temp = entry.string() + fmt::format(".{}.{}.tmp", ::getpid(), counter++);
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    if (!file) return;
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
      file.close();
      fs::remove(temp, ec);
      return;
    }
  }
  fs::rename(temp, entry, ec);
  if (ec) fs::remove(temp, ec);
}

void Store(const fs::path& dir, const fs::path& entry, std::uint64_t sourceSize, std::uint64_t sourceHash,
           const json& document) {
  Writer payload;
  if (!payload.Value(document)) return;
  Writer out;
  out.out.append(kMagic, 4);
  out.U32(kVersion);
  out.U64(sourceSize);
  out.U64(sourceHash);
  out.U64(payload.out.size());
  out.U64(Hash(payload.out));
  out.out += payload.out;
  WriteAtomically(dir, entry, out.out);
}

// Entries of built objects: magic, format version, the payload's size and hash, the payload.
// What the payload was built from is the payload's own business (its first bytes).
constexpr char kBuiltMagic[4] = {'T', 'G', 'S', 'B'};
constexpr std::uint32_t kBuiltVersion = 3;  // 2: each source with its stamp; 3: a table of component types
constexpr std::size_t kBuiltHeaderBytes = 4 + 4 + 8 + 8;

// "<hash of the absolute source path>-<file name>.p<hash of the program>.built": each program
// keeps its own entry of a source.
constexpr std::string_view kBuiltExtension = ".built";
constexpr std::size_t kProgramTagChars = 16;

std::string ProgramTag(std::string_view program) {
  // A process names one program (its own) at every read and store: its tag is kept.
  thread_local std::string lastProgram, lastTag;
  if (lastTag.empty() || program != lastProgram) {
    lastProgram = program;
    lastTag = fmt::format("{:016x}", Hash(program));
  }
  return lastTag;
}

fs::path BuiltEntryPath(const fs::path& dir, const fs::path& source, std::string_view program) {
  return EntryPathWith(dir, source, fmt::format(".p{}{}", ProgramTag(program), kBuiltExtension));
}

/// The program tag in a kept build's file name; empty for a name without one (an entry of the
/// format before each program kept its own).
std::string_view ProgramTagOf(std::string_view name) {
  if (!name.ends_with(kBuiltExtension) || name.size() < kBuiltExtension.size() + kProgramTagChars + 2) return {};
  std::string_view tag = name.substr(name.size() - kBuiltExtension.size() - kProgramTagChars - 2, kProgramTagChars + 2);
  if (!tag.starts_with(".p")) return {};
  tag.remove_prefix(2);
  for (char c : tag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  return tag;
}

// Besides the storing program's own, the entries of this many programs are kept: those that
// stored one most recently. A developer's machine runs the game, a profiler over it, the
// benchmarks and a dozen test programs on the same content (a program's entries of the game's
// content take about 150 KB).
constexpr std::size_t kOtherProgramsKept = 16;

/// True for a name this cache gives its entries: 16 hex digits of the source's path, "-", the
/// source's file name. The folder may be one the player named; anything else in it is left be.
bool IsEntryName(std::string_view name) {
  constexpr std::size_t kPathHashChars = 16;  // "{:016x}" in EntryPathWith
  if (name.size() < kPathHashChars + 2 || name[kPathHashChars] != '-') return false;
  for (char c : name.substr(0, kPathHashChars))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

/// Removes the kept builds of all but the most recent other programs, and those of the old
/// untagged names. Only ever loses work: an entry removed is built again by its program.
void PruneOtherPrograms(const fs::path& dir, std::string_view ownTag) {
  struct Program {
    fs::file_time_type newest = fs::file_time_type::min();
    std::vector<fs::path> entries;
  };
  std::map<std::string, Program, std::less<>> programs;
  std::vector<fs::path> untagged;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (!name.ends_with(kBuiltExtension) || !IsEntryName(name)) continue;
    const std::string_view tag = ProgramTagOf(name);
    if (tag.empty()) {
      untagged.push_back(path);
      continue;
    }
    if (tag == ownTag) continue;
    Program& program = programs.try_emplace(std::string(tag)).first->second;
    std::error_code tec;
    const fs::file_time_type written = fs::last_write_time(path, tec);
    if (!tec && written > program.newest) program.newest = written;
    program.entries.push_back(path);
  }
  std::vector<Program*> byAge;
  for (auto& [tag, program] : programs) byAge.push_back(&program);
  std::sort(byAge.begin(), byAge.end(), [](const Program* a, const Program* b) { return a->newest > b->newest; });
  for (std::size_t i = kOtherProgramsKept; i < byAge.size(); ++i)
    untagged.insert(untagged.end(), byAge[i]->entries.begin(), byAge[i]->entries.end());
  for (const fs::path& path : untagged) fs::remove(path, ec);
}

/// Prunes `dir` once per process and program, when the program first stores an entry there.
void PruneOnce(const fs::path& dir, std::string_view program) {
  static std::mutex mutex;
  static std::set<std::pair<fs::path, std::string>, std::less<>> pruned;
  std::string tag = ProgramTag(program);
  std::lock_guard lock(mutex);
  if (pruned.emplace(dir, tag).second) PruneOtherPrograms(dir, tag);
}

}  // namespace

void SetDirectory(fs::path dir) {
  State& s = TheState();
  s.dir = std::move(dir);
  s.set = true;
}

const fs::path& Directory() {
  State& s = TheState();
  if (!s.set) {
    s.dir = DefaultDirectory();
    s.set = true;
  }
  return s.dir;
}

json Parse(const fs::path& source, std::string_view text) {
  const fs::path& dir = Directory();
  if (dir.empty()) return json::parse(text, nullptr, false, true);
  const std::uint64_t size = text.size();
  const std::uint64_t hash = Hash(text);
  const fs::path entry = EntryPath(dir, source);
  if (std::optional<json> cached = Lookup(entry, size, hash)) return std::move(*cached);
  json document = json::parse(text, nullptr, false, true);
  if (!document.is_discarded()) Store(dir, entry, size, hash, document);
  return document;
}

std::uint64_t HashBytes(std::string_view bytes) { return Hash(bytes); }

std::optional<FileStamp> StampOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modifiedNs = ns(st.st_mtim);
  stamp.changedNs = ns(st.st_ctim);
  stamp.takenNs = ns(now);
  return stamp;
}

bool StampVouches(const FileStamp& recorded, const FileStamp& now) {
  // A change within the file system's time resolution of the stamp could leave its times as
  // they were: only a file that had been still for longer than that is vouched for.
  constexpr std::int64_t kMarginNs = 3'000'000'000;
  return recorded.takenNs > 0 && recorded.device == now.device && recorded.inode == now.inode &&
         recorded.size == now.size && recorded.modifiedNs == now.modifiedNs && recorded.changedNs == now.changedNs &&
         recorded.modifiedNs < recorded.takenNs - kMarginNs && recorded.changedNs < recorded.takenNs - kMarginNs;
}

namespace {
// Files up to this size are read into memory rather than mapped: copying a few pages costs less
// than mapping them (and, when they go, unmapping them, which also flushes every other thread's
// view of them).
constexpr std::size_t kReadUpTo = 16 * 1024;

/// The whole of an open file of `size` bytes by read; nullopt when a read fails or the file
/// turns out to have grown (the caller reads it the general way).
std::optional<std::string> ReadSmall(int fd, std::size_t size) {
  std::string bytes;
  if (!persist::ReadToEnd(fd, size, bytes) || bytes.size() > size) return std::nullopt;
  return bytes;
}
}  // namespace

std::optional<FileBytes> FileBytes::Open(const fs::path& path) {
  FileBytes bytes;
  auto own = [&bytes](std::string read) {
    auto owned = std::make_shared<const std::string>(std::move(read));
    bytes.view_ = *owned;
    bytes.owner_ = std::move(owned);
    return bytes;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  const auto size = regular ? static_cast<std::size_t>(st.st_size) : 0;
  if (regular && size <= kReadUpTo) {
    if (std::optional<std::string> read = ReadSmall(fd, size)) {
      ::close(fd);
      return own(std::move(*read));
    }
  } else if (regular) {
    // Populated at once: the whole file is read anyway, and one call maps every page.
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at != MAP_FAILED) {
      bytes.owner_ = std::shared_ptr<const void>(at, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
      bytes.view_ = std::string_view(static_cast<const char*>(at), size);
      ::close(fd);
      return bytes;
    }
  }
  ::close(fd);
  std::optional<std::string> read = ReadFile(path);
  if (!read) return std::nullopt;
  return own(std::move(*read));
}

std::string_view BuiltPayload(std::string_view entry) { return entry.substr(std::min(entry.size(), kBuiltHeaderBytes)); }

std::optional<FileBytes> ReadBuilt(const fs::path& source, std::string_view program) {
  const fs::path& dir = Directory();
  if (dir.empty()) return std::nullopt;
  const fs::path entry = BuiltEntryPath(dir, source, program);
  std::optional<FileBytes> file = FileBytes::Open(entry);
  if (!file) return std::nullopt;
  const std::string_view bytes = file->view();
  ByteReader header(bytes);
  const std::string_view magic = header.Take(4);
  const std::uint32_t version = header.U32();
  const std::uint64_t payloadSize = header.U64();
  const std::uint64_t payloadHash = header.U64();
  if (header.ok() && magic == std::string_view(kBuiltMagic, 4) && version != kBuiltVersion) return std::nullopt;
  if (!header.ok() || magic != std::string_view(kBuiltMagic, 4) || payloadSize != bytes.size() - kBuiltHeaderBytes ||
      Hash(bytes.substr(kBuiltHeaderBytes)) != payloadHash) {
    Debug::LogWarning(fmt::format("Scene cache entry \"{}\" is damaged; its source is built again", entry.string()));
    return std::nullopt;
  }
  return file;
}

void StoreBuilt(const fs::path& source, std::string_view program, std::string_view payload) {
  const fs::path& dir = Directory();
  if (dir.empty()) return;
  ByteWriter out;
  out.out.reserve(kBuiltHeaderBytes + payload.size());
  out.out.append(kBuiltMagic, 4);
  out.U32(kBuiltVersion);
  out.U64(payload.size());
  out.U64(Hash(payload));
  out.out.append(payload);
  WriteAtomically(dir, BuiltEntryPath(dir, source, program), out.out);
  PruneOnce(dir, program);
}

void ReportDamagedBuilt(const fs::path& source, std::string_view program) {
  const fs::path& dir = Directory();
  if (dir.empty()) return;
  const fs::path entry = BuiltEntryPath(dir, source, program);
  Debug::LogWarning(fmt::format("Scene cache entry \"{}\" is damaged; its source is built again", entry.string()));
  std::error_code ec;
  fs::remove(entry, ec);
}

std::string Encode(const json& document) {
  Writer w;
  if (!w.Value(document)) return {};
  return std::move(w.out);
}

std::optional<json> Decode(std::string_view bytes) {
  Reader r(bytes);
  json out;
  r.Value(out, 0);
  if (!r.ok() || !r.atEnd()) return std::nullopt;
  return out;
}

}  // namespace engine::SceneCache

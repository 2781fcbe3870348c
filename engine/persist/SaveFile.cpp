/*
 * Writes typed values, named or unnamed, to save files and reads them back. A read goes from
 * Resolve through Load and Decode to a list of entries plus a NameIndex over it; the reader keeps
 * both and reports a load failure only when a value is asked for. A writer gathers entries in
 * memory, and nothing reaches disk until Commit, which merges them with the file's current
 * entries, or CommitReplace, which does not read the old file. Both take one process-wide mutex
 * and end in Store, which encodes the list and hands it to ReplaceFile.
 */
#include "engine/persist/SaveFile.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

#include "engine/Application.h"
#include "engine/persist/AtomicFile.h"
#include "engine/persist/Codec.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using persist::SaveEntry;

constexpr persist::ContainerFormat kFormat{{'T', 'D', 'S', 'F'}, 1, "save file"};
constexpr std::string_view kResourcesSuffix = "?savelocation=resources";

std::atomic<bool> syncWrites{true};

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }
std::string Ordinal(std::size_t k) { return "#" + std::to_string(k); }

std::string Compose(const std::string& file, const std::string& value, const std::string& reason) {
  return value.empty() ? file + ": " + reason : file + ": " + value + ": " + reason;
}

/// Why a relative save name is unusable, or nullopt.
std::optional<std::string> BadName(std::string_view name) {
  if (name.empty()) return "invalid name (empty)";
  if (name == "." || name == "..") return "invalid name (leaves the save directory)";
  if (name.find_first_of("/\\") != std::string_view::npos) return "invalid name (contains a path separator)";
  if (name.find('\0') != std::string_view::npos) return "invalid name (contains a NUL byte)";
  if (name.find('?') != std::string_view::npos) return "invalid name (unknown save location)";
  if (!persist::IsValidUtf8(name)) return "invalid name (not UTF-8)";
  return std::nullopt;
}

const SaveEntry* FindName(const std::vector<SaveEntry>& entries, const persist::NameIndex& index,
                          std::string_view name) {
  std::size_t at = index.Find(entries, name);
  return at == persist::NameIndex::npos ? nullptr : &entries[at];
}

// Each entry is its type tag, a flag byte, the name if the flag is 1, then the value. Decode reads
// in this same order, so the two must change together.
std::string Encode(const std::vector<SaveEntry>& entries) {
  persist::Encoder out(kFormat, entries.size());
  for (const SaveEntry& e : entries) {
    out.U8(persist::TagOf(e.value));
    out.U8(e.name ? 1 : 0);
    if (e.name) out.Str(*e.name);
    out.Value(e.value);
  }
  return std::move(out).Seal();
}

/// A file's entries and where its named ones are: decoding indexes the names anyway, to refuse
/// a name that appears twice, and readers and commits look names up in that same index.
struct Decoded {
  std::vector<SaveEntry> entries;
  persist::NameIndex names;
};

Decoded Decode(std::string_view bytes) {
  persist::Decoder in(bytes, kFormat);
  Decoded out;
  std::vector<SaveEntry>& entries = out.entries;
  persist::NameIndex& names = out.names;
  // Every entry takes at least two bytes: a damaged count must not make us allocate wildly.
  const std::size_t expected = std::min<std::size_t>(in.count(), in.remaining() / 2);
  entries.reserve(expected);
  names.Reserve(entries, expected);
  for (uint32_t i = 0; i < in.count(); ++i) {
    uint8_t tag = in.U8();
    SaveEntry e;
    const bool named = in.Bool();
    if (named) e.name = in.Str();
    // The entry goes in before its value is read because Add looks the name up through entries; a
    // repeated name is thus refused before its value is decoded.
    entries.push_back(std::move(e));
    if (named && !names.Add(entries, entries.size() - 1))
      throw persist::FormatError("file is damaged (the name " + Quoted(*entries.back().name) + " appears twice)");
    entries.back().value = in.Value(tag);
  }
  in.ExpectEnd();
  return out;
}

/// The file's entries, nullopt when it does not exist; any other failure throws the reason.
std::optional<Decoded> Load(const fs::path& path) {
  std::optional<std::string> bytes;
  try {
    bytes = persist::ReadWholeFile(path);
  } catch (const std::system_error& e) {
    throw std::runtime_error("cannot read the file (" + e.code().message() + ")");
  }
  if (!bytes) return std::nullopt;
  // Outside the try, so a decoding error keeps its own text instead of being reported as a read
  // failure.
  return Decode(*bytes);
}

const char* InvalidUtf8In(const SaveValue& value) {
  const auto* s = std::get_if<std::string>(&value);
  return s && !persist::IsValidUtf8(*s) ? "invalid UTF-8 in the string" : nullptr;
}

template <class T>
const char* TypeName() {
  return SaveValueTypeName(SaveValue(std::in_place_type<T>));
}

// Types are not converted: asking for a float where an int is stored throws "expected float, found
// int".
template <class T>
T As(const SaveValue& value, const std::string& file, const std::string& label) {
  if (const T* v = std::get_if<T>(&value)) return *v;
  throw SaveFileError(file, label,
                      std::string("expected ") + TypeName<T>() + ", found " + SaveValueTypeName(value));
}

std::mutex& CommitMutex() {
  static std::mutex m;  // a commit's read-merge-write must not interleave with another's
  return m;
}

// BadName runs on the bare entry, so separators and '?' are refused before the extension is added:
// "door" gives "door.bytes".
std::string EntryFile(std::string_view entry) {
  if (auto bad = BadName(entry)) throw SaveFileError(std::string(entry), "", *bad);
  return std::string(entry) + ".bytes";
}

}  // namespace

namespace persist {

namespace {
std::size_t HashName(std::string_view name) { return std::hash<std::string_view>{}(name); }
}  // namespace

// Linear probing from the hash. The slot count is a power of two, so the mask replaces a modulo,
// and Add keeps at least half the slots empty, so the search for an absent name meets a 0 and the
// loop ends.
std::size_t NameIndex::Find(const std::vector<SaveEntry>& entries, std::string_view name) const {
  if (slots_.empty()) return npos;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = HashName(name) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots_[i];
    if (!slot) return npos;
    if (*entries[slot - 1].name == name) return slot - 1;
  }
}

bool NameIndex::Add(const std::vector<SaveEntry>& entries, std::size_t position) {
  // Grows before the table would be more than half full: with 16 slots the eighth name fits (16 >
  // 16 is false) and the ninth (18 > 16) doubles it to 32. This must precede the probe, because a
  // rebuild moves the slots.
  if ((size_ + 1) * 2 > slots_.size()) Rebuild(entries, std::max<std::size_t>(16, slots_.size() * 2));
  const std::string& name = *entries[position].name;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = HashName(name) & mask;; i = (i + 1) & mask) {
    std::uint32_t& slot = slots_[i];
    if (!slot) {
      slot = static_cast<std::uint32_t>(position + 1);
      ++size_;
      return true;
    }
    if (*entries[slot - 1].name == name) return false;
  }
}

void NameIndex::Reserve(const std::vector<SaveEntry>& entries, std::size_t count) {
  // Finds the smallest power of two, from 16 up, that holds count names at half load: 8 gives 16,
  // 9 gives 32.
  std::size_t capacity = 16;
  while (capacity < count * 2) capacity *= 2;
  if (capacity > slots_.size()) Rebuild(entries, capacity);
}

// Only positions are rehashed, so entries must still hold the same names at the same places. The
// old names are already distinct, so the first free slot will do without a comparison, and size_
// stays as it is.
void NameIndex::Rebuild(const std::vector<SaveEntry>& entries, std::size_t capacity) {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::uint32_t slot : old) {
    if (!slot) continue;
    std::size_t i = HashName(*entries[slot - 1].name) & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace persist

const char* SaveValueTypeName(const SaveValue& value) {
  // Indexed by the variant's alternative, so the order must follow SaveValue's. The assertion
  // below checks only how many names there are, not their order.
  static constexpr const char* kNames[] = {"int",        "bool",        "float",    "string",
                                           "bool array", "float array", "transform"};
  static_assert(std::size(kNames) == std::variant_size_v<SaveValue>);
  return kNames[value.index()];
}

// Compose runs while the three strings are intact, because the base is initialised before the
// members that move from them.
SaveFileError::SaveFileError(std::string file, std::string value, std::string reason)
    : std::runtime_error(Compose(file, value, reason)),
      file_(std::move(file)),
      value_(std::move(value)),
      reason_(std::move(reason)) {}

// ---- Reading ----

SaveFileReader SaveFileReader::Open(std::string_view name) {
  SaveFileReader r;
  r.display_ = name;
  try {
    if (std::optional<Decoded> loaded = Load(SaveFile::Resolve(name))) {
      r.entries_ = std::move(loaded->entries);
      r.names_ = std::move(loaded->names);
    } else {
      r.loadError_ = "file not found";
    }
  } catch (const SaveFileError& e) {
    // Only the bare reason is kept, because Find and ReadUnnamed wrap it in a new error that adds
    // the file name again. This handler must precede the general one, which would also match.
    r.loadError_ = e.reason();
  } catch (const std::exception& e) {
    r.loadError_ = e.what();
  }
  if (!r.loadError_.empty()) {
    r.entries_.clear();
    r.names_ = {};
  }
  // With entries named, unnamed, named, unnamed this gives {1, 3}, so ReadUnnamed(2) returns
  // entries_[3].
  for (std::size_t i = 0; i < r.entries_.size(); ++i)
    if (!r.entries_[i].name) r.unnamed_.push_back(i);
  return r;
}

bool SaveFileReader::Has(std::string_view name) const { return FindName(entries_, names_, name) != nullptr; }

// The load error is tested first, so a missing or damaged file is reported as such and not as an
// absent value. The reference points into entries_ and must not outlive the reader.
const SaveValue& SaveFileReader::Find(std::string_view name) const {
  if (!loadError_.empty()) throw SaveFileError(display_, Quoted(name), loadError_);
  if (const Entry* e = FindName(entries_, names_, name)) return e->value;
  throw SaveFileError(display_, Quoted(name), "no such value");
}

SaveValue SaveFileReader::Read(std::string_view name) const { return Find(name); }

template <class T>
T SaveFileReader::Named(std::string_view name) const {
  return As<T>(Find(name), display_, Quoted(name));
}

SaveValue SaveFileReader::ReadUnnamed(std::size_t k) const {
  if (!loadError_.empty()) throw SaveFileError(display_, Ordinal(k), loadError_);
  // k counts from 1, so 0 is refused before k - 1 could wrap round.
  if (k == 0 || k > unnamed_.size())
    throw SaveFileError(display_, Ordinal(k),
                        "no such value (the file holds " + std::to_string(unnamed_.size()) + " unnamed)");
  return entries_[unnamed_[k - 1]].value;
}

template <class T>
T SaveFileReader::Next() {
  // The cursor stays put on a failure, so a caller may retry the value as another type.
  T value = As<T>(ReadUnnamed(cursor_ + 1), display_, Ordinal(cursor_ + 1));
  ++cursor_;
  return value;
}

int SaveFileReader::ReadInt(std::string_view name) const { return Named<int32_t>(name); }
bool SaveFileReader::ReadBool(std::string_view name) const { return Named<bool>(name); }
float SaveFileReader::ReadFloat(std::string_view name) const { return Named<float>(name); }
std::string SaveFileReader::ReadString(std::string_view name) const { return Named<std::string>(name); }
std::vector<bool> SaveFileReader::ReadBoolArray(std::string_view name) const {
  return Named<std::vector<bool>>(name);
}
std::vector<float> SaveFileReader::ReadFloatArray(std::string_view name) const {
  return Named<std::vector<float>>(name);
}
TransformData SaveFileReader::ReadTransform(std::string_view name) const {
  return Named<TransformData>(name);
}

int SaveFileReader::ReadNextInt() { return Next<int32_t>(); }
bool SaveFileReader::ReadNextBool() { return Next<bool>(); }
float SaveFileReader::ReadNextFloat() { return Next<float>(); }
std::string SaveFileReader::ReadNextString() { return Next<std::string>(); }
std::vector<bool> SaveFileReader::ReadNextBoolArray() { return Next<std::vector<bool>>(); }
std::vector<float> SaveFileReader::ReadNextFloatArray() { return Next<std::vector<float>>(); }
TransformData SaveFileReader::ReadNextTransform() { return Next<TransformData>(); }

// ---- Writing ----

SaveFileWriter SaveFileWriter::Open(std::string_view name) {
  SaveFileWriter w;
  w.display_ = name;
  // Resolving comes first, so a bad name is reported with its own reason even when it carries the
  // resources suffix.
  w.path_ = SaveFile::Resolve(name);
  if (SaveFile::IsReadOnly(name)) throw SaveFileError(w.display_, "", "read-only resource");
  return w;
}

void SaveFileWriter::Write(std::string_view name, SaveValue value) {
  if (!persist::IsValidUtf8(name)) throw SaveFileError(display_, Quoted(name), "invalid UTF-8 in the name");
  if (const char* bad = InvalidUtf8In(value)) throw SaveFileError(display_, Quoted(name), bad);
  if (std::size_t same = names_.Find(entries_, name); same != persist::NameIndex::npos) {
    // Overwriting in place keeps the entry's position, so the index stays valid.
    entries_[same].value = std::move(value);
  } else {
    entries_.push_back({std::string(name), std::move(value)});
    names_.Add(entries_, entries_.size() - 1);
  }
}

void SaveFileWriter::WriteUnnamed(SaveValue value) {
  if (const char* bad = InvalidUtf8In(value)) {
    // The refused value is numbered as if it had been added: after two unnamed writes it is #3.
    auto k = std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.name; });
    throw SaveFileError(display_, Ordinal(static_cast<std::size_t>(k) + 1), bad);
  }
  entries_.push_back({std::nullopt, std::move(value)});
  hasUnnamed_ = true;
}

void SaveFileWriter::Commit() {
  std::lock_guard lock(CommitMutex());
  std::optional<Decoded> loaded;
  try {
    loaded = Load(path_);
  } catch (const std::exception& e) {
    throw SaveFileError(display_, "", e.what());
  }
  if (!loaded) return Store(entries_);

  // The merge keeps the file's order. A file of A, #1, B and a writer holding B, C give A, #1, the
  // new B, C. Had the writer also written an unnamed value, the old #1 would be dropped and the
  // new one appended.
  const bool replacesUnnamed = hasUnnamed_;
  const std::vector<Entry>* existing = &loaded->entries;
  const persist::NameIndex& existingNames = loaded->names;
  std::vector<Entry> merged;
  merged.reserve(existing->size() + entries_.size());
  for (const Entry& old : *existing) {
    if (!old.name) {
      if (!replacesUnnamed) merged.push_back(old);
    } else if (const Entry* mine = FindName(entries_, names_, *old.name)) {
      merged.push_back(*mine);  // replaced in place
    } else {
      merged.push_back(old);
    }
  }
  // Adds what the loop above did not place: names new to the file and the writer's unnamed values,
  // in the order written.
  for (const Entry& e : entries_)
    if (!e.name || !FindName(*existing, existingNames, *e.name)) merged.push_back(e);
  Store(merged);
}

// The old file is not loaded, so one that Commit would refuse as damaged can be replaced. The lock
// is still needed: a write landing between another commit's load and store would be lost.
void SaveFileWriter::CommitReplace() {
  std::lock_guard lock(CommitMutex());
  Store(entries_);
}

// Call this before the commit, since Store reads previous_. A bad name throws here, not at commit
// time.
void SaveFileWriter::KeepPreviousAs(std::string_view name) { previous_ = SaveFile::Resolve(name); }

void SaveFileWriter::Store(const std::vector<Entry>& entries) const {
  try {
    persist::ReplaceFile(path_, Encode(entries), previous_ ? &*previous_ : nullptr);
  } catch (const std::exception& e) {
    throw SaveFileError(display_, "", std::string("cannot write the file (") + e.what() + ")");
  }
}

// ---- Names, entries, durability ----

namespace SaveFile {

fs::path Resolve(std::string_view name) {
  // The suffix is tested before BadName, which refuses '?', and absolute paths before it too,
  // since it refuses separators. "level?savelocation=resources" becomes "level" under the
  // resources path, while "a/b" is refused.
  if (name.ends_with(kResourcesSuffix)) {
    std::string_view base = name.substr(0, name.size() - kResourcesSuffix.size());
    if (auto bad = BadName(base)) throw SaveFileError(std::string(name), "", *bad);
    return Application::resourcesPath() / fs::path(base);
  }
  if (fs::path(name).is_absolute()) return fs::path(name);
  if (auto bad = BadName(name)) throw SaveFileError(std::string(name), "", *bad);
  return Application::persistentDataPath() / fs::path(name);
}

bool IsReadOnly(std::string_view name) { return name.ends_with(kResourcesSuffix); }

// A bad name throws, but a filesystem error counts as absent because the error_code overload then
// returns false. A directory of that name does not count.
bool Exists(std::string_view name) {
  std::error_code ec;
  return fs::is_regular_file(Resolve(name), ec);
}

void Delete(std::string_view name) {
  if (auto bad = BadName(name)) throw SaveFileError(std::string(name), "", *bad);
  if (fs::path(name).is_absolute()) throw SaveFileError(std::string(name), "", "invalid name (an absolute path)");
  try {
    persist::RemoveFile(Application::persistentDataPath() / fs::path(name));
  } catch (const std::exception& e) {
    throw SaveFileError(std::string(name), "", std::string("cannot remove the file (") + e.what() + ")");
  }
}

bool EntryExists(std::string_view entry) { return Exists(EntryFile(entry)); }

bool LoadEntry(std::string_view entry) { return SaveFileReader::Open(EntryFile(entry)).ReadBool(entry); }

// The file holds just this one value, so there is nothing to merge and an existing file is
// replaced without being read.
void SaveEntry(std::string_view entry, bool value) {
  SaveFileWriter w = SaveFileWriter::Open(EntryFile(entry));
  w.Write(entry, value);
  w.CommitReplace();
}

void SetSyncWrites(bool on) { syncWrites = on; }
bool SyncWrites() { return syncWrites; }

}  // namespace SaveFile
}  // namespace engine

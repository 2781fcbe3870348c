#pragma once
// The tagged save-file package: files of typed values, each value either named (read back by
// name) or unnamed (read back in the order written). Files live in the persistent data directory;
// a name ending in "?savelocation=resources" opens a read-only table of the packaged resources
// instead, and an absolute path is used as it stands (the authoring tools write resources so).
//
// Every failure is a SaveFileError naming the file, the value and the reason. Reads never change
// a file. A commit replaces the file atomically: the old contents or the new ones survive a crash,
// never a torn or empty file. The byte format is in docs/save-file-format.md.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/Math.h"

namespace engine {

/// A transform as stored: position, rotation and scale.
struct TransformData {
  Vector3 position{0, 0, 0};
  Quaternion rotation{1, 0, 0, 0};
  Vector3 scale{1, 1, 1};
  friend bool operator==(const TransformData&, const TransformData&) = default;
};

/// One stored value. The alternatives' order is part of the byte format's type tags.
using SaveValue =
    std::variant<int32_t, bool, float, std::string, std::vector<bool>, std::vector<float>, TransformData>;

/// Name of a SaveValue's type as error messages and the driver show it ("int", "bool", ...).
const char* SaveValueTypeName(const SaveValue& value);

/// what() reads "<file>: <value>: <reason>", e.g. `PlayerData.bytes: "Cash": no such value`.
/// `value` is shown as given: callers pass a quoted name ("\"Cash\"") or "#K" for the K-th unnamed
/// value, and leave it empty when the failure concerns the whole file (it is then left out).
class SaveFileError : public std::runtime_error {
 public:
  SaveFileError(std::string file, std::string value, std::string reason);
  const std::string& file() const { return file_; }
  const std::string& value() const { return value_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_, value_, reason_;
};

namespace persist {
/// A value as a file holds it; an unnamed one has no name.
struct SaveEntry {
  std::optional<std::string> name;
  SaveValue value;
};

/// Positions of the named entries of a list, by name: an open-addressing table of positions, so
/// it holds no copies of the names and costs the same per name however long the list grows.
class NameIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  /// The position of the entry named `name`, or npos.
  std::size_t Find(const std::vector<SaveEntry>& entries, std::string_view name) const;
  /// Adds entries[position], which has a name; false (and nothing added) if that name is there.
  bool Add(const std::vector<SaveEntry>& entries, std::size_t position);
  void Reserve(const std::vector<SaveEntry>& entries, std::size_t count);

 private:
  void Rebuild(const std::vector<SaveEntry>& entries, std::size_t capacity);
  std::vector<std::uint32_t> slots_;  // position + 1; 0 is an empty slot
  std::size_t size_ = 0;
};
}  // namespace persist

/// Reads one save file. Opening never throws: the file is loaded and checked at once, and a file
/// that is missing or damaged makes every later read throw with that reason.
class SaveFileReader {
 public:
  static SaveFileReader Open(std::string_view name);

  bool Has(std::string_view name) const;  // false also when the file failed to load
  int ReadInt(std::string_view name) const;
  bool ReadBool(std::string_view name) const;
  float ReadFloat(std::string_view name) const;
  std::string ReadString(std::string_view name) const;
  std::vector<bool> ReadBoolArray(std::string_view name) const;
  std::vector<float> ReadFloatArray(std::string_view name) const;
  TransformData ReadTransform(std::string_view name) const;
  /// Any named value, whatever its type.
  SaveValue Read(std::string_view name) const;

  /// The next unnamed value; each call moves on by one.
  int ReadNextInt();
  bool ReadNextBool();
  float ReadNextFloat();
  std::string ReadNextString();
  std::vector<bool> ReadNextBoolArray();
  std::vector<float> ReadNextFloatArray();
  TransformData ReadNextTransform();
  /// The K-th unnamed value counting from 1, whatever its type; does not move the cursor.
  SaveValue ReadUnnamed(std::size_t k) const;

  const std::string& fileName() const { return display_; }
  /// Why the file could not be loaded ("file not found", a damage reason); empty when it loaded.
  const std::string& loadError() const { return loadError_; }

 private:
  SaveFileReader() = default;
  template <class T>
  T Named(std::string_view name) const;
  template <class T>
  T Next();

  const SaveValue& Find(std::string_view name) const;

  using Entry = persist::SaveEntry;
  std::string display_;    // the name the caller gave, for messages
  std::string loadError_;  // empty when the file loaded
  std::vector<Entry> entries_;
  persist::NameIndex names_;  // named entries by name
  std::vector<std::size_t> unnamed_;  // indices into entries_, in file order
  std::size_t cursor_ = 0;            // index among the unnamed entries
};

/// Collects values and commits them to one save file.
class SaveFileWriter {
 public:
  static SaveFileWriter Open(std::string_view name);

  void Write(std::string_view name, SaveValue value);  // replaces an earlier write of that name
  void WriteUnnamed(SaveValue value);

  /// Keeps every named value already in the file that this writer did not write; creates the
  /// file if it does not exist. Throws (and leaves the file alone) if the file exists but is
  /// damaged, so that a write never silently drops what was saved.
  /// The unnamed values count as one sequence: a writer that wrote any replaces the file's whole
  /// sequence with its own, one that wrote none keeps the file's.
  void Commit();
  /// Replaces the whole file with exactly what this writer holds.
  void CommitReplace();
  /// The commit keeps the file it replaces (if any) under the save-file name `name`, a last good
  /// copy to restore from; the file itself never goes missing on the way.
  void KeepPreviousAs(std::string_view name);

  const std::string& fileName() const { return display_; }

 private:
  SaveFileWriter() = default;
  void Store(const std::vector<persist::SaveEntry>& entries) const;

  using Entry = persist::SaveEntry;
  std::string display_;
  std::filesystem::path path_;
  std::optional<std::filesystem::path> previous_;
  std::vector<Entry> entries_;
  persist::NameIndex names_;  // named entries by name
  bool hasUnnamed_ = false;
};

namespace SaveFile {
/// Where a save-file name resolves to (see the top of this file). Throws for an empty name or a
/// name that would leave its directory.
std::filesystem::path Resolve(std::string_view name);
bool IsReadOnly(std::string_view name);
bool Exists(std::string_view name);
/// Removes a save file of the persistent data directory, if it is there. Only plain names are
/// accepted: a resource, an absolute path or a name with a path in it throws SaveFileError, as
/// does a removal that fails.
void Delete(std::string_view name);

/// One-value entries: a single boolean kept in a file of its own, "<entry>.bytes", under the
/// entry's own name. An entry is a plain name (no path, no save location). EntryExists tells
/// whether the file is there; a damaged one still exists, and LoadEntry then throws.
bool EntryExists(std::string_view entry);
bool LoadEntry(std::string_view entry);
void SaveEntry(std::string_view entry, bool value);

/// Durability switch: with it off, commits skip fsync (benchmarks only; default on).
void SetSyncWrites(bool on);
bool SyncWrites();
}  // namespace SaveFile

}  // namespace engine

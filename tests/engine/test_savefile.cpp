/*
 * Tests the save-file reader and writer end to end: values go out through a SaveFileWriter, are
 * committed to a temporary directory, come back through a SaveFileReader and are compared as
 * bit-exact text. The same list of SaveEntry drives both halves, WriteAll to write it and
 * ExpectHolds to check it. The SaveFileTest fixture points the application's data and resource
 * paths at that directory and restores them afterwards. Failure tests start from a valid sample,
 * patch its bytes and compare the exact error. Golden tests pin the byte format in both
 * directions, reading stored files and writing them again.
 */
#include "engine/persist/SaveFile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <fstream>
#include <functional>
#include <limits>

#include "engine/Application.h"
#include "engine/persist/AtomicFile.h"
#include "engine/persist/TempDirectory.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using persist::ReadWholeFile;
using persist::SaveEntry;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line of a test can already read the bytes. Binary mode and truncation make the file hold exactly
// `bytes`.
void SetFileBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

float FromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

/// A value with every float shown as its bits, so that comparing descriptions is bit-exact.
std::string Describe(const SaveValue& value) {
  // Comparing floats with == would not do here: a NaN differs from itself, and -0.0f equals 0.0f.
  // As bits, 1.0f becomes 3f800000, while -0.0f becomes 80000000 and 0.0f becomes 00000000.
  auto bits = [](float f) { return fmt::format("{:08x}", std::bit_cast<uint32_t>(f)); };
  // The type name goes first so that values of different types do not compare equal when their
  // contents look alike. A variant holds one alternative, so just one of the branches below adds
  // the contents.
  std::string out = SaveValueTypeName(value);
  out += ' ';
  if (auto* v = std::get_if<int32_t>(&value)) out += std::to_string(*v);
  if (auto* v = std::get_if<bool>(&value)) out += *v ? "true" : "false";
  if (auto* v = std::get_if<float>(&value)) out += bits(*v);
  if (auto* v = std::get_if<std::string>(&value)) out += '"' + *v + '"';
  if (auto* v = std::get_if<std::vector<bool>>(&value))
    for (bool b : *v) out += b ? '1' : '0';
  if (auto* v = std::get_if<std::vector<float>>(&value))
    for (float f : *v) out += bits(f) + ',';
  if (auto* v = std::get_if<TransformData>(&value)) {
    const Quaternion& r = v->rotation;
    // The array type needs this loop's order to be fixed, not meaningful: position, rotation with
    // w first, then scale. The comma after each float keeps the fields apart in a failure message.
    for (float f : {v->position.x, v->position.y, v->position.z, r.w, r.x, r.y, r.z, v->scale.x, v->scale.y,
                    v->scale.z})
      out += bits(f) + ',';
  }
  return out;
}

/// Reads a named value through the reader of its own type.
SaveValue ReadTyped(const SaveFileReader& r, std::string_view name, std::size_t type) {
  // The case numbers are the alternative indexes of SaveValue, as callers pass value.index().
  // Reordering the variant means changing this switch, the one in ReadNextTyped and the readType
  // numbers in ErrorCases. The default branch stands for the transform, index 6.
  switch (type) {
    case 0: return r.ReadInt(name);
    case 1: return r.ReadBool(name);
    case 2: return r.ReadFloat(name);
    case 3: return r.ReadString(name);
    case 4: return r.ReadBoolArray(name);
    case 5: return r.ReadFloatArray(name);
    default: return r.ReadTransform(name);
  }
}

// Same numbering as ReadTyped, but it takes the reader by non-const reference because a successful
// read moves the cursor to the next unnamed value.
SaveValue ReadNextTyped(SaveFileReader& r, std::size_t type) {
  switch (type) {
    case 0: return r.ReadNextInt();
    case 1: return r.ReadNextBool();
    case 2: return r.ReadNextFloat();
    case 3: return r.ReadNextString();
    case 4: return r.ReadNextBoolArray();
    case 5: return r.ReadNextFloatArray();
    default: return r.ReadNextTransform();
  }
}

/// Puts a valid checksum back after a test has patched the bytes before it.
std::string Reseal(std::string bytes) {
  // The last four bytes are the checksum and everything before them is covered by it. `bytes` must
  // hold at least four bytes, or this unsigned subtraction wraps round.
  std::size_t body = bytes.size() - 4;
  uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(body)));
  // The checksum is stored least significant byte first, whatever the machine's own order:
  // 0x11223344 is written as 44 33 22 11.
  for (int i = 0; i < 4; ++i) bytes[body + i] = static_cast<char>(crc >> (8 * i));
  return bytes;
}

/// Bytes as a test trace can show them.
std::string Printable(std::string_view bytes) {
  std::string out;
  // Where char is signed, bytes from 0x80 up are negative and fail the first comparison, so they
  // are escaped too. The cast to unsigned char then gives two hex digits: the bytes C3 28 are
  // shown as \xc3(.
  for (char c : bytes)
    out +=
        c >= 0x20 && c < 0x7f ? std::string(1, c) : fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
  return out;
}

/// The SaveFileError that `f` throws; fails the test when it throws none.
SaveFileError Caught(const std::function<void()>& f) {
  try {
    // Exceptions of other types are not caught here and reach the test framework, which reports
    // them as a failure of the test.
    f();
  } catch (const SaveFileError& e) {
    return e;
  }
  ADD_FAILURE() << "no SaveFileError thrown";
  return SaveFileError("", "", "(nothing thrown)");
}

// The returned string is a copy, made while the temporary error that owns the what() text is still
// alive.
std::string Message(const std::function<void()>& f) { return Caught(f).what(); }

void WriteAll(SaveFileWriter& w, const std::vector<SaveEntry>& entries) {
  for (const SaveEntry& e : entries) {
    if (e.name)
      w.Write(*e.name, e.value);
    else
      w.WriteUnnamed(e.value);
  }
}

/// Checks that the reader holds `entries` and no further unnamed values: each named value by name
/// through its typed reader and Read(), the unnamed ones in order through ReadUnnamed and ReadNext.
void ExpectHolds(SaveFileReader r, const std::vector<SaveEntry>& entries) {
  // The reader is taken by value, so moving the cursor here leaves the caller's reader where it
  // was. k counts the unnamed entries met so far, and numbering starts at 1, as in the "#1" of
  // error messages.
  std::size_t k = 0;
  for (const SaveEntry& e : entries) {
    const std::string want = Describe(e.value);
    if (e.name) {
      SCOPED_TRACE(*e.name);
      // A missing name ends this helper at once, but the calling test carries on, since a fatal
      // assertion returns just from the function it is in.
      ASSERT_TRUE(r.Has(*e.name));
      EXPECT_EQ(Describe(ReadTyped(r, *e.name, e.value.index())), want);
      EXPECT_EQ(Describe(r.Read(*e.name)), want);
    } else {
      // The increment happens here and the two reads below depend on it. ReadUnnamed goes by
      // number and ReadNext by cursor, so the two agree only if the cursor has moved once per
      // unnamed entry.
      SCOPED_TRACE("#" + std::to_string(++k));
      EXPECT_EQ(Describe(r.ReadUnnamed(k)), want);
      EXPECT_EQ(Describe(ReadNextTyped(r, e.value.index())), want);
    }
  }
  // One past the last unnamed value must fail, which catches leftovers from an earlier commit. A
  // surplus named value is not noticed here, so tests that care about one ask Has() themselves.
  EXPECT_THROW(r.ReadUnnamed(k + 1), SaveFileError);
}

class SaveFileTest : public ::testing::Test {
 protected:
  SaveFileTest() {
    Application::SetPersistentDataPath(dir_.path());
    Application::SetResourcesPath(dir_.path() / "resources");
    // Saving does not create missing directories (see AFailedWriteThrowsWithTheFileAndTheCause),
    // so the resources directory has to exist before a test writes into it.
    fs::create_directory(dir_.path() / "resources");
  }
  // The body runs before the members are destroyed, so the application stops pointing at the
  // temporary directory while dir_ is still alive.
  ~SaveFileTest() override {
    Application::SetPersistentDataPath(oldData_);
    Application::SetResourcesPath(oldResources_);
  }
  fs::path File(std::string_view name) const { return dir_.path() / name; }

  // These initialisers run before the constructor body, so they capture the paths as they were
  // before the fixture replaced them. Setting them in the body after the calls would save the
  // temporary paths instead.
  fs::path oldData_ = Application::persistentDataPath();
  fs::path oldResources_ = Application::resourcesPath();
  persist::TempDirectory dir_{"savefile-test"};
};

// ---- Values ----

std::vector<SaveValue> EveryKindOfValue() {
  // NaNs with a payload, a signaling NaN and a negative NaN show whether any step passes a float
  // through arithmetic or text, which could change their bits.
  const float qnanPayload = FromBits(0x7fc12345), snan = FromBits(0x7f800001), negNan = FromBits(0xffa5a5a5);
  // The two ends of the denormal range by magnitude. The second has its sign bit set, so it is
  // negative.
  const float minDenormal = FromBits(0x00000001), maxDenormal = FromBits(0x807fffff);
  const float inf = std::numeric_limits<float>::infinity();
  TransformData odd{
      {-0.0f, qnanPayload, 1e-40f}, Quaternion(0.7071068f, 0, -0.7071068f, 0), {inf, -inf, 2.5f}};
  // The braces build each SaveValue from the exact type given, so the literals are spelled out as
  // int32_t, bool, float or std::string. The string with a NUL inside needs its length of 10,
  // since construction from a plain literal would stop after "nul". Empty containers and very long
  // ones cover both ends of the length field.
  return {
      int32_t{0},
      int32_t{-1},
      std::numeric_limits<int32_t>::min(),
      std::numeric_limits<int32_t>::max(),
      true,
      false,
      1.0f,
      -0.0f,
      0.0f,
      qnanPayload,
      snan,
      negNan,
      minDenormal,
      maxDenormal,
      inf,
      -inf,
      std::numeric_limits<float>::max(),
      std::numeric_limits<float>::lowest(),
      std::string(),
      std::string("plain"),
      std::string("Zoë Łódź 運転手 🚚"),
      std::string("nul\0inside", 10),
      std::string(100000, 'x'),
      std::string("\xF4\x8F\xBF\xBF"),  // U+10FFFF, the last code point
      std::vector<bool>{},
      std::vector<bool>{true, false, true},
      std::vector<bool>(1001, true),
      std::vector<float>{},
      std::vector<float>{qnanPayload, -0.0f, minDenormal, maxDenormal, inf},
      std::vector<float>(5000, 0.1f),
      TransformData{},
      odd,
  };
}

TEST_F(SaveFileTest, EveryTypeRoundTripsBitExactlyNamedAndUnnamed) {
  std::vector<SaveEntry> entries;
  int i = 0;
  for (const SaveValue& v : EveryKindOfValue()) {
    // Each value goes in twice, once under a name such as "v0" and once without, so both ways of
    // storing it meet the same data.
    entries.push_back({"v" + std::to_string(i++), v});
    entries.push_back({std::nullopt, v});
  }
  entries.push_back({"Größe 🚚", int32_t{7}});  // names are UTF-8 too

  SaveFileWriter w = SaveFileWriter::Open("All.bytes");
  WriteAll(w, entries);
  w.Commit();
  ExpectHolds(SaveFileReader::Open("All.bytes"), entries);
}

// The file holds five entries but four unnamed values: "between" takes no number, so the int 0
// written after it is #3. The first read jumps to #4 and ReadNextFloat still returns #1.
TEST_F(SaveFileTest, UnnamedValuesComeBackInOrderAndReadUnnamedDoesNotMoveTheCursor) {
  SaveFileWriter w = SaveFileWriter::Open("Settings.bytes");
  w.WriteUnnamed(1.0f);
  w.WriteUnnamed(int32_t{1});
  w.Write("between", true);  // named values do not disturb the sequence
  w.WriteUnnamed(int32_t{0});
  w.WriteUnnamed(true);
  w.Commit();

  SaveFileReader r = SaveFileReader::Open("Settings.bytes");
  EXPECT_EQ(std::get<bool>(r.ReadUnnamed(4)), true);
  EXPECT_EQ(r.ReadNextFloat(), 1.0f);
  EXPECT_EQ(std::get<float>(r.ReadUnnamed(1)), 1.0f);
  EXPECT_EQ(r.ReadNextInt(), 1);
  // #3 is an int: the cursor stays on it.
  EXPECT_EQ(Message([&] { r.ReadNextBool(); }), "Settings.bytes: #3: expected bool, found int");
  // The failed bool read above did not use up the value, so the same #3 can now be read as an int.
  EXPECT_EQ(r.ReadNextInt(), 0);
  EXPECT_TRUE(r.ReadNextBool());
  EXPECT_EQ(Message([&] { r.ReadNextInt(); }),
            "Settings.bytes: #5: no such value (the file holds 4 unnamed)");
  // Numbering starts at 1, so 0 is refused like a number past the end.
  EXPECT_EQ(Message([&] { r.ReadUnnamed(0); }),
            "Settings.bytes: #0: no such value (the file holds 4 unnamed)");
}

// The second write replaces the value together with its type, and no second entry is left behind.
// A file with the same name twice would be refused as damaged on reading.
TEST_F(SaveFileTest, WritingANameTwiceKeepsTheLastValue) {
  SaveFileWriter w = SaveFileWriter::Open("Twice.bytes");
  w.Write("Cash", int32_t{1});
  w.Write("Cash", std::string("now a string"));
  w.CommitReplace();
  ExpectHolds(SaveFileReader::Open("Twice.bytes"), {{"Cash", std::string("now a string")}});
}

// ---- Commit versus CommitReplace ----

class CommitTest : public SaveFileTest {
 protected:
  // The base fixture's constructor has already run, so this file lands in the temporary directory.
  // CommitReplace writes what the writer holds without merging.
  CommitTest() {
    SaveFileWriter w = SaveFileWriter::Open("PlayerData.bytes");
    WriteAll(w, {{"Cash", int32_t{100}},
                 {std::nullopt, int32_t{1}},
                 {"Level", int32_t{3}},
                 {std::nullopt, int32_t{2}}});
    w.CommitReplace();
  }
};

// This writer holds no unnamed values, so the two in the file stay. "Level" changes from 3 to 4,
// "Cash" is kept and "Experience" is added.
TEST_F(CommitTest, CommitKeepsNamesAndUnnamedValuesItDidNotWrite) {
  SaveFileWriter w = SaveFileWriter::Open("PlayerData.bytes");
  w.Write("Level", int32_t{4});
  w.Write("Experience", 2.5f);
  w.Commit();
  ExpectHolds(SaveFileReader::Open("PlayerData.bytes"), {{"Cash", int32_t{100}},
                                                         {std::nullopt, int32_t{1}},
                                                         {"Level", int32_t{4}},
                                                         {std::nullopt, int32_t{2}},
                                                         {"Experience", 2.5f}});
}

TEST_F(CommitTest, CommitReplaceKeepsOnlyWhatTheWriterHolds) {
  SaveFileWriter w = SaveFileWriter::Open("PlayerData.bytes");
  w.Write("Experience", 2.5f);
  w.CommitReplace();
  SaveFileReader r = SaveFileReader::Open("PlayerData.bytes");
  ExpectHolds(r, {{"Experience", 2.5f}});
  EXPECT_FALSE(r.Has("Cash"));
}

// Unnamed values are replaced as a set, not merged by position. The fixture's 1 and 2 give way to
// 1.0f, true and 9, and those three give way to the single "second", while the named values
// survive both commits.
TEST_F(CommitTest, SavingUnnamedValuesTwiceKeepsOnlyTheSecondSet) {
  for (const std::vector<SaveEntry>& set :
       {std::vector<SaveEntry>{{std::nullopt, 1.0f}, {std::nullopt, true}, {std::nullopt, int32_t{9}}},
        std::vector<SaveEntry>{{std::nullopt, std::string("second")}}}) {
    SaveFileWriter w = SaveFileWriter::Open("PlayerData.bytes");
    WriteAll(w, set);
    w.Commit();
  }
  ExpectHolds(SaveFileReader::Open("PlayerData.bytes"),
              {{"Cash", int32_t{100}}, {"Level", int32_t{3}}, {std::nullopt, std::string("second")}});
}

TEST_F(SaveFileTest, ALargeFileMergesInPlaceAndFindsEveryName) {
  // Enough names for the index to grow several times, names that differ only at the end, and
  // ones that share a prefix with others.
  constexpr int kNames = 5000;
  // Multiples of three get a trailing '#': the names run Value0#, Value1, Value2, Value3#. Many
  // are prefixes of others, such as Value1 and Value10, so a lookup must compare whole names.
  auto name = [](int i) { return "Value" + std::to_string(i) + (i % 3 ? "" : "#"); };
  {
    SaveFileWriter w = SaveFileWriter::Open("Big.bytes");
    for (int i = 0; i < kNames; ++i) {
      w.Write(name(i), i);
      if (i % 1000 == 0) w.WriteUnnamed(std::string("mark"));
    }
    w.Commit();
  }
  {
    SaveFileWriter w = SaveFileWriter::Open("Big.bytes");
    // Starting at 4999 and stepping by two reaches the odd numbers down to 1. The backward order
    // would show in the file if the merge followed the writer's order instead of the file's.
    for (int i = kNames - 1; i >= 0; i -= 2) w.Write(name(i), -i);  // every other one, backwards
    w.Write("Added", 7);
    w.Write(name(1), 1001);  // written twice: the later value counts
    w.Commit();
  }
  SaveFileReader r = SaveFileReader::Open("Big.bytes");
  for (int i = 0; i < kNames; ++i) {
    // Even numbers keep their first value, odd ones were negated, and 1 was then overwritten: 4
    // gives 4, 3 gives -3 and 1 gives 1001.
    const int expected = i == 1 ? 1001 : (i % 2 ? -i : i);
    ASSERT_EQ(r.ReadInt(name(i)), expected) << name(i);
  }
  EXPECT_EQ(r.ReadInt("Added"), 7);
  // Neither name was written: "Value" is just the shared prefix, and 5000 is one past the last
  // number.
  EXPECT_FALSE(r.Has("Value"));
  EXPECT_FALSE(r.Has("Value5000"));
  EXPECT_EQ(r.ReadNextString(), "mark") << "the unnamed values are kept";

  // In place: the file reads like one written in the original order with the new name last.
  SaveFileWriter same = SaveFileWriter::Open("Same.bytes");
  for (int i = 0; i < kNames; ++i) {
    same.Write(name(i), i == 1 ? 1001 : (i % 2 ? -i : i));
    // The marks have to go in at the same places as in the first file, after numbers 0, 1000,
    // 2000, 3000 and 4000, or the byte comparison below fails.
    if (i % 1000 == 0) same.WriteUnnamed(std::string("mark"));
  }
  same.Write("Added", 7);
  same.CommitReplace();
  EXPECT_EQ(persist::ReadWholeFile(File("Big.bytes")), persist::ReadWholeFile(File("Same.bytes")));
}

TEST_F(SaveFileTest, CommitCreatesAMissingFileWithTheSameBytesAsCommitReplace) {
  for (const char* name : {"ByCommit.bytes", "ByReplace.bytes"}) {
    SaveFileWriter w = SaveFileWriter::Open(name);
    WriteAll(w, {{"a", int32_t{1}}, {std::nullopt, 2.0f}, {"b", true}});
    // The string_view makes this compare text; comparing the two char pointers would compare
    // addresses.
    std::string_view(name) == "ByCommit.bytes" ? w.Commit() : w.CommitReplace();
  }
  EXPECT_EQ(ReadWholeFile(File("ByCommit.bytes")), ReadWholeFile(File("ByReplace.bytes")));

  // A commit with nothing to write still creates a valid file, which reads back as holding no
  // values.
  SaveFileWriter empty = SaveFileWriter::Open("Empty.bytes");
  empty.Commit();
  EXPECT_TRUE(SaveFile::Exists("Empty.bytes"));
  ExpectHolds(SaveFileReader::Open("Empty.bytes"), {});
}

TEST_F(SaveFileTest, StaleTempFileOfAKilledCommitIsHarmless) {
  // The leftover sits at the target's name plus ".tmp". The commit must succeed despite it and
  // leave no such file behind.
  SetFileBytes(File("PlayerData.bytes.tmp"), "half a file from a process that was killed");
  SaveFileWriter w = SaveFileWriter::Open("PlayerData.bytes");
  w.Write("Cash", int32_t{5});
  w.Commit();
  ExpectHolds(SaveFileReader::Open("PlayerData.bytes"), {{"Cash", int32_t{5}}});
  EXPECT_FALSE(fs::exists(File("PlayerData.bytes.tmp")));
}

TEST_F(SaveFileTest, WholeFileReadsStopAtTheEndWhateverTheStatedSize) {
  SetFileBytes(File("Empty.bin"), "");
  // An empty file gives an empty string, which differs from the nullopt returned for a missing
  // file.
  EXPECT_EQ(ReadWholeFile(File("Empty.bin")), std::string());
  const std::string big(10000, 'x');
  SetFileBytes(File("Big.bin"), big);
  EXPECT_EQ(ReadWholeFile(File("Big.bin")), big);
  // A file whose stated size says nothing of its contents is still read to its end.
  std::ifstream in("/proc/self/maps", std::ios::binary);
  const std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::optional<std::string> read = ReadWholeFile("/proc/self/maps");
  ASSERT_TRUE(read);
  // Files under /proc report a size of 0, so a reader that trusted the stated size would return
  // nothing. The length check also makes sure that more than 4096 bytes had to be read.
  EXPECT_GT(read->size(), 4096u);
  // Just the start is compared, because the process's memory map can change between the two reads.
  EXPECT_EQ(read->substr(0, 64), maps.substr(0, 64));
}

TEST_F(SaveFileTest, CommitsWithoutSyncStillReplaceTheFile) {
  SaveFile::SetSyncWrites(false);
  SaveFileWriter w = SaveFileWriter::Open("Fast.bytes");
  w.Write("x", int32_t{1});
  w.Commit();
  // The setting belongs to SaveFile as a whole and not to this writer, so it is put back for the
  // tests that run later in the same process.
  SaveFile::SetSyncWrites(true);
  EXPECT_TRUE(SaveFile::SyncWrites());
  ExpectHolds(SaveFileReader::Open("Fast.bytes"), {{"x", int32_t{1}}});
}

TEST_F(SaveFileTest, AFailedWriteThrowsWithTheFileAndTheCause) {
  const std::string name = (dir_.path() / "no-such-dir" / "x.bytes").string();
  // Opening and writing succeed although the directory is missing; the error comes from the
  // commit, where the file is first written.
  SaveFileWriter w = SaveFileWriter::Open(name);
  w.Write("x", int32_t{1});
  const std::string message = Message([&] { w.CommitReplace(); });
  EXPECT_TRUE(message.starts_with(name + ": cannot write the file (")) << message;
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

// ---- Failures ----

TEST(SaveFileErrorTest, MessageNamesFileValueAndReason) {
  EXPECT_STREQ(SaveFileError("PlayerData.bytes", "\"Cash\"", "no such value").what(),
               "PlayerData.bytes: \"Cash\": no such value");
  EXPECT_STREQ(SaveFileError("Settings.bytes", "#3", "expected int, found bool").what(),
               "Settings.bytes: #3: expected int, found bool");
  // With an empty value part, its separator is dropped too, so file and reason are joined by a
  // single ": ".
  EXPECT_STREQ(SaveFileError("Gone.bytes", "", "file not found").what(), "Gone.bytes: file not found");
}

/// A file whose first entry is "Cash" (int 1200) at offset 10, then "Name" (string), then the
/// unnamed int 7.
std::string SampleFile(const fs::path& path) {
  SaveFileWriter w = SaveFileWriter::Open(path.string());
  WriteAll(w, {{"Cash", int32_t{1200}}, {"Name", std::string("Zoë")}, {std::nullopt, int32_t{7}}});
  w.CommitReplace();
  // The dereference relies on the file existing, which the commit just above has seen to.
  return *ReadWholeFile(path);
}

std::string Patched(std::string bytes, std::size_t at, char to) {
  // at() checks the offset, so a patch past the end throws instead of writing outside the string.
  bytes.at(at) = to;
  return bytes;
}

// One way for a read to fail and what should be reported. `damage` turns the bytes of SampleFile
// into those the test puts on disk. A case with `damaged` false is one where the file is valid or
// absent and the request itself cannot be met.
struct ErrorCase {
  const char* label;
  std::function<std::optional<std::string>(std::string good)> damage;  // nullopt: no file
  std::string reason;
  bool damaged = true;  // a commit must refuse the file
  std::string readName = "Cash";
  std::size_t readType = 0;  // a SaveValue index; #1 (an int) is read as the same type
  // Whether reading #1 must fail for the same reason. It is false for the missing name, where the
  // file is sound and #1 is there to be read.
  bool unnamedFails = true;
};

std::vector<ErrorCase> ErrorCases() {
  using S = std::string;
  // The smallest file is 14 bytes, a 10-byte header and a 4-byte checksum. Cutting to 13 is
  // therefore reported as truncated, while cutting to 20 passes the length test and fails on the
  // checksum.
  auto cut = [](std::size_t n) { return [n](S b) { return b.substr(0, n); }; };
  auto cutTail = [](std::size_t n) { return [n](S b) { return b.substr(0, b.size() - n); }; };
  auto keep = [](S b) { return b; };
  const S checksum = "file is damaged (checksum mismatch)", truncated = "file is damaged (truncated)";
  // Offsets in the sample: 4 is the version, 6 the count (3), 10 the first entry's type tag, 11
  // its bool byte and 20 the first byte of the value 1200. Patches without Reseal are meant to
  // fail on the checksum, or on the magic, which is checked before it. Reseal lets the others get
  // past the checksum to the check they name. "Cash" and "Name" have equal length, so that swap
  // moves no other byte. Setting the count to 4 asks for an entry that is not there, and 2 leaves
  // one over.
  return {
      {"missing file", [](S) -> std::optional<S> { return std::nullopt; }, "file not found", false},
      {"missing name", keep, "no such value", false, "Nope", 0, false},
      {"wrong type", keep, "expected bool, found int", false, "Cash", 1},
      {"empty file", cut(0), "file is damaged (empty)"},
      {"truncated in the magic", cut(3), truncated},
      {"truncated in the header", cut(9), truncated},
      {"truncated just past the header", cut(13), truncated},
      {"truncated in the first entry", cut(20), checksum},
      {"truncated by one byte", cutTail(1), checksum},
      {"truncated before the checksum", cutTail(4), checksum},
      {"flipped byte in a value", [](S b) { return Patched(b, 20, static_cast<char>(b[20] ^ 0x10)); },
       checksum},
      {"flipped byte in the count", [](S b) { return Patched(b, 6, 9); }, checksum},
      {"flipped byte in the checksum",
       [](S b) { return Patched(b, b.size() - 2, static_cast<char>(~b[b.size() - 2])); }, checksum},
      {"foreign file", [](S) { return S("PK\3\4 an archive, not ours at all"); },
       "not a save file (wrong magic)"},
      {"preference file", [](S b) { return Reseal(Patched(b, 2, 'P')); }, "not a save file (wrong magic)"},
      {"newer version", [](S b) { return Reseal(Patched(b, 4, 2)); },
       "written by a newer format (version 2; this build reads up to 1)"},
      {"version zero", [](S b) { return Reseal(Patched(b, 4, 0)); }, "unknown format version 0"},
      {"unknown type tag", [](S b) { return Reseal(Patched(b, 10, 42)); }, "unknown type tag 42"},
      {"invalid UTF-8", [](S b) { return Reseal(Patched(b, b.find("Zo") + 2, '\xFF')); },
       "invalid UTF-8 in a string"},
      {"count too large", [](S b) { return Reseal(Patched(b, 6, 4)); },
       "file is damaged (an entry runs past the end)"},
      {"count too small", [](S b) { return Reseal(Patched(b, 6, 2)); },
       "file is damaged (bytes after the last entry)"},
      {"duplicated name", [](S b) { return Reseal(b.replace(b.find("Name"), 4, "Cash")); },
       "file is damaged (the name \"Cash\" appears twice)"},
      {"bool byte out of range", [](S b) { return Reseal(Patched(b, 11, 2)); },
       "file is damaged (a bool byte is 2)"},
  };
}

TEST_F(SaveFileTest, EveryFailureNamesFileValueAndReasonAndLeavesTheFileAlone) {
  for (const ErrorCase& c : ErrorCases()) {
    SCOPED_TRACE(c.label);
    const fs::path path = File("Case.bytes");
    // SampleFile writes a fresh valid file over the one the previous case left. It can do so
    // because CommitReplace does not refuse a damaged file, as Commit does.
    const std::optional<std::string> before = c.damage(SampleFile(path));
    if (before)
      SetFileBytes(path, *before);
    else
      fs::remove(path);

    // Opening does not throw even for a missing or damaged file; the reader reports the problem at
    // each read, together with the value asked for.
    SaveFileReader r = SaveFileReader::Open("Case.bytes");
    try {
      ReadTyped(r, c.readName, c.readType);
      ADD_FAILURE() << "read succeeded";
    } catch (const SaveFileError& e) {
      EXPECT_EQ(e.file(), "Case.bytes");
      EXPECT_EQ(e.value(), "\"" + c.readName + "\"");
      EXPECT_EQ(e.reason(), c.reason);
      EXPECT_EQ(std::string(e.what()), "Case.bytes: \"" + c.readName + "\": " + c.reason);
    }
    if (c.unnamedFails) {
      EXPECT_EQ(Message([&] { ReadNextTyped(r, c.readType); }), "Case.bytes: #1: " + c.reason);
    }
    // Has() answers false for a file that is missing or damaged instead of throwing.
    EXPECT_EQ(r.Has("Cash"), !c.damaged && before);
    // In the missing-file case both sides are nullopt, so this also shows that reading did not
    // create the file.
    EXPECT_EQ(ReadWholeFile(path), before) << "reading changed the file";

    if (c.damaged) {
      SaveFileWriter w = SaveFileWriter::Open("Case.bytes");
      w.Write("Cash", int32_t{1});
      // Commit must read the old file to merge with it, so it fails with the reader's reason. No
      // single value is at fault, so the message names the file alone.
      EXPECT_EQ(Message([&] { w.Commit(); }), "Case.bytes: " + c.reason);
      EXPECT_EQ(ReadWholeFile(path), before) << "a failed commit changed the file";
      EXPECT_FALSE(fs::exists(File("Case.bytes.tmp")));
    }
  }
}

TEST_F(SaveFileTest, InvalidUtf8IsRefusedOnWrite) {
  const std::vector<std::string> bad = {
      "\x80",              // a lone continuation byte
      "\xC3",              // cut short
      "\xC3\x28",          // a lead byte without its continuation
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong, three bytes
      "\xED\xA0\x80",      // a UTF-16 surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xFF",
  };
  SaveFileWriter w = SaveFileWriter::Open("Utf8.bytes");
  for (const std::string& s : bad) {
    SCOPED_TRACE(Printable(s));
    EXPECT_EQ(Message([&] { w.Write("s", s); }), "Utf8.bytes: \"s\": invalid UTF-8 in the string");
    // The number stays at #1 through all the rounds, because a refused value is not added and uses
    // up no number.
    EXPECT_EQ(Message([&] { w.WriteUnnamed(s); }), "Utf8.bytes: #1: invalid UTF-8 in the string");
    EXPECT_EQ(Message([&] { w.Write(s, int32_t{1}); }),
              "Utf8.bytes: \"" + s + "\": invalid UTF-8 in the name");
  }
  w.CommitReplace();
  ExpectHolds(SaveFileReader::Open("Utf8.bytes"), {});  // nothing refused got in
}

// ---- Names and locations ----

TEST_F(SaveFileTest, ResourcesAreReadOnlyAndSeparateFromPlayerData) {
  // The table is written through its absolute path, since a name with the resources suffix cannot
  // be opened for writing, as the last check shows.
  SaveFileWriter authoring = SaveFileWriter::Open((File("resources") / "Table.bytes").string());
  authoring.Write("Price", int32_t{250});
  authoring.CommitReplace();

  const std::string name = "Table.bytes?savelocation=resources";
  EXPECT_TRUE(SaveFile::IsReadOnly(name));
  EXPECT_TRUE(SaveFile::Exists(name));
  EXPECT_EQ(SaveFile::Resolve(name), File("resources") / "Table.bytes");
  SaveFileReader r = SaveFileReader::Open(name);
  EXPECT_EQ(r.fileName(), name);
  EXPECT_EQ(r.ReadInt("Price"), 250);

  // Without the suffix the same name refers to the player's data directory, where no such file was
  // written.
  EXPECT_FALSE(SaveFile::Exists("Table.bytes"));
  EXPECT_FALSE(SaveFile::IsReadOnly("Table.bytes"));
  EXPECT_EQ(Message([&] { SaveFileWriter::Open(name); }), name + ": read-only resource");
}

TEST_F(SaveFileTest, NamesResolveToTheirDirectories) {
  EXPECT_EQ(SaveFile::Resolve("PlayerData.bytes"), File("PlayerData.bytes"));
  // Starting with two dots is allowed; just the names "." and ".." themselves are refused.
  EXPECT_EQ(SaveFile::Resolve("..hidden"), File("..hidden"));
  const std::string absolute = (File("elsewhere") / "Tool.bytes").string();
  // An absolute path is used unchanged and need not exist: the "elsewhere" directory is not
  // created here.
  EXPECT_EQ(SaveFile::Resolve(absolute), fs::path(absolute));
  EXPECT_FALSE(SaveFile::IsReadOnly(absolute));
}

TEST_F(SaveFileTest, NamesThatLeaveTheirDirectoryAreRejected) {
  const struct {
    std::string name, reason;
  } cases[] = {
      {"", "invalid name (empty)"},
      {".", "invalid name (leaves the save directory)"},
      {"..", "invalid name (leaves the save directory)"},
      {"../PlayerData.bytes", "invalid name (contains a path separator)"},
      {"sub/PlayerData.bytes", "invalid name (contains a path separator)"},
      {"sub\\PlayerData.bytes", "invalid name (contains a path separator)"},
      {"?savelocation=resources", "invalid name (empty)"},
      {"../x?savelocation=resources", "invalid name (contains a path separator)"},
      {"/abs/x?savelocation=resources", "invalid name (contains a path separator)"},
      {"x?savelocation=cloud", "invalid name (unknown save location)"},
      {std::string("nul\0byte", 8), "invalid name (contains a NUL byte)"},
      {"\xFF.bytes", "invalid name (not UTF-8)"},
  };
  // All four entry points must reject a name alike. The error carries the name exactly as given,
  // with its suffix or NUL byte. An absolute path, though allowed alone, is refused together with
  // the resources suffix.
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.name));
    for (const std::function<void()>& attempt : std::vector<std::function<void()>>{
             [&] { SaveFile::Resolve(c.name); }, [&] { SaveFileWriter::Open(c.name); },
             [&] { SaveFile::Exists(c.name); },
             [&] { SaveFileReader::Open(c.name).ReadInt("Cash"); },  // opening never throws; reads do
         }) {
      SaveFileError e = Caught(attempt);
      EXPECT_EQ(e.file(), c.name);
      EXPECT_EQ(e.reason(), c.reason);
    }
  }
}

// ---- One-value entries ----

TEST_F(SaveFileTest, OneValueEntriesLiveInTheirOwnFiles) {
  // An entry called "TutorialDone" is a bool stored under that same name in TutorialDone.bytes.
  // Asking whether it exists returns false when there is no file, while loading it throws.
  EXPECT_FALSE(SaveFile::EntryExists("TutorialDone"));
  EXPECT_EQ(Message([] { SaveFile::LoadEntry("TutorialDone"); }),
            "TutorialDone.bytes: \"TutorialDone\": file not found");

  for (bool value : {true, false}) {
    SaveFile::SaveEntry("TutorialDone", value);
    EXPECT_TRUE(SaveFile::EntryExists("TutorialDone"));
    EXPECT_EQ(SaveFile::LoadEntry("TutorialDone"), value);
    ExpectHolds(SaveFileReader::Open("TutorialDone.bytes"), {{"TutorialDone", value}});
  }

  // These 7 bytes are shorter than the smallest file, yet the reason is the wrong magic and not
  // truncation, because the magic is checked first.
  SetFileBytes(File("TutorialDone.bytes"), "garbage");
  EXPECT_TRUE(SaveFile::EntryExists("TutorialDone"));  // damaged is not absent
  EXPECT_EQ(Message([] { SaveFile::LoadEntry("TutorialDone"); }),
            "TutorialDone.bytes: \"TutorialDone\": not a save file (wrong magic)");

  // An entry name is stricter than a file name: a valid savelocation suffix is refused here too.
  for (const char* bad : {"", "a/b", "x?savelocation=resources", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(SaveFile::EntryExists(bad), SaveFileError);
    EXPECT_THROW(SaveFile::SaveEntry(bad, true), SaveFileError);
  }
}

// ---- Golden files: the byte format must not drift ----

struct GoldenFile {
  const char* name;
  std::vector<SaveEntry> entries;
};

std::vector<GoldenFile> GoldenFiles() {
  TransformData lastPosition{{412.75f, 3.5f, -1287.125f},
                             Quaternion(0.8923991f, 0.0990458f, 0.4303326f, -0.0871557f),
                             {1.0f, 1.0f, 1.0f}};
  // These values mirror files stored on disk, so changing one here means replacing the stored file
  // as well. The bits 0x0020c49c in "WheelWear" are a denormal, which would turn into zero if
  // small floats were flushed.
  return {
      {"PlayerData.bytes",
       {{"LastPosition", lastPosition},
        {"Cash", int32_t{152340}},
        {"Experience", int32_t{8675}},
        {"SelectedVehicle", int32_t{2}},
        {"Level", int32_t{12}}}},
      {"Settings.bytes",
       {{std::nullopt, 1.0f}, {std::nullopt, int32_t{1}}, {std::nullopt, int32_t{0}}, {std::nullopt, true}}},
      {"Vehicle0.bytes",
       {{"Upgrades", std::vector<bool>{true, false, true, true, false, false, true}},
        {"Fuel", 0.625f},
        {"Condition", 0.9137f},
        {"WheelWear", std::vector<float>{0.125f, -0.0f, FromBits(0x0020c49c), 1.5f}}}},
  };
}

// TRUCKGAME_TEST_DIR has to be an absolute path, since the reader refuses relative names that
// contain a separator.
fs::path GoldenPath(std::string_view name) { return fs::path(TRUCKGAME_TEST_DIR) / "golden" / name; }

TEST_F(SaveFileTest, GoldenFilesReadBackEveryValue) {
  for (const GoldenFile& g : GoldenFiles()) {
    SCOPED_TRACE(g.name);
    ASSERT_TRUE(fs::exists(GoldenPath(g.name)));
    ExpectHolds(SaveFileReader::Open(GoldenPath(g.name).string()), g.entries);
  }
  // The rotation is read back as the very bits that were written.
  SaveFileReader r = SaveFileReader::Open(GoldenPath("PlayerData.bytes").string());
  // Bits are compared so that a value merely close to the original does not pass.
  EXPECT_EQ(std::bit_cast<uint32_t>(r.ReadTransform("LastPosition").rotation.y),
            std::bit_cast<uint32_t>(0.4303326f));
}

TEST_F(SaveFileTest, WritingTheGoldenValuesGivesTheGoldenBytes) {
  for (const GoldenFile& g : GoldenFiles()) {
    SCOPED_TRACE(g.name);
    // The plain name puts the new file in the temporary directory, so the stored golden file is
    // read but not overwritten.
    SaveFileWriter w = SaveFileWriter::Open(g.name);
    WriteAll(w, g.entries);
    w.Commit();
    const std::optional<std::string> golden = ReadWholeFile(GoldenPath(g.name));
    // Without this check, a missing golden file would show up below as a mismatch against nullopt,
    // with no hint of the path.
    ASSERT_TRUE(golden) << "missing " << GoldenPath(g.name);
    EXPECT_EQ(ReadWholeFile(File(g.name)), golden);
  }
}

}  // namespace
}  // namespace engine

// The level's job board: the rows that GetJobs draws for a yard (destinations, trailer types,
// weights and the two rewards with their rounding), the destination lists of the first and the
// last point, and the same board for the same seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/Random.h"
#include "engine/persist/SaveFile.h"
#include "game/Formats.h"
#include "game/GameVariables.h"
#include "game/JobsManager.h"
#include "support/LevelFixture.h"

namespace tg {
namespace {

/// One row as the board's documented draws give it, recomputed here from the tables.
struct ExpectedRow {
  int finish = 0;
  int type = 0;
  int weight = 0;
  float distance = 0;
  // Both rewards are kept before rounding, so that a test can check that a value is an exact half
  // and then round it itself.
  float experienceRaw = 0;
  float priceRaw = 0;
};

// One table per start point. Its index is the destination's number less one, the same numbering
// the shuffled destinations use.
std::vector<float> DistanceTable(int point) {
  return SaveFileReader::Open(fmt::format("Distances{}.bytes?savelocation=resources", point)).ReadNextFloatArray();
}

// The nine names are read in sequence and their position is the trailer type, so cargo[0] belongs
// to type 0.
std::vector<std::string> Cargo() {
  SaveFileReader reader = SaveFileReader::Open("JobProperty.bytes?savelocation=resources");
  std::vector<std::string> out;
  for (int i = 0; i < 9; ++i) out.push_back(reader.ReadNextString());
  return out;
}

/// Replays the draws from `seed`: the destination shuffle, the type shuffle, then per row the
/// weight, the experience factor and the price factor.
std::vector<ExpectedRow> Replay(std::uint32_t seed, int start, std::size_t rows) {
  // Random is shared with the board. Replaying gives the same numbers only if the calls below come
  // in the same order and with the same ranges as the board's own.
  Random::InitState(seed);
  std::vector<int> destinations(10), types(9);
  // Ten destinations counted from 0, without the start: its slot takes index 10, which is point
  // 11. Start 4 gives 0, 1, 2, 10, 4 and so on up to 9. For start 11 no slot matches and points 1
  // to 10 remain.
  for (int i = 0; i < 10; ++i) destinations[i] = i == start - 1 ? 10 : i;
  for (int i = 0; i < 9; ++i) types[i] = i;
  auto shuffle = [](std::vector<int>& v) {
    // Each position swaps with itself or a later one, the upper bound being excluded. The last
    // step can pick just itself, yet its call stays so that the sequence of calls matches the
    // board's.
    for (int i = 0; i < static_cast<int>(v.size()); ++i) std::swap(v[i], v[Random::Range(i, static_cast<int>(v.size()))]);
  };
  shuffle(destinations);
  shuffle(types);
  const std::vector<float> distances = DistanceTable(start);
  std::vector<ExpectedRow> out;
  for (std::size_t j = 0; j < rows; ++j) {
    ExpectedRow row;
    row.finish = destinations[j] + 1;
    row.type = types[j];
    row.distance = distances[static_cast<std::size_t>(destinations[j])];
    // The integer range leaves out its upper end, so weights run from 15 to 34 tonnes.
    row.weight = Random::Range(15, 35);
    // For a distance of 1000 and 22 t the base is 1000 * 22 / 2200 = 10, so the experience lies
    // between 10 and 13.3. Keep the grouping and the float type: another order of operations can
    // change the last bit and turn an exact half into something else.
    row.experienceRaw = Random::Range(1.0f, 1.33f) * (row.distance * static_cast<float>(row.weight) / 2200.0f);
    // The same 1000 and 22 t give 1000 * 22 / 500 * 10 = 440, times a factor of its own up to
    // 1.33. This draw must follow the experience draw.
    row.priceRaw = Random::Range(1.0f, 1.33f) * (row.distance * static_cast<float>(row.weight) / 500.0f) * 10.0f;
    out.push_back(row);
  }
  return out;
}

/// Nearest integer, an exact half going to the even neighbour.
int HalfToEven(float v) {
  // Widening a float to double is exact, so the comparison with 0.5 below sees a true half and not
  // a rounded one.
  const double f = std::floor(static_cast<double>(v));
  const double rest = static_cast<double>(v) - f;
  if (rest > 0.5) return static_cast<int>(f) + 1;
  if (rest < 0.5) return static_cast<int>(f);
  // Only an exact half gets here: 442.5 has the even floor 442 and stays there, 849.5 has the odd
  // floor 849 and goes up to 850.
  return static_cast<int>(f) % 2 == 0 ? static_cast<int>(f) : static_cast<int>(f) + 1;
}

// Fixture with a running level for each test. Draw fills the level's own board, and drawing again
// replaces the rows, so one level serves many seeds and start points.
class JobBoardTest : public testing_support::LevelFixture {
 protected:
  void SetUp() override { LaunchLevel(); }

  JobsManager& Board() {
    JobsManager* board = GameVariables::jobsManager.get();
    EXPECT_NE(board, nullptr);
    return *board;
  }
  // Seeds immediately before GetJobs, so no other use of Random can slip in and shift the draws.
  void Draw(std::uint32_t seed, int start) {
    Random::InitState(seed);
    Board().GetJobs(start);
  }
};

TEST_F(JobBoardTest, RowsFollowTheDrawsTheTablesAndTheFormulas) {
  const std::vector<std::string> cargo = Cargo();
  for (int start = 1; start <= 11; ++start) {
    for (std::uint32_t seed : {1u, 2u, 77u, 4096u}) {
      Draw(seed, start);
      JobsManager& board = Board();
      // An ASSERT, because the loop below indexes five rows.
      ASSERT_EQ(board.uiJobList.size(), 5u);
      EXPECT_EQ(board.lastCreated, start);
      // Replay seeds Random afresh, so it can run after the board has drawn: the rows being
      // compared are already filled in.
      const std::vector<ExpectedRow> expected = Replay(seed, start, 5);
      for (std::size_t j = 0; j < 5; ++j) {
        SCOPED_TRACE(fmt::format("start {} seed {} row {}", start, seed, j));
        const UIJobProperty& row = board.uiJobList[j];
        const ExpectedRow& e = expected[j];
        const JobProperty& job = row.job;
        EXPECT_EQ(job.startPoint, start);
        EXPECT_EQ(job.finishPoint, e.finish);
        EXPECT_EQ(job.trailerType, e.type);
        EXPECT_EQ(job.jobWeight, e.weight);
        EXPECT_FLOAT_EQ(job.distance, e.distance);
        EXPECT_EQ(job.cargoCondition, 100);
        EXPECT_EQ(job.experience, HalfToEven(e.experienceRaw));
        EXPECT_EQ(job.JobPrice, HalfToEven(e.priceRaw));
        EXPECT_EQ(job.jobDefinition, cargo[static_cast<std::size_t>(e.type)]);
        EXPECT_EQ(row.points->text, fmt::format("FT{} >> FT{}", start, e.finish));
        EXPECT_EQ(row.weight->text, fmt::format("{} t", e.weight));
        EXPECT_EQ(row.distance->text, FormatGeneral(e.distance));
        EXPECT_EQ(row.price->text, std::to_string(job.JobPrice));
        EXPECT_EQ(row.jobDefinition->text, cargo[static_cast<std::size_t>(e.type)]);
        // Icon names count from 1 and types from 0, so type 0 shows TrailerIcon1.
        EXPECT_EQ(row.avatar->spriteName, fmt::format("TrailerIcon{}", e.type + 1));
      }
    }
  }
}

// Seeds whose draws give a reward of exactly n.5 at start point 1 (found by replaying the draws);
// the guard below proves each case is still an exact half.
TEST_F(JobBoardTest, ExactHalvesRoundToTheEvenNeighbour) {
  struct Case {
    std::uint32_t seed;
    std::size_t row;
    bool experience;  // else the price
    float raw;
    int rounded;
  };
  // Both rewards have halves that go down and halves that go up: 442.5 to 442 but 849.5 to 850,
  // 18.5 to 18 but 9.5 to 10. Rounding halves upward fails the first of each pair, cutting them
  // off fails the second.
  const Case cases[] = {
      {4089, 3, false, 442.5f, 442},     {22233, 0, false, 746.5f, 746}, {1485, 3, false, 849.5f, 850},
      {360989, 3, true, 18.5f, 18},      {749053, 2, true, 32.5f, 32},   {141600, 3, true, 9.5f, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("seed {} row {}", c.seed, c.row));
    const ExpectedRow e = Replay(c.seed, 1, 5)[c.row];
    // Compared exactly, without tolerance: a value a hair off the half would round to its nearest
    // integer and say nothing about ties.
    ASSERT_EQ(c.experience ? e.experienceRaw : e.priceRaw, c.raw);
    Draw(c.seed, 1);
    const JobProperty& job = Board().uiJobList[c.row].job;
    EXPECT_EQ(c.experience ? job.experience : job.JobPrice, c.rounded);
  }
}

TEST_F(JobBoardTest, DestinationsOfTheFirstAndTheLastPoint) {
  struct Case {
    int start;
    std::set<int> reachable;
  };
  // Every point can be reached except the start itself.
  const Case cases[] = {{1, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, {11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
  for (const Case& c : cases) {
    // A board shows five of the ten destinations, so the union is gathered over 60 seeds before it
    // is compared with the full list.
    std::set<int> seen;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
      Draw(seed, c.start);
      std::set<int> destinations, types;
      for (const UIJobProperty& row : Board().uiJobList) {
        destinations.insert(row.job.finishPoint);
        types.insert(row.job.trailerType);
        EXPECT_GE(row.job.jobWeight, 15);
        EXPECT_LE(row.job.jobWeight, 34);
      }
      // Sets drop duplicates, so a size of five means that no two rows share a destination; the
      // same holds for the trailer types.
      EXPECT_EQ(destinations.size(), 5u) << "start " << c.start << " seed " << seed;
      EXPECT_EQ(types.size(), 5u) << "start " << c.start << " seed " << seed;
      seen.insert(destinations.begin(), destinations.end());
    }
    EXPECT_EQ(seen, c.reachable) << "start " << c.start;
  }
}

TEST_F(JobBoardTest, TheSameSeedDrawsTheSameBoard) {
  // Copies the rows into strings, because the next Draw changes the board they were read from.
  auto snapshot = [this] {
    std::vector<std::string> rows;
    for (const UIJobProperty& row : Board().uiJobList)
      rows.push_back(fmt::format("{}|{}|{}|{}|{}|{}", row.points->text, row.weight->text, row.distance->text,
                                 row.price->text, row.job.experience, row.avatar->spriteName));
    return rows;
  };
  Draw(123, 4);
  const auto first = snapshot();
  Draw(123, 4);
  EXPECT_EQ(snapshot(), first);
  // A neighbouring seed must give another board, otherwise a board that ignores the seed would
  // pass the check above.
  Draw(124, 4);
  EXPECT_NE(snapshot(), first);
}

TEST_F(JobBoardTest, ReshuffleIsTheDocumentedSwapWalk) {
  std::vector<int> shuffled = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  Random::InitState(9);
  JobsManager::reshuffle(shuffled);
  std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  Random::InitState(9);
  // The same walk as in Replay, written out with the nine elements' bound, so it also confirms the
  // shuffle on which the expected rows rest.
  for (int i = 0; i < 9; ++i) std::swap(expected[i], expected[Random::Range(i, 9)]);
  EXPECT_EQ(shuffled, expected);
  // Sorting a copy shows that the shuffle only reorders: no number is lost or doubled.
  std::vector<int> sorted = shuffled;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // This is the factor 10 at the end of the price formula in Replay.
  EXPECT_EQ(JobsManager::getPriceConstant(), 10);
}

}  // namespace
}  // namespace tg

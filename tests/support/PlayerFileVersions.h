#pragma once
// Recognisable versions of each of the player's save files: a test writes version 1 or 2 of one
// and reads back which version it holds, through the player-files module.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "menus/PlayerFiles.h"

namespace testing_support {

/// One player file: how to write a recognisable version of it and read back which version it holds.
struct FileCase {
  const char* file;
  std::function<void(int version)> write;
  std::function<int()> read;  // the version found, 0 for the first-run values
};

inline std::vector<FileCase> FileCases() {
  return {
      {"PlayerData.bytes",
       [](int v) {
         tg::PlayerRecord p = tg::PlayerFiles::ReadPlayer();
         p.cash = 1000 * v;
         p.experience = 10 * v;
         tg::PlayerFiles::WritePlayer(p);
       },
       [] {
         tg::PlayerRecord p = tg::PlayerFiles::ReadPlayer();
         EXPECT_EQ(p.experience, p.cash / 100);
         EXPECT_EQ(p.level, 1);
         return p.cash / 1000;
       }},
      {"Settings.bytes",
       [](int v) { tg::PlayerFiles::WriteSettings({0.25f * static_cast<float>(v), 2, v % 3, false}); },
       [] {
         tg::SettingsRecord s = tg::PlayerFiles::ReadSettings();
         return s.musicOn ? 0 : static_cast<int>(std::lround(s.musicVolume * 4));
       }},
      {"Vehicle1.bytes",
       [](int v) { tg::PlayerFiles::WriteDistance(1, 100.0f * static_cast<float>(v)); },
       [] {
         tg::VehicleProperty t = tg::PlayerFiles::ReadVehicle(1);
         EXPECT_EQ(t._price, tg::PlayerFiles::FirstRunVehicle(1)._price);
         return static_cast<int>(std::lround(t._distanceTravelled / 100));
       }},
      {"GameData.bytes",
       [](int v) { tg::PlayerFiles::WriteGameData({v == 1, v == 2, true}); },
       [] {
         std::vector<bool> f = tg::PlayerFiles::ReadGameData();
         return !f.at(2) ? 0 : f.at(0) ? 1 : 2;
       }},
  };
}

}  // namespace testing_support

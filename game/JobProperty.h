/*
 * Carries one delivery job as a plain value: the board builds it for a row, and taking the row
 * copies it into the level registry.
 */
#pragma once
// One delivery job offered on the board.
#include <string>

#include "engine/Reflection.h"

namespace tg {
using namespace engine;

struct JobProperty {
  int startPoint = 0;
  // Jobs made by the board have 1 to 11 here; 0 is just the default.
  int finishPoint = 0;
  float distance = 0;
  std::string jobDefinition;
  int jobWeight = 0;
  int JobPrice = 0;
  // Not a constructor parameter: both constructors start it at 100.
  int cargoCondition = 100;
  int experience = 0;
  // Counted from 0, unlike the icon names, where type 0 is "TrailerIcon1".
  int trailerType = 0;

  JobProperty() = default;
  JobProperty(int st, int fp, float dist, std::string jobD, int jobW, int jobP, int xp, int trailerT)
      : startPoint(st), finishPoint(fp), distance(dist), jobDefinition(std::move(jobD)), jobWeight(jobW),
        JobPrice(jobP), cargoCondition(100), experience(xp), trailerType(trailerT) {}

  void Reflect(FieldVisitor& v) {
    v.Field("startPoint", startPoint);
    v.Field("finishPoint", finishPoint);
    v.Field("distance", distance);
    v.Field("jobDefinition", jobDefinition);
    v.Field("jobWeight", jobWeight);
    v.Field("JobPrice", JobPrice);
    v.Field("cargoCondition", cargoCondition);
    v.Field("experience", experience);
    v.Field("trailerType", trailerType);
  }
};

}  // namespace tg

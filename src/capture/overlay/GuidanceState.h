// GuidanceState: the shooting state the capture overlay draws, read field by field from the
// session's ShootingManager once per overlay frame (the fields are relaxed atomics there, so a
// snapshot may mix values of two neighbouring ticks, which a drawing tolerates). Plain value.
#pragma once

#include "capture/session/ShootingManager.h"

namespace kv::capture {

struct GuidanceState {
  double meetProgress = 0;  // 0: halves apart, 1: joined (the shot window is reached)
  int direction = 0;        // +1 the right half moves left, -1 the left half moves right
  double leftHalfAngle = 0, rightHalfAngle = 0;  // radians, about the view axis
  double leftHalfScale = 1, rightHalfScale = 1;
  double holdAngle = 0;           // radians of the green ring (2 pi: full)
  double coverage = 0;            // radians
  double coverageScale = 1;       // coverage * coverageScale is the blue disc's sweep
  double levelX = 0, levelY = 0;  // the level bubble's offset, -1..1 of its range
  LevelState levelState = LevelState::kTilted;
  bool usesMotion = true;  // device-motion path: the level bubble exists

  static GuidanceState from(const ShootingManager& s) {
    GuidanceState g;
    g.meetProgress = s.meetProgress();
    g.direction = s.direction();
    g.leftHalfAngle = s.leftHalfAngle();
    g.rightHalfAngle = s.rightHalfAngle();
    g.leftHalfScale = s.leftHalfScale();
    g.rightHalfScale = s.rightHalfScale();
    g.holdAngle = s.holdAngle();
    g.coverage = s.coverage();
    g.coverageScale = s.coverageScale();
    g.levelX = s.levelX();
    g.levelY = s.levelY();
    g.levelState = s.levelState();
    g.usesMotion = s.usesMotion();
    return g;
  }
};

}  // namespace kv::capture

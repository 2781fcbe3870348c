#pragma once
// The load retry and floor waterfall, the same for every format: after a failed load (and a
// failed show of the rewarded formats) a slot is retried while the device has a network and the
// slot has made fewer than `maxRetries` passes through its floor group. Each retry waits
// `stepSeconds` × the passes made so far, then moves to the next floor; after the last floor a
// pass is complete and the next retry starts again from the first.
//
// With F floors that is at most maxRetries × F retries per run of failures, and retry j (from 1)
// waits stepSeconds × ((j − 1) div F): a network that never fills can never make the manager load
// in a loop faster than that, whatever the failure pattern. Only a successful load starts the
// count again.
namespace tg {

struct RetryStep {
  /// False: no retry now; the slot waits until the game asks for the format again.
  bool proceed = false;
  /// Real-time seconds to wait before the floor moves on and the load is made.
  float delaySeconds = 0;
  /// The format's wanted floor index and the slot's completed passes after this retry.
  int nextFloor = 0;
  int nextPasses = 0;
};

/// Whether a retry is attempted at all, decided when the failure is handed to the main thread.
inline bool RetryAllowed(bool reachable, int passes, int maxRetries) { return reachable && passes < maxRetries; }

/// The step of one retry that has been allowed.
inline RetryStep PlanRetry(int passes, int wantedFloor, int floorCount, float stepSeconds) {
  RetryStep step;
  step.proceed = true;
  step.delaySeconds = stepSeconds * static_cast<float>(passes);
  step.nextFloor = wantedFloor + 1;
  step.nextPasses = passes;
  // An index past the end (another slot of the format may have more floors) also ends the pass.
  if (step.nextFloor >= floorCount) {
    step.nextPasses = passes + 1;
    step.nextFloor = 0;
  }
  return step;
}

}  // namespace tg

/*
 * Tries the rules in order of priority and returns at the first match, scanning the window at most
 * twice. It changes nothing, so the caller must mark the chosen candidate as taken before anyone
 * chooses again.
 */
#include "decoder/parallel_choice.h"

namespace zelk {

std::optional<JobChoice> ChooseJob(std::span<const CandidateState> window, size_t position, PlanesId last,
                                   PlanesId caller) {
  if (!window.empty() && window.front().offset == position && window.front().progress == Progress::kWaiting) {
    return JobChoice{0, 0};
  }
  for (size_t i = 0; i < window.size(); ++i) {
    if (window[i].type == PictureType::kIntra && window[i].progress == Progress::kWaiting) return JobChoice{i, 0};
  }
  // Only delta and repeat candidates are left waiting.
  PlanesId reference = 0;  // for the candidates at i
  bool known = true;
  std::optional<JobChoice> first;
  for (size_t i = 0; i < window.size(); ++i) {
    const CandidateState& c = window[i];
    if (c.type == PictureType::kIntra) {
      if (c.progress != Progress::kDone) {
        // Hides the candidates behind it until a later intra candidate has decoded; a failed one
        // changes neither variable.
        known = false;
      } else if (c.planes != 0) {
        reference = c.planes;
        known = true;
      }
      continue;
    }
    if (c.progress != Progress::kWaiting || !known) continue;
    // Used only to compare with `last`; the choice itself still reports 0 for the caller's planes.
    const PlanesId planes = reference != 0 ? reference : caller;
    if (planes != 0 && planes == last) return JobChoice{i, reference};
    if (!first) first = JobChoice{i, reference};
  }
  return first;
}

}  // namespace zelk

// The one state record, the phases it moves through and the page's clock.

const state = {
  language: "de",
  preset: DEFAULT_PRESET,
  file: null,
  phase: "idle",
  progress: 0,
  result: null,
  error: null,
  savedPath: null,
  listening: "fixed",
  // The job's clock: when it started and its first and latest progress
  // ({ at, percent }), for the elapsed time and the estimate of time left.
  startedAt: null,
  firstProgress: null,
  lastProgress: null,
  // A re-run's failure, shown beside the earlier result it gave back.
  rerunError: null,
  // A file handed over by the shell while the page was busy, opened next.
  pendingOpen: null,
  // Whether the louder side of the A/B comparison plays turned down.
  levelMatch: true,
};

// Milliseconds of a steady clock; tests put their own in its place.
const clock = {
  now: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
};

// The one state record, the phases it moves through and the page's clock.

/**
 * An opened file as inspect_file describes it.
 * @typedef {object} FileInfo
 * @property {string} path
 * @property {string} name
 * @property {string} extension
 * @property {number} sizeBytes
 * @property {number} durationSeconds
 * @property {string} codec
 * @property {string} sampleRate "44100 Hz"
 * @property {number} channels
 * @property {number} bitRate
 */

/**
 * A finished job's result: the processed file in the cache and what it was
 * made from; savedTo and originalReplaced once it was saved.
 * @typedef {object} JobResult
 * @property {string} outputPath
 * @property {string} suggestedName
 * @property {number} sizeBytes
 * @property {string} preset
 * @property {FileInfo} file
 * @property {string} [savedTo]
 * @property {boolean} [originalReplaced]
 */

/**
 * An error the shell answered, split into a code the catalogue knows
 * ("unknown" for anything else) and its detail.
 * @typedef {{ code: string, detail: string }} PageError
 */

/** @typedef {"idle" | "working" | "done" | "error"} Phase */
/** @typedef {"original" | "fixed"} Side */
/** @typedef {{ at: number, percent: number }} ProgressMark */
/** @typedef {{ format: string, ceiling: string }} ExportChoice the save's format ("same", "flac", "wav") and ceiling ("none", "-1") */

const state = {
  /** @type {"de" | "en"} */
  language: "de",
  preset: DEFAULT_PRESET,
  /** @type {FileInfo | null} */
  file: null,
  /** @type {Phase} */
  phase: "idle",
  progress: 0,
  // While the working phase renders the result again to save it in another
  // format or under a ceiling: what was chosen.
  /** @type {ExportChoice | null} */
  exporting: null,
  /** @type {JobResult | null} */
  result: null,
  /** @type {PageError | null} */
  error: null,
  /** @type {string | null} */
  savedPath: null,
  /** @type {Side} */
  listening: "fixed",
  // The job's clock: when it started and each rise of its progress, for the
  // elapsed time and the estimate of time left; the job's length expected
  // from the rate kept for its preset; the estimate shown last.
  /** @type {number | null} */
  startedAt: null,
  /** @type {ProgressMark[]} */
  progressMarks: [],
  /** @type {number | null} */
  expectedSeconds: null,
  /** @type {{ at: number, seconds: number } | null} */
  shownEstimate: null,
  // A re-run's failure, shown beside the earlier result it gave back.
  /** @type {PageError | null} */
  rerunError: null,
  // A file handed over by the shell while the page was busy, opened next.
  /** @type {string | null} */
  pendingOpen: null,
  // Whether the louder side of the A/B comparison plays turned down.
  levelMatch: true,
  // The whole-file results of the open file by preset, the shown one among
  // them: a run with another preset keeps the earlier ones. They go when
  // the file goes.
  /** @type {Record<string, JobResult>} */
  keptResults: {},
  // The preview of the loaded file while nothing else fills the result panel.
  /** @type {Audition | null} */
  audition: null,
  // The preset the previews' measurements suggest, for the file at path.
  /** @type {(PresetSuggestion & { path: string }) | null} */
  suggestion: null,

  // Not drawn, but kept between events:
  // Each result's analysis ({ status: "running" | "ready" | "failed" |
  // "dropped", data }), kept beside the result record rather than in it.
  analyses: new WeakMap(),
  // The dialog on screen: its settle function, the answer Escape gives and
  // the element that had the focus before it opened; or null.
  dialog: null,
  // The asking action under way (a promise), or null. A close request or a
  // file handed over meanwhile waits for it to end.
  flow: null,
  closeAfterFlow: false,
  // The flow of a close request, while its question is on screen.
  closingFlow: null,
  // Set while a flow waits for inspect_file's answer ({ givenUp }).
  inspection: null,
  // Set when closing stopped a job: the close goes on once the job answered.
  closeAfterJob: false,
  // The timer that redraws the job's elapsed time every second.
  jobTicker: null,
  // A position and playing flag to restore once the player's new source has
  // loaded its metadata (see setListening).
  pendingRestore: null,
  // The player's volume as the user set it on its controls (a side turned
  // down by the level match plays at a share of it), and the volume the page
  // itself gave the player last.
  userVolume: 1,
  pageVolume: 1,
  // The version text of the shell, once it answered; the about dialog shows it.
  appVersion: "",
};

// Every change of phase goes through `transition`: an event, the phase it
// leads to and the fields it resets; the event's own values (a result, an
// error) come on top.
//
//   idle/error/done --start--> working --finish--> done
//                              working --restore--> done   (a re-run's earlier result)
//                              working --cancel--> idle    (nothing to give back)
//   done --show--> done        (another preset's kept result)
//   any --fail--> error        any --clear--> idle         (both drop the kept results)
const TRANSITIONS = {
  start: {
    phase: "working",
    reset: { result: null, error: null, savedPath: null, rerunError: null, progress: 0, exporting: null },
  },
  finish: { phase: "done", reset: { progress: 100, listening: "fixed" } },
  restore: { phase: "done", reset: { error: null, progress: 100, exporting: null } },
  show: { phase: "done", reset: { error: null, rerunError: null, progress: 100 } },
  cancel: { phase: "idle", reset: { progress: 0 } },
  fail: { phase: "error", reset: { result: null }, dropsKept: true },
  clear: {
    phase: "idle",
    reset: { result: null, error: null, savedPath: null, rerunError: null, progress: 0, listening: "fixed" },
    dropsKept: true,
  },
};

/** Whether a job runs; asked anew after an await, since the phase may have moved meanwhile. */
function jobRunning() {
  return state.phase === "working";
}

/**
 * Moves the page to the phase of `event`.
 * @param {keyof typeof TRANSITIONS} event
 * @param {Partial<typeof state>} [values] what the event brings
 */
function transition(event, values = {}) {
  const { phase, reset, dropsKept } = TRANSITIONS[event];
  Object.assign(state, reset, values, { phase });
  if (dropsKept) state.keptResults = {};
}

// Milliseconds of a steady clock; tests put their own in its place.
const clock = {
  now: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
};

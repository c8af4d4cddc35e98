// The time left of a running job. At first it comes from the file's length
// and the rate this machine took for the preset before (the shell keeps it);
// once the run's own speed is steady, from that speed. ffmpeg starts slower
// than it goes on, so its first seconds do not count for the speed. What is
// shown counts down and changes once a second at most, each time by less
// than half of what it said, so the next second never contradicts it.

// The run's own speed: from the progress of the last SPEED_WINDOW_MS, not
// counting the first WARM_UP_MS, once that spans STEADY_SPAN_MS.
const SPEED_WINDOW_MS = 12000;
const WARM_UP_MS = 2000;
const STEADY_SPAN_MS = 3000;
// How long the run's own speed takes to replace the expected length.
const TAKE_OVER_MS = 4000;
// A shown estimate holds (counting down) this long before it may change;
// it keeps counting down while the new figure is within STEADY_BAND of what
// it says (so that the noise of whole percents does not make it climb and
// fall), else moves SMOOTHING of the way toward it, never by MOST_CHANGE or
// more of what it says by then.
const HOLD_MS = 1000;
const STEADY_BAND = 0.1;
const SMOOTHING = 0.5;
const MOST_CHANGE = 0.5;

/**
 * What the estimate is made from.
 * @typedef {object} JobClock
 * @property {number} startedAt when the job started (ms of the page's clock)
 * @property {ProgressMark[]} marks each rise of the progress, oldest first
 * @property {number | null} expectedSeconds the whole job's expected length
 *   (the file's length at the rate kept for the preset), null when unknown
 */

/** @typedef {{ at: number, seconds: number }} ShownEstimate */

/**
 * Seconds left at `now` by the run's own speed, or null while that is not
 * steady yet.
 * @param {ProgressMark[]} marks
 * @param {number} now
 * @returns {number | null}
 */
function measuredSecondsLeft(marks, now) {
  if (marks.length < 2) return null;
  const last = marks[marks.length - 1];
  const from = Math.max(marks[0].at + WARM_UP_MS, last.at - SPEED_WINDOW_MS);
  const start = marks.find((mark) => mark.at >= from);
  if (!start || last.at - start.at < STEADY_SPAN_MS || last.percent <= start.percent) return null;
  const percentPerMs = (last.percent - start.percent) / (last.at - start.at);
  return Math.max(0, (100 - last.percent) / percentPerMs - (now - last.at)) / 1000;
}

/**
 * The best figure at `now`: the expected length minus the time gone, handing
 * over to the run's own speed once that is steady; null when neither is known.
 * @param {JobClock} job
 * @param {number} now
 * @returns {number | null}
 */
function rawSecondsLeft(job, now) {
  const measured = measuredSecondsLeft(job.marks, now);
  const expected = job.expectedSeconds === null ? null : Math.max(0, job.expectedSeconds - (now - job.startedAt) / 1000);
  if (measured === null) return expected;
  if (expected === null) return measured;
  const steadySince = job.marks[0].at + WARM_UP_MS + STEADY_SPAN_MS;
  const weight = Math.min(1, Math.max(0, (now - steadySince) / TAKE_OVER_MS));
  return expected + weight * (measured - expected);
}

/**
 * The estimate to show at `now`, after `shown` (null before the first):
 * held for a second, then moved toward the best figure within the bounds.
 * Once there is one it stays, counting down, even when no figure is known.
 * @param {ShownEstimate | null} shown
 * @param {number | null} raw
 * @param {number} now
 * @returns {ShownEstimate | null}
 */
function nextEstimate(shown, raw, now) {
  if (!shown) return raw === null ? null : { at: now, seconds: raw };
  if (raw === null || now - shown.at < HOLD_MS) return shown;
  const due = shownSeconds(shown, now);
  if (Math.abs(raw - due) <= STEADY_BAND * due) return shown;
  const low = due * (1 - MOST_CHANGE);
  const high = Math.max(due * (1 + MOST_CHANGE), due + 1);
  const aimed = due + SMOOTHING * (raw - due);
  return { at: now, seconds: Math.min(high, Math.max(low, aimed)) };
}

/**
 * What a shown estimate says at `now`: it counts down, never below zero.
 * @param {ShownEstimate} shown
 * @param {number} now
 */
function shownSeconds(shown, now) {
  return Math.max(0, shown.seconds - (now - shown.at) / 1000);
}

/**
 * Moves the job's shown estimate on to `now`; answers the seconds to show,
 * or null while there is nothing to tell yet.
 * @param {number} now
 * @returns {number | null}
 */
function estimateSecondsLeft(now) {
  if (state.startedAt === null) return null;
  const job = { startedAt: state.startedAt, marks: state.progressMarks, expectedSeconds: state.expectedSeconds };
  state.shownEstimate = nextEstimate(state.shownEstimate, rawSecondsLeft(job, now), now);
  return state.shownEstimate ? shownSeconds(state.shownEstimate, now) : null;
}

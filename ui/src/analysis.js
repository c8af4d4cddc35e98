// The analysis: what the processing changed, as the native side measured it.

const finite = (value) => (typeof value === "number" && Number.isFinite(value) ? value : null);

/**
 * The answer of analyse_result as the page draws it, or null when it is no
 * analysis: loudness and true peak of both sides, the bands, and the
 * spectrum's points { hz, input, output } (levels null where not measured).
 */
function readAnalysis(data) {
  if (data === null || typeof data !== "object") return null;
  const side = (record) => ({
    loudness: finite(record ? record.loudnessLufs : null),
    truePeak: finite(record ? record.truePeakDbtp : null),
  });
  const bands = (Array.isArray(data.bands) ? data.bands : [])
    .filter((band) => band && finite(band.fromHz) !== null && finite(band.toHz) !== null)
    .map((band) => ({ fromHz: band.fromHz, toHz: band.toHz, changeDb: finite(band.changeDb) }));
  const spectrum = data.spectrum !== null && typeof data.spectrum === "object" ? data.spectrum : {};
  const list = (name) => (Array.isArray(spectrum[name]) ? spectrum[name] : []);
  const inputDb = list("inputDb");
  const outputDb = list("outputDb");
  const points = [];
  list("frequenciesHz").forEach((hz, at) => {
    // A little slack for frequencies rounded at the axis's ends.
    if (finite(hz) === null || hz < SPECTRUM_MIN_HZ * 0.99 || hz > SPECTRUM_MAX_HZ * 1.01) return;
    points.push({ hz, input: finite(inputDb[at]), output: finite(outputDb[at]) });
  });
  return { input: side(data.input), output: side(data.output), bands, points };
}

/**
 * The analysis kept for a result, or null.
 * @param {JobResult | null} result
 */
function analysisOf(result) {
  return result ? state.analyses.get(result) || null : null;
}

/**
 * Measures a result in the background. The answer only ever reaches the
 * result it was asked for, so a late one can never show beside a newer result.
 */
function startAnalysis(result) {
  const analysis = { status: "running", data: null };
  state.analyses.set(result, analysis);
  invoke("analyse_result", { input: result.file.path, output: result.outputPath })
    .then(
      (data) => {
        analysis.data = readAnalysis(data);
        analysis.status = analysis.data ? "ready" : "failed";
      },
      (error) => {
        // A newer job dropped it: a re-run that fails brings its result back
        // and asks again. Shown, it is no longer coming: unavailable.
        const dropped = isCancelled(error) && state.result !== result;
        analysis.status = dropped ? "dropped" : "failed";
      },
    )
    .then(() => {
      if (state.result !== result || state.phase !== "done" || analysisOf(result) !== analysis) return;
      renderResult();
      applyVolume();
    });
}

/**
 * A result brought back without a finished analysis asks for one again.
 * @param {JobResult} result
 */
function resumeAnalysis(result) {
  const analysis = analysisOf(result);
  const status = analysis ? analysis.status : null;
  if (status !== "ready" && status !== "failed") startAnalysis(result);
}

/** The shown result goes: its measurement, still running, is stopped. */
function dropAnalysis() {
  const analysis = analysisOf(state.result);
  if (!analysis || analysis.status !== "running") return;
  analysis.status = "dropped";
  invoke("cancel_analysis", {}).catch(() => {});
}

/**
 * Processed minus original loudness in LU, or null without both measured.
 * @param {JobResult | null} result
 * @returns {number | null}
 */
function loudnessDifference(result) {
  const analysis = analysisOf(result);
  if (!analysis || analysis.status !== "ready") return null;
  const { input, output } = analysis.data;
  if (input.loudness === null || output.loudness === null) return null;
  return output.loudness - input.loudness;
}

/**
 * The gain a side plays at: the louder one, with matching on, is turned down to the other.
 * @param {Side} side
 * @returns {number}
 */
function sideGain(side) {
  if (state.phase !== "done" || !state.levelMatch) return 1;
  const difference = loudnessDifference(state.result);
  if (difference === null || Math.abs(difference) < SAME_LOUDNESS_LU) return 1;
  const louder = difference > 0 ? "fixed" : "original";
  return side === louder ? 10 ** (-Math.abs(difference) / 20) : 1;
}

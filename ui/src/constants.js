// Fixed values the page is built on: presets, keys, times, the spectrum's scale.

const DEFAULT_PRESET = "balanced";
const PRESET_ORDER = ["gentle", "balanced", "strong", "deep", "rescue", "total"];
const PRESET_ICONS = {
  gentle: "feather",
  balanced: "sliders",
  strong: "wave",
  deep: "sparkles",
  rescue: "medkit",
  total: "zap",
};
const LANGUAGE_KEY = "klarvo-audio-language";
const DROPPABLE_AUDIO = /\.(mp3|m4a)$/i;
const PRODUCT_NAME = "Klarvo Audio";
// A click on Cancel this soon after the job started is the second half of
// the double click that started it, not a decision to stop.
const CANCEL_GUARD_MS = 500;
const CLOCK_TICK_MS = 1000;

// The spectrum picture: 20 Hz–20 kHz on a logarithmic axis, drawn into a
// view box of SPECTRUM_WIDTH × SPECTRUM_HEIGHT that the page stretches to the
// box; its level axis spans SPECTRUM_RANGE_DB below a top rounded up to
// SPECTRUM_STEP_DB, with a tick every SPECTRUM_STEP_DB.
const SPECTRUM_MIN_HZ = 20;
const SPECTRUM_MAX_HZ = 20000;
const SPECTRUM_WIDTH = 1000;
const SPECTRUM_HEIGHT = 100;
const SPECTRUM_RANGE_DB = 60;
const SPECTRUM_STEP_DB = 20;
// Labelled frequencies (the axis's three decades) and the finer grid lines.
const SPECTRUM_LABELS_HZ = [20, 200, 2000, 20000];
const SPECTRUM_GRID_HZ = [50, 100, 500, 1000, 5000, 10000];
// A band lowered by at least this much is set off in the accent colour.
const NOTABLE_CUT_DB = 0.5;
// Loudness closer than this counts as the same: no side is turned down.
const SAME_LOUDNESS_LU = 0.05;

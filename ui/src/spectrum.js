// The spectrum picture: both sides' curves and what the processing took away.

const SVG_NS = "http://www.w3.org/2000/svg";

function svgElement(tag, attributes) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  return node;
}

const coordinate = (value) => String(Math.round(value * 10) / 10);

function spectrumX(hz) {
  const share = Math.log(hz / SPECTRUM_MIN_HZ) / Math.log(SPECTRUM_MAX_HZ / SPECTRUM_MIN_HZ);
  return Math.min(1, Math.max(0, share)) * SPECTRUM_WIDTH;
}

/** The level axis: its top, rounded up to a tick, and its bottom. */
function spectrumScale(points) {
  const levels = points.flatMap((point) => [point.input, point.output]).filter((level) => level !== null);
  const loudest = levels.length > 0 ? Math.max(...levels) : -SPECTRUM_STEP_DB;
  const top = Math.ceil((loudest + 1) / SPECTRUM_STEP_DB) * SPECTRUM_STEP_DB + 0; // + 0: never -0
  return { top, bottom: top - SPECTRUM_RANGE_DB };
}

function spectrumY(level, scale) {
  const clamped = Math.min(scale.top, Math.max(scale.bottom, level));
  return ((scale.top - clamped) / SPECTRUM_RANGE_DB) * SPECTRUM_HEIGHT;
}

/** One side's curve; it breaks where a level is missing. */
function curvePath(points, side, scale) {
  let path = "";
  let drawing = false;
  for (const point of points) {
    if (point[side] === null) {
      drawing = false;
      continue;
    }
    path += `${drawing ? "L" : "M"}${coordinate(spectrumX(point.hz))} ${coordinate(spectrumY(point[side], scale))}`;
    drawing = true;
  }
  return path;
}

/** The area the processing took away: from the original's curve down to a lower processed one. */
function reductionPath(points, scale) {
  const runs = [[]];
  for (const point of points) {
    if (point.input === null || point.output === null) runs.push([]);
    else runs[runs.length - 1].push(point);
  }
  return runs
    .filter((run) => run.length > 1)
    .map((run) => {
      const upper = run.map((point) => [point.hz, point.input]);
      const lower = run.map((point) => [point.hz, Math.min(point.input, point.output)]).reverse();
      const corners = [...upper, ...lower].map(
        ([hz, level]) => `${coordinate(spectrumX(hz))} ${coordinate(spectrumY(level, scale))}`,
      );
      return `M${corners.join("L")}Z`;
    })
    .join("");
}

/** An axis label: the first with its unit ("20 Hz"), the rest short ("200", "2k"). */
function frequencyTick(hz, first) {
  if (first) return `${formatHertz(hz)} Hz`;
  return hz >= 1000 ? `${formatHertz(hz / 1000)}k` : formatHertz(hz);
}

/**
 * Draws both spectra into box: the curves and the reduction in an SVG that
 * stretches to the box (its lines keep their width), the axes' labels as
 * text placed over it, so that they keep their size at any width.
 */
function drawSpectrum(box, points) {
  const scale = spectrumScale(points);
  const svg = svgElement("svg", {
    viewBox: `0 0 ${SPECTRUM_WIDTH} ${SPECTRUM_HEIGHT}`,
    preserveAspectRatio: "none",
    "aria-hidden": "true",
    focusable: "false",
  });
  const line = (className, x1, y1, x2, y2) =>
    svgElement("line", {
      class: className,
      x1: coordinate(x1),
      y1: coordinate(y1),
      x2: coordinate(x2),
      y2: coordinate(y2),
      "vector-effect": "non-scaling-stroke",
    });
  const grid = svgElement("g", { class: "spectrum-grid" });
  for (const hz of SPECTRUM_GRID_HZ) grid.append(line("minor", spectrumX(hz), 0, spectrumX(hz), SPECTRUM_HEIGHT));
  for (const hz of SPECTRUM_LABELS_HZ) grid.append(line("major", spectrumX(hz), 0, spectrumX(hz), SPECTRUM_HEIGHT));
  const levels = [];
  for (let level = scale.top; level >= scale.bottom; level -= SPECTRUM_STEP_DB) levels.push(level);
  for (const level of levels) {
    const y = spectrumY(level, scale);
    grid.append(line("major", 0, y, SPECTRUM_WIDTH, y));
  }
  const path = (className, d) => svgElement("path", { class: className, d, "vector-effect": "non-scaling-stroke" });
  svg.append(grid);
  const reduction = reductionPath(points, scale);
  if (reduction) svg.append(path("spectrum-reduction", reduction));
  for (const [side, className] of [
    ["input", "spectrum-original"],
    ["output", "spectrum-processed"],
  ]) {
    const d = curvePath(points, side, scale);
    if (d) svg.append(path(className, d));
  }
  const plot = element("div", "spectrum-plot");
  plot.append(svg);

  const frequencies = element("div", "spectrum-axis hz");
  SPECTRUM_LABELS_HZ.forEach((hz, at) => {
    const label = element("span", "tick", frequencyTick(hz, at === 0));
    if (at === 0) label.classList.add("start");
    if (at === SPECTRUM_LABELS_HZ.length - 1) label.classList.add("end");
    label.style.left = `${coordinate((spectrumX(hz) / SPECTRUM_WIDTH) * 100)}%`;
    frequencies.append(label);
  });
  const decibels = element("div", "spectrum-axis db");
  for (const level of levels) {
    const label = element("span", "tick", formatNumber(level, 0));
    label.style.top = `${coordinate((spectrumY(level, scale) / SPECTRUM_HEIGHT) * 100)}%`;
    decibels.append(label);
  }
  box.replaceChildren(plot, frequencies, decibels, element("span", "spectrum-unit", "dB"));
}

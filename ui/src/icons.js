// Glyphs: SVG child markup inside a 24 × 24 view box, stroked by `icon`, and
// the elements that show them.

const ICONS = {
  feather: '<path d="M20 4c-7.5 0-12.5 4.5-13.5 12.5L6 18h2.5c7-.5 11-5 11.5-14z"/><path d="M4 20 15 9"/><path d="M9 14.5h5.5"/>',
  sliders: '<path d="M4 6h16M4 12h16M4 18h16"/><path d="M8 4v4M15.5 10v4M10.5 16v4"/>',
  wave: '<path d="M4 20v-5M7.2 20V9M10.4 20V5M13.6 20v-8M16.8 20V7M20 20v-4"/>',
  sparkles: '<path d="M10 6q.8 6.2 7 7-6.2.8-7 7-.8-6.2-7-7 6.2-.8 7-7z"/><path d="M19 2.5v5M16.5 5h5"/>',
  medkit: '<rect x="3" y="7" width="18" height="13" rx="2.5"/><path d="M9 7V5.5a1.5 1.5 0 0 1 1.5-1.5h3A1.5 1.5 0 0 1 15 5.5V7"/><path d="M12 10.5v6M9 13.5h6"/>',
  zap: '<path d="M13.5 2.5 5 13.5h6.5l-1 8 8.5-11h-6.5z"/>',
  check: '<path d="m5 12.5 4.5 4.5L19 7.5"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  x: '<path d="m6 6 12 12M18 6 6 18"/>',
  arrow: '<path d="M5 12h14M13 6l6 6-6 6"/>',
  lock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3M12 15v2"/>',
  menu: '<path d="M4 6h16M4 12h16M4 18h16"/>',
  headphones: '<path d="M4 17v-5a8 8 0 0 1 16 0v5"/><path d="M4 15h3v6H5.5A1.5 1.5 0 0 1 4 19.5zM20 15h-3v6h1.5a1.5 1.5 0 0 0 1.5-1.5z"/>',
  inbox: '<path d="M3 13h5l1.5 3h5l1.5-3h5"/><path d="M6 5h12l3 8v5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-5z"/>',
  download: '<path d="M12 3.5v11M7.5 10l4.5 4.5 4.5-4.5"/><path d="M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3"/>',
  folder: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2.5h8a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  rotate: '<path d="M4 12a8 8 0 1 0 2.34-5.66"/><path d="M6.34 2.34v4h4"/>',
  swap: '<path d="M4 8h15M15 4l4 4-4 4"/><path d="M20 16H5M9 12l-4 4 4 4"/>',
  alert: '<circle cx="12" cy="12" r="9"/><path d="M12 7.5V13M12 16.5v.01"/>',
  wand: '<path d="M4 20 13.5 10.5M15.5 8.5 17 7"/><path d="M19 2.5v4M17 4.5h4M19.5 12.5v3M18 14h3M9.5 3v3M8 4.5h3"/>',
  languages: '<path d="M3 6h9M7.5 3.5V6M10 6c-1 4-3.5 7-7 9M5.5 9.5c1.5 2.5 3.5 4 6 5"/><path d="m13 21 4-10 4 10M14.5 17.5h5"/>',
  keyboard: '<rect x="2.5" y="6" width="19" height="12" rx="2"/><path d="M6.5 10h.01M10 10h.01M14 10h.01M17.5 10h.01M6.5 14h.01M17.5 14h.01M9.5 14h5"/>',
  play: '<path d="M7.5 5v14l11-7z"/>',
  pause: '<rect x="6.5" y="5" width="3.5" height="14" rx="1"/><rect x="14" y="5" width="3.5" height="14" rx="1"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5.5M12 7.5v.01"/>',
};

function icon(key) {
  const shapes = hasOwn(ICONS, key) ? ICONS[key] : "";
  return (
    '<svg viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" ' +
    'stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' +
    shapes +
    "</svg>"
  );
}

function hydrateIcons(root) {
  const scope = root || document;
  const elements = Array.from(scope.querySelectorAll("[data-icon]"));
  if (scope.matches && scope.matches("[data-icon]")) elements.unshift(scope);
  for (const element of elements) element.innerHTML = icon(element.dataset.icon);
}

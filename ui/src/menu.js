// The menu and dropping files on the window.

function toggleMenu(open) {
  const menu = $("menu");
  const visible = typeof open === "boolean" ? open : menu.classList.contains("hidden");
  show(menu, visible);
  $("menu-button").setAttribute("aria-expanded", String(visible));
}

function menuIsOpen() {
  return !$("menu").classList.contains("hidden");
}

/** @returns {HTMLElement[]} */
function menuItems() {
  return Array.from($("menu").querySelectorAll('[role="menuitem"]'));
}

/** Up and down, Home and End move among the menu's items. */
function onMenuKey(event) {
  const items = menuItems();
  const at = items.indexOf(/** @type {HTMLElement} */ (document.activeElement));
  let next = null;
  if (event.key === "ArrowDown") next = (at + 1) % items.length;
  else if (event.key === "ArrowUp") next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
  else if (event.key === "Home") next = 0;
  else if (event.key === "End") next = items.length - 1;
  if (next === null) return;
  event.preventDefault();
  items[next].focus();
}

function showDragOverlay(visible) {
  if (visible && (state.phase === "working" || state.flow)) return;
  show($("drag-overlay"), visible);
}

function onDrop(event) {
  showDragOverlay(false);
  const payload = event ? event.payload : undefined;
  const path = pickDroppedPath(payload ? payload.paths : undefined);
  if (path && state.phase !== "working") runFlow(() => openFile(path));
}

// The shell's bridge (window.klarvo): every call to it goes through here.

/**
 * The shell's bridge object. Looked up at every call: the window tests put a
 * stand-in with stubbed file dialogs in its place.
 * @returns {KlarvoBridge | undefined}
 */
function bridge() {
  return window.klarvo;
}

/** Whether the shell's bridge offers operation `name`. */
function bridgeHas(name) {
  const api = bridge();
  return Boolean(api) && typeof api[name] === "function";
}

/**
 * Calls operation `name` of the shell's bridge and answers what it answers;
 * throws when the bridge or the operation is missing.
 * @param {string} name
 * @param {...any} args
 * @returns {any}
 */
function callBridge(name, ...args) {
  if (!bridgeHas(name)) throw new TypeError(`the shell's bridge has no ${name}`);
  return bridge()[name](...args);
}

/** An operation answered later: always a promise, even if the bridge is missing. */
function askBridge(name, ...args) {
  return Promise.resolve().then(() => callBridge(name, ...args));
}

/**
 * A native command.
 * @param {string} command
 * @param {object} [args]
 * @returns {Promise<any>}
 */
function invoke(command, args) {
  return askBridge("invoke", command, args);
}

/** An optional operation of the bridge; answers `fallback` when it is missing. */
function bridgeCall(name, fallback, ...args) {
  return Promise.resolve().then(() => (bridgeHas(name) ? callBridge(name, ...args) : fallback));
}

/** A desktop notification; the shell shows it only when the window is not focused. */
function notifyUser(title, body) {
  bridgeCall("notify", null, { title, body }).catch(() => {});
}

/** Whether two paths name the same file on disk (the shell follows links). */
function isSameFile(first, second) {
  return bridgeCall("sameFile", first === second, first, second).then(
    (same) => same === true,
    () => first === second,
  );
}

function closeWindow() {
  bridgeCall("closeWindow", undefined).then(
    (answer) => {
      if (answer === undefined) window.close(); // a shell without closeWindow
    },
    () => window.close(),
  );
}

function listen(name, handler) {
  Promise.resolve()
    .then(() => callBridge("listen", name, handler))
    .catch(() => {});
}

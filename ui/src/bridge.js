// The shell's bridge (window.klarvo): every call to it goes through here.

function bridge() {
  return window.klarvo;
}

/** A native command; always a promise, even if the bridge is missing. */
function invoke(command, args) {
  return Promise.resolve().then(() => bridge().invoke(command, args));
}

/** An optional operation of the bridge; answers `fallback` when it is missing. */
function bridgeCall(name, fallback, ...args) {
  return Promise.resolve().then(() => {
    const api = bridge();
    return api && typeof api[name] === "function" ? api[name](...args) : fallback;
  });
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
    .then(() => bridge().listen(name, handler))
    .catch(() => {});
}

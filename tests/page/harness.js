// Loads the real page (ui/index.html and the joined page script) into jsdom with a fake
// shell bridge that records every call and lets a test answer it.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { JSDOM, VirtualConsole } = require("jsdom");

const { UI_DIR, SCRIPT } = require("./page_script.js");

const HTML = fs.readFileSync(path.join(UI_DIR, "index.html"), "utf8");

/** A promise with its settle functions exposed. */
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets pending promise reactions run. */
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

/**
 * The shell's bridge as the page sees it. Every call is recorded with a
 * deferred answer; `answer`/`fail` settle the oldest open call of a kind.
 */
function fakeBridge({ version = "1.0.0" } = {}) {
  const calls = [];
  const listeners = new Map();
  const record = (kind, args) => {
    // Copied into this realm, so that deepStrictEqual sees plain objects.
    const call = { kind, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)), ...deferred() };
    calls.push(call);
    return call.promise;
  };
  const open = (kind) => {
    const call = calls.find((c) => c.kind === kind && !c.settled);
    if (!call) throw new Error(`no open call of ${kind}; calls: ${calls.map((c) => c.kind).join(", ")}`);
    call.settled = true;
    return call;
  };
  const done = (kind, answer) => (args) => {
    calls.push({ kind, args: JSON.parse(JSON.stringify(args === undefined ? null : args)), settled: true });
    return Promise.resolve(answer(args));
  };
  return {
    calls,
    api: {
      invoke: (command, args) => record(command, args),
      listen: (name, handler) => {
        listeners.set(name, handler);
        return Promise.resolve(() => listeners.delete(name));
      },
      openDialog: (options) => record("openDialog", options),
      saveDialog: (options) => record("saveDialog", options),
      convertFileSrc: (file) => `asset://localhost/${encodeURIComponent(file)}`,
      getVersion: () => (version instanceof Error ? Promise.reject(version) : Promise.resolve(version)),
      // Answered at once: recorded for the tests that look at them.
      notify: done("notify", () => null),
      closeWindow: done("closeWindow", () => null),
      sameFile: (first, second) => done("sameFile", () => first === second)([first, second]),
      showInFolder: (file) => record("showInFolder", file),
    },
    /** Calls of one kind (a command name, "openDialog" or "saveDialog"). */
    callsOf: (kind) => calls.filter((c) => c.kind === kind),
    answer: async (kind, value) => {
      open(kind).resolve(value);
      await settle();
    },
    fail: async (kind, error) => {
      open(kind).reject(error);
      await settle();
    },
    emit: async (name, payload) => {
      const handler = listeners.get(name);
      if (!handler) throw new Error(`nothing listens to ${name}`);
      handler({ event: name, payload });
      await settle();
    },
  };
}

/**
 * A stand-in for the audio element's media behaviour, which jsdom lacks:
 * load() takes the new source, loaded() fires its metadata with a duration,
 * at(seconds) moves the position as playing does and fires timeupdate. Like
 * a real player, play and pause fire their events a moment later, load()
 * fires emptied.
 */
function fakeMedia(window, audio) {
  const media = { paused: true, currentTime: 0, duration: NaN, loads: 0, playRefused: false, plays: 0 };
  const define = (name, get, set) => Object.defineProperty(audio, name, { configurable: true, get, set });
  const fire = (name) => queueMicrotask(() => audio.dispatchEvent(new window.Event(name)));
  define("paused", () => media.paused);
  define("duration", () => media.duration);
  define(
    "currentTime",
    () => media.currentTime,
    (value) => {
      media.currentTime = value;
    },
  );
  audio.pause = () => {
    if (media.paused) return;
    media.paused = true;
    fire("pause");
  };
  audio.play = () => {
    media.plays += 1;
    if (media.playRefused) return Promise.reject(new window.DOMException("refused", "NotAllowedError"));
    if (media.paused) {
      media.paused = false;
      fire("play");
    }
    return Promise.resolve();
  };
  audio.load = () => {
    media.loads += 1;
    media.paused = true;
    media.currentTime = 0;
    media.duration = NaN;
    fire("emptied");
  };
  media.loaded = (duration) => {
    media.duration = duration;
    audio.dispatchEvent(new window.Event("loadedmetadata"));
  };
  media.at = (seconds) => {
    media.currentTime = seconds;
    audio.dispatchEvent(new window.Event("timeupdate"));
  };
  return media;
}

/**
 * Opens the page. Options: `language` (navigator.language), `stored` (the
 * stored language, or an Error to make storage throw), `storageWrites`
 * (false makes writing throw), `version` (a text or an Error).
 */
async function openPage({ language = "de-DE", stored, storageWrites = true, version } = {}) {
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("jsdomError", (error) => errors.push(String(error.stack || error)));
  virtualConsole.on("error", (...args) => errors.push(args.join(" ")));

  const dom = new JSDOM(HTML, {
    url: "http://localhost/index.html",
    // The page's own <script src> is not fetched; the script is run below as
    // an inline classic script so that it shares the window's global scope.
    runScripts: "dangerously",
    pretendToBeVisual: true,
    virtualConsole,
  });
  const { window } = dom;
  Object.defineProperty(window.navigator, "language", { configurable: true, get: () => language });

  const storage = window.localStorage;
  storage.clear();
  if (typeof stored === "string") storage.setItem("klarvo-audio-language", stored);
  if (stored instanceof Error) {
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      get: () => {
        throw stored;
      },
    });
  } else if (!storageWrites) {
    storage.setItem = () => {
      throw new window.DOMException("full", "QuotaExceededError");
    };
  }

  const bridge = fakeBridge({ version });
  window.klarvo = bridge.api;
  const media = fakeMedia(window, window.document.getElementById("audio"));
  const auditionMedia = fakeMedia(window, window.document.getElementById("audition-audio"));

  const script = window.document.createElement("script");
  script.textContent = SCRIPT;
  window.document.body.append(script);
  await settle();

  // A clock that moves only when a test says so; it starts well past zero.
  const app = window.eval("KlarvoPage");
  let now = 100000;
  app.clock.now = () => now;

  const document = window.document;
  const $ = (id) => document.getElementById(id);
  const page = {
    window,
    document,
    bridge,
    media,
    auditionMedia,
    errors,
    storage,
    $,
    /** The script's own state record and functions. */
    state: window.eval("state"),
    app,
    /** Moves the page's clock on by ms. */
    advance: (ms) => {
      now += ms;
    },
    /** Moves the clock past the time in which Cancel is not yet taken. */
    pastCancelGuard: () => {
      now += app.CANCEL_GUARD_MS;
    },
    /** The dialog on screen: its role, title, body text and buttons; or null. */
    dialog: () => {
      if ($("dialog-layer").classList.contains("hidden")) return null;
      const buttons = [...$("dialog-buttons").querySelectorAll("button")];
      return {
        role: $("dialog").getAttribute("role"),
        title: $("dialog-title").textContent,
        text: $("dialog-body").textContent,
        buttons: buttons.map((b) => b.textContent),
        focused: buttons.find((b) => b === document.activeElement)?.textContent ?? null,
      };
    },
    /** Clicks the dialog's button that answers value. */
    answerDialog: async (value) => {
      const button = $("dialog-buttons").querySelector(`[data-value="${value}"]`);
      if (!button) throw new Error(`no dialog button answers ${value}; dialog: ${$("dialog").textContent}`);
      button.click();
      await settle();
    },
    visible: (id) => !$(id).classList.contains("hidden"),
    text: (id) => $(id).textContent,
    click: async (target) => {
      const element = typeof target === "string" ? $(target) : target;
      element.click();
      await settle();
    },
    /** A key pressed on target; `modifiers` such as { ctrlKey: true }. */
    key: async (target, key, modifiers = {}) => {
      const element = typeof target === "string" ? $(target) : target;
      const event = new window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...modifiers });
      element.dispatchEvent(event);
      await settle();
      return event;
    },
    card: (key) => $("preset-grid").querySelector(`[data-preset="${key}"]`),
    /** Which block of the result panel shows. */
    shownBlock: () => ["state-empty", "state-working", "state-error", "state-done"].filter(page.visible),
    close: () => window.close(),
    /** The glyph key whose image an element holds, or null. */
    glyphOf: (element) => {
      const probe = document.createElement("span");
      const keys = Object.keys(page.app.ICONS);
      return (
        keys.find((key) => {
          probe.innerHTML = page.app.icon(key);
          return probe.innerHTML === element.innerHTML;
        }) ?? null
      );
    },
  };

  /**
   * Loads a file through the open dialog and inspect_file; `question`: the
   * answer to give the question about an unsaved result on the way.
   */
  page.loadFile = async (info, { question } = {}) => {
    await page.click(page.state.file ? "file-change" : "dropzone");
    await bridge.answer("openDialog", info.path);
    if (question) await page.answerDialog(question);
    await bridge.answer("inspect_file", info);
  };
  /** Runs a job to done; answers progress with nothing. */
  page.processToDone = async (answer = RESULT) => {
    await page.click("process-button");
    await bridge.answer("process_file", answer);
  };
  /** Brings a fresh page into a phase with FILE loaded. */
  page.reach = async (phase) => {
    await page.loadFile(FILE);
    if (phase === "idle") return;
    await page.click("process-button");
    if (phase === "working") return;
    if (phase === "done") await bridge.answer("process_file", RESULT);
    else await bridge.fail("process_file", "ffmpeg_failed\nbroken stream");
  };
  return page;
}

/**
 * Runs `body` on a freshly opened page and fails when the page reported a
 * script error (jsdom's console errors, uncaught exceptions) on the way.
 */
async function withPage(options, body) {
  const page = await openPage(options);
  try {
    await body(page);
    await settle();
    if (page.errors.length > 0) throw new Error(`page errors:\n${page.errors.join("\n")}`);
  } finally {
    page.close();
  }
}

const FILE = Object.freeze({
  path: "/music/song.mp3",
  name: "song.mp3",
  extension: "mp3",
  sizeBytes: 5 * 1024 * 1024,
  durationSeconds: 3725,
  codec: "mp3",
  sampleRate: "44100 Hz",
  channels: 2,
  bitRate: 320000,
});

const OTHER_FILE = Object.freeze({
  ...FILE,
  path: "/music/other.m4a",
  name: "other.m4a",
  extension: "m4a",
  codec: "aac",
});

const RESULT = Object.freeze({
  outputPath: "/cache/jobs/song-balanced.mp3",
  suggestedName: "song (Klarvo Balanced).mp3",
  sizeBytes: 4 * 1024 * 1024,
});

module.exports = { openPage, withPage, settle, deferred, FILE, OTHER_FILE, RESULT };

// The page's way to the native side, placed into the page before its own
// script runs. Calls travel as JSON text through a WebKit script message
// handler; every answer is an envelope {ok, value | error}.
(() => {
  'use strict';
  const MEDIA_URL_BASE = '@MEDIA_URL_BASE@';
  const VERSION = '@VERSION@';
  const channel = window.webkit.messageHandlers.klarvo;
  const listeners = new Map();

  const errorText = (error) =>
    typeof error === 'string' ? error : String((error && error.message) || error);

  async function call(message) {
    let envelope;
    try {
      envelope = JSON.parse(await channel.postMessage(JSON.stringify(message)));
    } catch (error) {
      throw errorText(error);
    }
    if (envelope.ok) return envelope.value;
    throw envelope.error;
  }

  // Called by the native side for every event it sends to the page.
  function deliver(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  const klarvo = Object.freeze({
    invoke(command, args) {
      return call({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const name = String(event);
      if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
      const entry = (payload) => handler(payload);
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(entry);
      return Promise.resolve(() => {
        const handlers = listeners.get(name);
        if (handlers) handlers.delete(entry);
      });
    },
    openDialog(options) {
      return call({ kind: 'open-dialog', options: options || {} });
    },
    saveDialog(options) {
      return call({ kind: 'save-dialog', options: options || {} });
    },
    convertFileSrc(path) {
      return MEDIA_URL_BASE + encodeURIComponent(String(path));
    },
    getVersion() {
      return Promise.resolve(VERSION);
    },
    // The page has asked what it needed to ask: the window closes.
    closeWindow() {
      return call({ kind: 'close-window' });
    },
    // A desktop notification ({title, body}), shown while the window is not focused.
    notify(options) {
      return call({ kind: 'notify', options: options || {} });
    },
    // Whether two paths name one file on disk (links followed).
    sameFile(first, second) {
      return call({ kind: 'same-file', first: String(first), second: String(second) });
    },
    // The desktop's file manager shows the folder holding path, the file selected.
    showInFolder(path) {
      return call({ kind: 'show-in-folder', path: String(path) });
    },
  });

  Object.defineProperty(window, 'klarvo', { value: klarvo, enumerable: true });
  Object.defineProperty(window, '__klarvoDeliver', { value: deliver });
})();

// Keyboard first: the page's shortcuts, the preset cards as one radio group,
// the menu's keys and its two dialogs (keyboard shortcuts, about).
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, settle, FILE, RESULT } = require("./harness.js");

const CTRL = { ctrlKey: true };

test("each shortcut acts where it applies and leaves the key alone where it does not", async () => {
  // [name, phase reached, key, modifiers, target id (body when absent), check(page, event)]
  const cases = [
    ["Ctrl+O opens the open dialog", "idle", "o", CTRL, null, (page) => page.bridge.callsOf("openDialog").length === 2],
    ["Ctrl+O does nothing while working", "working", "o", CTRL, null, (page) => page.bridge.callsOf("openDialog").length === 1],
    ["Ctrl+S opens the save dialog", "done", "s", CTRL, null, (page) => page.bridge.callsOf("saveDialog").length === 1],
    ["Ctrl+S without a result does nothing", "idle", "s", CTRL, null, (page) => page.bridge.callsOf("saveDialog").length === 0],
    ["Space plays", "done", " ", {}, null, (page, event) => !page.media.paused && event.defaultPrevented],
    ["Space on a button is the button's", "done", " ", {}, "save-button", (page, event) => page.media.paused && !event.defaultPrevented],
    ["Space on the player is the player's", "done", " ", {}, "audio", (page) => page.media.paused],
    ["Space without a result keeps its default", "idle", " ", {}, null, (page, event) => !event.defaultPrevented],
    ["A switches to the original", "done", "a", {}, null, (page) => page.state.listening === "original"],
    ["A also on a button", "done", "A", { shiftKey: true }, "save-button", (page) => page.state.listening === "original"],
    ["Ctrl+A is no switch", "done", "a", CTRL, null, (page) => page.state.listening === "fixed"],
    ["Alt+O is no shortcut", "idle", "o", { altKey: true }, null, (page) => page.bridge.callsOf("openDialog").length === 1],
    ["Ctrl+? shows the shortcuts", "idle", "?", { ctrlKey: true, shiftKey: true }, null, (page) => page.dialog()?.title === "Tastenkürzel"],
  ];
  for (const [name, phase, key, modifiers, target, check] of cases) {
    await withPage({}, async (page) => {
      await page.reach(phase);
      if (phase === "done") page.media.loaded(200);
      const event = await page.key(target ? page.$(target) : page.document.body, key, modifiers);
      assert.ok(check(page, event), name);
    });
  }
});

test("Space pauses again, and A goes back and forth keeping the position", async () => {
  await withPage({}, async (page) => {
    await page.reach("done");
    page.media.loaded(200);
    await page.key(page.document.body, " ");
    page.media.currentTime = 33;
    await page.key(page.document.body, "a");
    assert.equal(page.$("audio").getAttribute("src"), page.bridge.api.convertFileSrc(FILE.path));
    page.media.loaded(200);
    assert.equal(page.media.currentTime, 33);
    assert.equal(page.media.paused, false);
    await page.key(page.document.body, "a");
    page.media.loaded(200);
    assert.equal(page.state.listening, "fixed");
    await page.key(page.document.body, " ");
    assert.equal(page.media.paused, true);
  });
});

test("after a run started from the process button, Space plays the result instead of processing again", async () => {
  for (const rerun of [false, true]) {
    await withPage({}, async (page) => {
      if (rerun) await page.reach("done");
      else await page.loadFile(FILE);
      page.$("process-button").focus();
      await page.processToDone();
      page.media.loaded(200);
      assert.equal(page.document.activeElement, page.$("done-title"), `rerun ${rerun}`);
      await page.key(page.document.activeElement, " ");
      assert.equal(page.media.paused, false);
      assert.equal(page.bridge.callsOf("process_file").length, rerun ? 2 : 1);
    });
  }
  // Focus the user moved elsewhere while the job ran stays there.
  await withPage({}, async (page) => {
    await page.loadFile(FILE);
    await page.click("process-button");
    page.$("language-button").focus();
    await page.bridge.answer("process_file", RESULT);
    assert.equal(page.document.activeElement, page.$("language-button"));
  });
});

test("Space before the player has loaded the result starts it once loaded; twice leaves it paused", async () => {
  for (const [presses, playing] of [[1, true], [2, false]]) {
    await withPage({}, async (page) => {
      await page.reach("done"); // its metadata is still on the way
      for (let i = 0; i < presses; i += 1) await page.key(page.document.body, " ");
      assert.equal(page.media.plays, 0);
      page.media.loaded(200);
      assert.equal(page.media.paused, !playing, `${presses} presses`);
      assert.equal(page.media.currentTime, 0);
    });
  }
});

test("Escape cancels a running job, with the same guard as the button; an open menu goes first", async () => {
  await withPage({}, async (page) => {
    await page.reach("working");
    await page.key(page.document.body, "Escape");
    assert.equal(page.bridge.callsOf("cancel_processing").length, 0, "too soon after the start");

    page.pastCancelGuard();
    await page.click("menu-button");
    await page.key(page.document.body, "Escape");
    assert.equal(page.visible("menu"), false);
    assert.equal(page.bridge.callsOf("cancel_processing").length, 0, "the menu closed instead");

    const escape = await page.key(page.document.body, "Escape");
    assert.equal(page.bridge.callsOf("cancel_processing").length, 1);
    assert.equal(escape.defaultPrevented, true);
  });
});

test("the preset cards are one tab stop; arrow keys move the choice and the focus, wrapping", async () => {
  await withPage({}, async (page) => {
    const stops = () => [...page.$("preset-grid").children].filter((card) => card.tabIndex === 0).map((c) => c.dataset.preset);
    assert.deepEqual(stops(), ["balanced"]);
    for (const card of page.$("preset-grid").children) {
      if (card.dataset.preset !== "balanced") assert.equal(card.tabIndex, -1);
    }
    page.card("balanced").focus();

    const moves = [
      ["ArrowRight", "strong"],
      ["ArrowDown", "deep"],
      ["ArrowLeft", "strong"],
      ["ArrowUp", "balanced"],
      ["ArrowUp", "gentle"],
      ["ArrowLeft", "total"],
      ["ArrowRight", "gentle"],
    ];
    for (const [key, chosen] of moves) {
      const event = await page.key(page.document.activeElement, key);
      assert.equal(event.defaultPrevented, true, key);
      assert.equal(page.state.preset, chosen, `${key} to ${chosen}`);
      assert.equal(page.document.activeElement, page.card(chosen));
      assert.equal(page.card(chosen).getAttribute("aria-checked"), "true");
      assert.deepEqual(stops(), [chosen]);
      assert.equal(page.text("summary-preset"), page.app.presetLabel(chosen));
    }

    await page.loadFile(FILE);
    await page.click("process-button");
    await page.key(page.card("gentle"), "ArrowRight");
    assert.equal(page.state.preset, "gentle", "no choice while working");
  });
});

test("the menu offers keyboard shortcuts and about; opened by keyboard its items take arrow keys", async () => {
  await withPage({}, async (page) => {
    const items = [...page.$("menu").querySelectorAll('[role="menuitem"]')].map((item) => item.id);
    assert.deepEqual(items, ["menu-open", "menu-reset", "menu-shortcuts", "menu-about"]);
    assert.equal(page.text("menu-shortcuts"), "Tastenkürzel");
    assert.equal(page.text("menu-about"), "Über Klarvo Audio");

    // A click without a pointer, as Enter or Space on the button gives.
    page.$("menu-button").dispatchEvent(new page.window.MouseEvent("click", { bubbles: true, detail: 0 }));
    await settle();
    assert.equal(page.document.activeElement.id, "menu-open");
    const path = [["ArrowDown", "menu-reset"], ["End", "menu-about"], ["ArrowDown", "menu-open"],
      ["ArrowUp", "menu-about"], ["Home", "menu-open"]];
    for (const [key, id] of path) {
      await page.key(page.document.activeElement, key);
      assert.equal(page.document.activeElement.id, id, key);
    }
    await page.key(page.document.activeElement, "Escape");
    assert.equal(page.visible("menu"), false);
    assert.equal(page.document.activeElement.id, "menu-button");

    // A pointer's click leaves the focus where it is.
    page.$("menu-button").dispatchEvent(new page.window.MouseEvent("click", { bubbles: true, detail: 1 }));
    await settle();
    assert.notEqual(page.document.activeElement.id, "menu-open");
  });
});

test("the shortcuts dialog lists every key, in both languages, and closes on Escape", async () => {
  const expected = {
    de: [
      ["Strg+O", "Datei öffnen"],
      ["Strg+S", "Ergebnis speichern unter …"],
      ["Leertaste", "Wiedergabe starten oder anhalten"],
      ["A", "Zwischen Original und Bearbeitet wechseln"],
      ["Pfeiltasten", "Intensität wählen (in den Karten)"],
      ["Esc", "Bearbeitung abbrechen, Menü oder Dialog schließen"],
      ["Strg+Q Strg+W", "Fenster schließen"],
      ["Strg+?", "Tastenkürzel anzeigen"],
    ],
    en: [
      ["Ctrl+O", "Open a file"],
      ["Ctrl+S", "Save the result as …"],
      ["Space", "Play or pause"],
      ["A", "Switch between Original and Processed"],
      ["Arrow keys", "Choose the intensity (in the cards)"],
      ["Esc", "Cancel processing, close the menu or a dialog"],
      ["Ctrl+Q Ctrl+W", "Close the window"],
      ["Ctrl+?", "Show keyboard shortcuts"],
    ],
  };
  for (const language of ["de", "en"]) {
    await withPage({ language }, async (page) => {
      await page.click("menu-button");
      await page.click("menu-shortcuts");
      assert.equal(page.visible("menu"), false);
      const dialog = page.dialog();
      assert.equal(dialog.role, "dialog");
      assert.equal(dialog.title, language === "de" ? "Tastenkürzel" : "Keyboard shortcuts");
      assert.deepEqual(dialog.buttons, [language === "de" ? "Schließen" : "Close"]);
      const rows = [...page.$("dialog-body").querySelectorAll(".shortcut")].map((row) =>
        [row.querySelector("dt").textContent, row.querySelector("dd").textContent]);
      assert.deepEqual(rows, expected[language]);
      await page.key(page.document.activeElement, "Escape");
      assert.equal(page.dialog(), null);
      assert.equal(page.document.activeElement.id, "menu-button", "focus goes back to the menu's button");
    });
  }
});

test("the about dialog names the app, its version, what it does and its licence, in both languages", async () => {
  const expected = {
    de: ["Über Klarvo Audio", "Klarvo Audio", "Version 1.0.0",
      "Zähmt scharfe, überhelle Höhen und Rauschen in fertigen Musikdateien. Alles bleibt auf deinem Rechner.",
      "Lizenz: GNU General Public License, Version 3 oder neuer"],
    en: ["About Klarvo Audio", "Klarvo Audio", "Version 1.0.0",
      "Tames harsh, over-bright highs and hiss in finished music files. Everything stays on your computer.",
      "Licence: GNU General Public License, version 3 or later"],
  };
  for (const language of ["de", "en"]) {
    await withPage({ language }, async (page) => {
      await page.reach("working"); // the menu's dialogs do not disturb a job
      await page.click("menu-button");
      await page.click("menu-about");
      const texts = [...page.$("dialog-body").querySelectorAll("p")].map((p) => p.textContent);
      assert.deepEqual([page.dialog().title, ...texts], expected[language]);
      assert.equal(page.$("dialog-body").querySelector("img").getAttribute("src"), "logo.png");
      await page.answerDialog("close");
      assert.equal(page.state.phase, "working");
      assert.equal(page.bridge.callsOf("cancel_processing").length, 0);
    });
  }
});

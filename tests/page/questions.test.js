// Never losing work unasked: the question before an unsaved result goes, the
// question before closing stops a job, and the warning before the result
// replaces the file that was opened.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, settle, FILE, OTHER_FILE, RESULT } = require("./harness.js");

const REPLACE_QUESTION = {
  role: "alertdialog",
  title: "Bearbeitete Datei zuerst speichern?",
  text: "Sie ist noch nicht gespeichert und geht sonst verloren.",
  buttons: ["Abbrechen", "Verwerfen", "Speichern unter …"],
  focused: "Speichern unter …",
};

// Every way a shown result can be replaced or dropped, and what then shows
// that the action went ahead.
const TRIGGERS = [
  ["the menu's reset", async (page) => {
    await page.click("menu-button");
    await page.click("menu-reset");
  }, (page) => page.state.file === null && page.state.preset === "balanced"],
  ["the remove button", (page) => page.click("file-remove"), (page) => page.state.file === null],
  ["the other-file button", async (page) => {
    await page.click("file-change");
    await page.bridge.answer("openDialog", OTHER_FILE.path);
  }, inspectsOther],
  ["the menu's open item", async (page) => {
    await page.click("menu-button");
    await page.click("menu-open");
    await page.bridge.answer("openDialog", OTHER_FILE.path);
  }, inspectsOther],
  ["Ctrl+O", async (page) => {
    await page.key(page.document.body, "o", { ctrlKey: true });
    await page.bridge.answer("openDialog", OTHER_FILE.path);
  }, inspectsOther],
  ["a drop", (page) => page.bridge.emit("drag-drop", { paths: [OTHER_FILE.path] }), inspectsOther],
  ["a file handed over by the shell", async (page) => {
    page.app.openPath(OTHER_FILE.path);
    await settle();
  }, inspectsOther],
];

function inspectsOther(page) {
  return page.bridge.callsOf("inspect_file").at(-1).args.path === OTHER_FILE.path;
}

for (const [name, trigger, wentAhead] of TRIGGERS) {
  test(`${name} asks about an unsaved result: Cancel and Escape keep it, Discard lets it go`, async () => {
    await withPage({}, async (page) => {
      await page.reach("done");
      const inspections = page.bridge.callsOf("inspect_file").length;

      await trigger(page);
      assert.deepEqual(page.dialog(), REPLACE_QUESTION);
      await page.answerDialog("cancel");
      assert.equal(page.dialog(), null);
      assert.equal(page.state.phase, "done");
      assert.equal(page.state.result.outputPath, RESULT.outputPath);
      assert.equal(page.bridge.callsOf("inspect_file").length, inspections);

      await trigger(page);
      await page.key(page.document.activeElement, "Escape");
      assert.equal(page.dialog(), null);
      assert.equal(page.state.phase, "done");

      await trigger(page);
      await page.answerDialog("discard");
      assert.ok(wentAhead(page), "the action went ahead");
      assert.equal(page.bridge.callsOf("save_output").length, 0);
    });
  });
}

test("Save as … in the question saves first and then goes ahead; a cancelled or failed save stays", async () => {
  const saves = [
    ["saved", async (page) => {
      await page.bridge.answer("saveDialog", "/home/me/kept.mp3");
      await page.bridge.answer("save_output", null);
    }, true],
    ["save dialog cancelled", (page) => page.bridge.answer("saveDialog", null), false],
    ["save failed", async (page) => {
      await page.bridge.answer("saveDialog", "/readonly/kept.mp3");
      await page.bridge.fail("save_output", "save_failed\nPermission denied (os error 13)");
    }, false],
  ];
  for (const [name, save, wentAhead] of saves) {
    await withPage({}, async (page) => {
      await page.reach("done");
      await page.click("menu-button");
      await page.click("menu-reset");
      await page.answerDialog("save");
      assert.deepEqual(page.bridge.callsOf("saveDialog").at(-1).args.defaultPath, RESULT.suggestedName, name);
      await save(page);
      assert.equal(page.state.file === null, wentAhead, name);
      assert.equal(page.state.phase, wentAhead ? "idle" : "done", name);
    });
  }
});

test("nothing to lose, nothing asked: no result, a saved result, an error", async () => {
  const situations = [
    ["no result", (page) => page.reach("idle")],
    ["a saved result", async (page) => {
      await page.reach("done");
      await page.click("save-button");
      await page.bridge.answer("saveDialog", "/home/me/song.mp3");
      await page.bridge.answer("save_output", null);
    }],
    ["an error", (page) => page.reach("error")],
    ["a result saved once, then a failed save", async (page) => {
      await page.reach("done");
      await page.click("save-button");
      await page.bridge.answer("saveDialog", "/home/me/song.mp3");
      await page.bridge.answer("save_output", null);
      await page.click("save-button");
      await page.bridge.answer("saveDialog", "/readonly/song.mp3");
      await page.bridge.fail("save_output", "save_failed\nPermission denied (os error 13)");
      assert.equal(page.state.savedPath, null, "the note follows the last save");
    }],
  ];
  for (const [name, reach] of situations) {
    await withPage({}, async (page) => {
      await reach(page);
      await page.click("file-change");
      await page.bridge.answer("openDialog", OTHER_FILE.path);
      assert.equal(page.dialog(), null, name);
      await page.bridge.answer("inspect_file", OTHER_FILE);
      assert.equal(page.state.file.path, OTHER_FILE.path, name);

      assert.equal(page.app.requestClose(), "closing", name);
      await settle();
      assert.equal(page.bridge.callsOf("closeWindow").length, 1, name);
    });
  }
});

// A file's inspection may hang (a slow or stuck disk); the close request
// does not wait for it, and its late answer opens nothing.
test("a close request while a file is inspected does not wait for the inspection", async () => {
  const cases = [
    ["nothing to lose", async (page) => {
      await page.reach("idle");
      await page.click("file-change");
      await page.bridge.answer("openDialog", OTHER_FILE.path);
    }, "closing", null],
    ["an unsaved result, discarded for the new file", async (page) => {
      await page.reach("done");
      await page.click("file-change");
      await page.bridge.answer("openDialog", OTHER_FILE.path);
      await page.answerDialog("discard");
    }, "asking", "Bearbeitete Datei vor dem Schließen speichern?"],
  ];
  for (const [name, reach, answer, question] of cases) {
    for (const late of ["answer", "fail"]) {
      await withPage({}, async (page) => {
        await reach(page);
        assert.equal(page.bridge.callsOf("inspect_file").length, 2, name);

        assert.equal(page.app.requestClose(), answer, name);
        await settle();
        assert.equal(page.dialog()?.title ?? null, question, name);
        assert.equal(page.bridge.callsOf("closeWindow").length, question ? 0 : 1, name);

        if (late === "answer") await page.bridge.answer("inspect_file", OTHER_FILE);
        else await page.bridge.fail("inspect_file", "probe_failed\nhung");
        assert.equal(page.state.file.path, FILE.path, `${name}: the late ${late} opened nothing`);
        assert.equal(page.dialog()?.title ?? null, question, `${name}: the late ${late} changed nothing`);
        assert.deepEqual(page.shownBlock(), [question ? "state-done" : "state-empty"], name);
        if (question) {
          await page.answerDialog("discard");
          assert.equal(page.bridge.callsOf("closeWindow").length, 1, name);
        }
      });
    }
  }
});

test("closing with an unsaved result asks first; Ctrl+Q and Ctrl+W close the same way", async () => {
  const requests = [
    ["the window's close request", (page) => page.app.requestClose()],
    ["Ctrl+Q", (page) => page.key(page.document.body, "q", { ctrlKey: true })],
    ["Ctrl+W", (page) => page.key(page.document.body, "W", { ctrlKey: true, shiftKey: true })],
  ];
  for (const [name, request] of requests) {
    await withPage({ language: "en-GB" }, async (page) => {
      await page.reach("done");
      await request(page);
      await settle();
      assert.deepEqual(page.dialog(), {
        role: "alertdialog",
        title: "Save the processed file before closing?",
        text: "It has not been saved yet and will otherwise be lost.",
        buttons: ["Cancel", "Discard", "Save as …"],
        focused: "Save as …",
      }, name);
      await page.answerDialog("cancel");
      assert.equal(page.bridge.callsOf("closeWindow").length, 0, name);

      await request(page);
      await settle();
      await page.answerDialog("discard");
      assert.equal(page.bridge.callsOf("closeWindow").length, 1, name);
    });
  }
});

test("a close request while another question is open replaces it with the close question", async () => {
  await withPage({}, async (page) => {
    await page.reach("done");
    await page.click("file-remove");
    assert.equal(page.dialog().title, "Bearbeitete Datei zuerst speichern?");
    assert.equal(page.app.requestClose(), "asking");
    await settle();
    assert.equal(page.dialog().title, "Bearbeitete Datei vor dem Schließen speichern?");
    assert.equal(page.state.file.path, FILE.path, "the remove did not happen");
    assert.equal(page.app.requestClose(), "asking", "a second request keeps the question");
    await settle();
    await page.answerDialog("save");
    await page.bridge.answer("saveDialog", "/home/me/song.mp3");
    await page.bridge.answer("save_output", null);
    assert.equal(page.bridge.callsOf("closeWindow").length, 1);
  });
});

test("closing while a job runs asks whether to stop it; stopping cancels at once and then closes", async () => {
  await withPage({}, async (page) => {
    await page.reach("working");
    assert.equal(page.app.requestClose(), "asking");
    await settle();
    assert.deepEqual(page.dialog(), {
      role: "alertdialog",
      title: "Bearbeitung stoppen und schließen?",
      text: "Die Datei ist noch nicht fertig bearbeitet.",
      buttons: ["Weiter bearbeiten", "Stoppen und schließen"],
      focused: "Weiter bearbeiten",
    });
    await page.key(page.document.activeElement, "Escape");
    assert.equal(page.bridge.callsOf("cancel_processing").length, 0);
    assert.equal(page.state.phase, "working");

    page.app.requestClose();
    await settle();
    await page.answerDialog("stop");
    // Within the double-click guard time: closing is a decision of its own.
    assert.equal(page.bridge.callsOf("cancel_processing").length, 1);
    assert.equal(page.bridge.callsOf("closeWindow").length, 0, "not before the job has ended");
    await page.bridge.fail("process_file", "cancelled");
    assert.equal(page.bridge.callsOf("closeWindow").length, 1);
  });
});

test("stopping a re-run to close gives back the unsaved earlier result, which is asked about", async () => {
  await withPage({}, async (page) => {
    await page.reach("done");
    await page.click("process-button");
    page.app.requestClose();
    await settle();
    await page.answerDialog("stop");
    await page.bridge.fail("process_file", "cancelled");
    assert.equal(page.state.phase, "done");
    assert.equal(page.dialog().title, "Bearbeitete Datei vor dem Schließen speichern?");
    await page.answerDialog("discard");
    assert.equal(page.bridge.callsOf("closeWindow").length, 1);
  });
});

test("a job that ends while the stop question is open: stopping then asks about its result", async () => {
  await withPage({}, async (page) => {
    await page.reach("working");
    page.app.requestClose();
    await settle();
    await page.bridge.answer("process_file", RESULT);
    await page.answerDialog("stop");
    assert.equal(page.bridge.callsOf("cancel_processing").length, 0);
    assert.equal(page.dialog().title, "Bearbeitete Datei vor dem Schließen speichern?");
    await page.answerDialog("cancel");
    assert.equal(page.bridge.callsOf("closeWindow").length, 0);
    assert.equal(page.state.phase, "done");
  });
});

test("saving over the opened file warns first; afterwards its Original side is no longer offered", async () => {
  await withPage({}, async (page) => {
    await page.reach("done");
    page.media.loaded(200);
    await page.click("listen-original");
    assert.equal(page.state.listening, "original");

    await page.click("save-button");
    await page.bridge.answer("saveDialog", FILE.path);
    assert.deepEqual(page.dialog(), {
      role: "alertdialog",
      title: "Die geöffnete Datei ersetzen?",
      text: "Das ist die Datei, die du geöffnet hast; ihr unbearbeitetes Audio geht verloren.",
      buttons: ["Abbrechen", "Ersetzen"],
      focused: "Abbrechen",
    });
    await page.answerDialog("cancel");
    assert.equal(page.bridge.callsOf("save_output").length, 0);
    assert.equal(page.$("listen-original").disabled, false);

    await page.click("save-button");
    await page.bridge.answer("saveDialog", FILE.path);
    await page.answerDialog("replace");
    assert.equal(page.$("audio").hasAttribute("src"), false, "the player let go of the original");
    assert.deepEqual(page.bridge.callsOf("save_output").at(-1).args, { source: RESULT.outputPath, destination: FILE.path });
    await page.bridge.answer("save_output", null);

    const original = page.$("listen-original");
    assert.equal(original.disabled, true);
    assert.equal(original.title, "Die Originaldatei wurde mit dem Ergebnis überschrieben.");
    assert.equal(page.state.listening, "fixed");
    assert.equal(page.$("audio").getAttribute("src"), page.bridge.api.convertFileSrc(RESULT.outputPath));
    assert.equal(page.text("saved-note"), `Gespeichert: ${FILE.path}`);

    const loads = page.media.loads;
    page.window.setListening("original");
    await page.key(page.document.body, "a");
    assert.equal(page.state.listening, "fixed");
    assert.equal(page.media.loads, loads, "the player stays on the processed file");
  });
});

test("the warning follows the shell's answer on whether two paths are the same file", async () => {
  await withPage({}, async (page) => {
    await page.reach("done");
    page.bridge.api.sameFile = (first, second) =>
      Promise.resolve(first === "/home/me/link-to-music/song.mp3" && second === FILE.path);
    await page.click("save-button");
    await page.bridge.answer("saveDialog", "/home/me/link-to-music/song.mp3");
    assert.equal(page.dialog()?.title, "Die geöffnete Datei ersetzen?");
    await page.answerDialog("cancel");

    await page.click("save-button");
    await page.bridge.answer("saveDialog", "/home/me/elsewhere.mp3");
    assert.equal(page.dialog(), null);
    await page.bridge.answer("save_output", null);
    assert.equal(page.$("listen-original").disabled, false);
  });
});

test("the dialog holds the keyboard: Tab cycles its buttons, the page behind is inert", async () => {
  await withPage({}, async (page) => {
    await page.reach("done");
    const before = page.$("save-button");
    before.focus();
    await page.key(before, "r", {}); // nothing
    await page.click("file-remove");
    const focused = () => page.document.activeElement.textContent;
    assert.equal(focused(), "Speichern unter …");
    await page.key(page.document.activeElement, "Tab");
    assert.equal(focused(), "Abbrechen");
    await page.key(page.document.activeElement, "Tab", { shiftKey: true });
    assert.equal(focused(), "Speichern unter …");
    for (const region of ["header", "main", "footer"]) {
      assert.equal(page.document.querySelector(`body > ${region}`).hasAttribute("inert"), true, region);
    }
    // Page keys do not reach past it.
    await page.key(page.document.activeElement, "o", { ctrlKey: true });
    assert.equal(page.bridge.callsOf("openDialog").length, 1);

    await page.answerDialog("cancel");
    assert.equal(page.document.activeElement, before, "the focus goes back");
    assert.equal(page.document.querySelector("body > main").hasAttribute("inert"), false);
  });
});

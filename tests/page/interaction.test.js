// The menu, the drop zone, dragging files onto the window and the context menu.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, FILE } = require("./harness.js");

const menuOpen = (page) => {
  const open = page.visible("menu");
  assert.equal(page.$("menu-button").getAttribute("aria-expanded"), String(open));
  return open;
};

test("the menu button toggles the menu; outside clicks and Escape close it", async () => {
  await withPage({}, async (page) => {
    assert.equal(menuOpen(page), false);
    await page.click("menu-button");
    assert.equal(menuOpen(page), true);
    await page.click("menu-button");
    assert.equal(menuOpen(page), false);

    // Clicks inside the wrapper that hit no item leave it open.
    await page.click("menu-button");
    await page.click("menu-version");
    await page.click(page.$("menu").querySelector(".menu-divider"));
    assert.equal(menuOpen(page), true);

    await page.click("summary-preset");
    assert.equal(menuOpen(page), false);

    await page.click("menu-button");
    const escape = await page.key(page.document.body, "Escape");
    assert.equal(menuOpen(page), false);
    assert.equal(escape.defaultPrevented, false);
    await page.key(page.document.body, "Escape"); // closed stays closed
    assert.equal(menuOpen(page), false);
  });
});

test("the menu's items close it and then act", async () => {
  await withPage({}, async (page) => {
    await page.click("menu-button");
    await page.click("menu-open");
    assert.equal(menuOpen(page), false);
    const dialog = page.bridge.callsOf("openDialog")[0].args;
    assert.deepEqual(dialog, {
      title: "Audiodatei auswählen",
      multiple: false,
      directory: false,
      filters: [{ name: "Audio (MP3, M4A)", extensions: ["mp3", "m4a"] }],
    });
    await page.bridge.answer("openDialog", [FILE.path, "/music/second.mp3"]);
    assert.deepEqual(page.bridge.callsOf("inspect_file")[0].args, { path: FILE.path });
    await page.bridge.answer("inspect_file", FILE);

    await page.click(page.card("total"));
    await page.click("menu-button");
    await page.click("menu-reset");
    assert.equal(menuOpen(page), false);
    assert.equal(page.state.file, null);
    assert.equal(page.state.preset, "balanced");
  });
});

test("the menu opens and closes while working, but its items do nothing else", async () => {
  await withPage({}, async (page) => {
    await page.reach("working");
    await page.click("menu-button");
    assert.equal(menuOpen(page), true);
    await page.click("menu-open");
    assert.equal(menuOpen(page), false);
    assert.equal(page.bridge.callsOf("openDialog").length, 1);
  });
});

test("the version note names the version, or stays plain when the query fails", async () => {
  await withPage({}, async (page) => {
    assert.equal(page.text("menu-version"), "Klarvo Audio 1.0.0");
  });
  await withPage({ version: new Error("no") }, async (page) => {
    assert.equal(page.text("menu-version"), "Klarvo Audio");
  });
});

test("the drop zone opens the dialog on click, Enter and Space; the remove button does not", async () => {
  await withPage({}, async (page) => {
    const dialogs = () => page.bridge.callsOf("openDialog").length;
    await page.click("dropzone");
    assert.equal(dialogs(), 1);
    await page.bridge.answer("openDialog", null); // cancelled: nothing happens
    assert.equal(page.bridge.callsOf("inspect_file").length, 0);

    const enter = await page.key("dropzone", "Enter");
    assert.equal(enter.defaultPrevented, true);
    await page.bridge.fail("openDialog", "broken"); // a failing dialog changes nothing
    const space = await page.key("dropzone", " ");
    assert.equal(space.defaultPrevented, true);
    await page.key("dropzone", "Enter"); // the open dialog is not asked for twice
    await page.bridge.answer("openDialog", "");
    assert.equal(dialogs(), 3);
    assert.equal(page.bridge.callsOf("inspect_file").length, 0);
    assert.equal(page.state.phase, "idle");

    const other = await page.key("dropzone", "a");
    assert.equal(other.defaultPrevented, false);
    assert.equal(dialogs(), 3);

    await page.loadFile(FILE);
    assert.equal(dialogs(), 4);
    await page.key("file-change", "Enter"); // the inner buttons keep their own keys
    assert.equal(dialogs(), 4);
    await page.click("file-name"); // with a file only the card's buttons act
    assert.equal(dialogs(), 4);
    await page.click(page.$("file-change").querySelector("span"));
    await page.bridge.answer("openDialog", null);
    assert.equal(dialogs(), 5);
    await page.click(page.$("file-remove").querySelector("span"));
    assert.equal(dialogs(), 5);
    assert.equal(page.state.file, null);
  });
});

test("a drop loads the first MP3 or M4A, else the first path; an empty drop does nothing", async () => {
  const cases = [
    [["/a/cover.jpg", "/a/SONG.MP3", "/a/b.m4a"], "/a/SONG.MP3"],
    [["/a/x.wav", "/a/y.flac"], "/a/x.wav"],
    [[], null],
  ];
  for (const [paths, loaded] of cases) {
    await withPage({}, async (page) => {
      await page.bridge.emit("drag-enter", {});
      assert.equal(page.visible("drag-overlay"), true);
      await page.bridge.emit("drag-drop", { paths });
      assert.equal(page.visible("drag-overlay"), false);
      const inspected = page.bridge.callsOf("inspect_file").map((c) => c.args.path);
      assert.deepEqual(inspected, loaded ? [loaded] : []);
    });
  }
});

test("the drag overlay follows enter and leave, but never shows while working", async () => {
  await withPage({}, async (page) => {
    await page.bridge.emit("drag-enter", { paths: [FILE.path] });
    assert.equal(page.visible("drag-overlay"), true);
    await page.bridge.emit("drag-leave", {});
    assert.equal(page.visible("drag-overlay"), false);

    await page.reach("working");
    await page.bridge.emit("drag-enter", {});
    assert.equal(page.visible("drag-overlay"), false);
    await page.bridge.emit("drag-drop", { paths: ["/music/other.mp3"] });
    assert.equal(page.bridge.callsOf("inspect_file").length, 1);
  });
});

test("the web view's own drag-over and drop handling is cancelled on the whole window", async () => {
  await withPage({}, async (page) => {
    for (const type of ["dragover", "drop"]) {
      for (const target of [page.document.body, page.$("dropzone"), page.$("process-button")]) {
        const event = new page.window.Event(type, { bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        assert.equal(event.defaultPrevented, true, `${type} on ${target.id || target.tagName}`);
      }
    }
  });
});

test("the context menu shows only on the error detail and the saved note", async () => {
  await withPage({}, async (page) => {
    page.$("error-detail").innerHTML = "<span>line</span>";
    const cases = [
      [page.document.body, true],
      [page.$("file-name"), true],
      [page.$("process-button"), true],
      [page.$("state-error"), true],
      [page.$("error-detail"), false],
      [page.$("error-detail").firstChild, false],
      [page.$("saved-note"), false],
    ];
    for (const [target, suppressed] of cases) {
      const event = new page.window.MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      assert.equal(event.defaultPrevented, suppressed, target.id || target.tagName);
    }
  });
});

test("the drop zone is a button only while empty: with a file only its own buttons open and remove", async () => {
  await withPage({}, async (page) => {
    const zone = page.$("dropzone");
    const role = () => [zone.getAttribute("role"), zone.getAttribute("tabindex")];
    assert.deepEqual(role(), ["button", "0"]);
    zone.focus();
    await page.key("dropzone", "Enter");
    await page.bridge.answer("openDialog", FILE.path);
    await page.bridge.answer("inspect_file", FILE);
    // No button around buttons; the focus goes on to the one that opens another file.
    assert.deepEqual(role(), [null, null]);
    assert.equal(page.document.activeElement, page.$("file-change"));
    // A click on the card beside its buttons does nothing; its buttons act.
    for (const spot of ["dropzone", "file-name", "file-meta", "dropzone-file"]) await page.click(spot);
    assert.equal(page.bridge.callsOf("openDialog").length, 1);
    await page.click("file-change");
    assert.equal(page.bridge.callsOf("openDialog").length, 2);
    await page.bridge.answer("openDialog", null);

    await page.click("file-remove");
    assert.deepEqual(role(), ["button", "0"]);
  });
});

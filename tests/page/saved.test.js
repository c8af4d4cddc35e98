// What a save leaves on screen: the path, wrapping only after its
// separators, and the way to the saved file's folder.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { withPage, RESULT } = require("./harness.js");

/** Done, then saved to `destination` through the save dialog. */
async function savedTo(page, destination) {
  await page.reach("done");
  await page.click("save-button");
  await page.bridge.answer("saveDialog", destination);
  await page.bridge.answer("save_output", null);
}

/** The saved path's pieces between its break opportunities. */
function pathPieces(page) {
  const line = page.$("saved-note").querySelector(".saved-path");
  const pieces = [""];
  for (const node of line.childNodes) {
    if (node.nodeName === "WBR") pieces.push("");
    else pieces[pieces.length - 1] += node.textContent;
  }
  return pieces;
}

test("the saved path may break after each separator and nowhere else", async () => {
  const cases = [
    ["/home/me/Chaos God (final mix) - fixed.mp3", ["/", "home/", "me/", "Chaos God (final mix) - fixed.mp3"]],
    ["/a//b/c.mp3", ["/", "a/", "/", "b/", "c.mp3"]],
    ["relative name.m4a", ["relative name.m4a"]],
    ["/music/$1 {path}.mp3", ["/", "music/", "$1 {path}.mp3"]],
  ];
  for (const [destination, pieces] of cases) {
    await withPage({}, async (page) => {
      await savedTo(page, destination);
      assert.deepEqual(pathPieces(page), pieces, destination);
      assert.equal(page.text("saved-note"), `Gespeichert: ${destination}`, destination);
      assert.equal(page.visible("done-foot"), true);
      assert.equal(page.visible("saved-row"), true);
    });
  }
});

test("Show in folder asks the shell for the saved file; a refusal says so until the next drawing", async () => {
  await withPage({ language: "en-US" }, async (page) => {
    await page.reach("done");
    assert.equal(page.visible("show-folder"), false, "nothing saved yet");
    await page.click("save-button");
    await page.bridge.answer("saveDialog", "/home/me/Music/song - fixed.mp3");
    await page.bridge.answer("save_output", null);
    assert.equal(page.visible("show-folder"), true);
    assert.equal(page.text("show-folder"), "Show in folder");

    await page.click("show-folder");
    assert.deepEqual(page.bridge.callsOf("showInFolder").map((call) => call.args), ["/home/me/Music/song - fixed.mp3"]);
    await page.bridge.answer("showInFolder", null);
    assert.equal(page.visible("folder-failed"), false);

    await page.click("show-folder");
    await page.bridge.fail("showInFolder", "not shown");
    assert.equal(page.visible("folder-failed"), true);
    assert.equal(page.text("folder-failed"), "The folder could not be opened.");
    assert.equal(page.text("announce-alert"), "The folder could not be opened.");

    // The next drawing takes the refusal away.
    await page.click("listen-original");
    assert.equal(page.visible("folder-failed"), false);
    assert.equal(page.visible("show-folder"), true);
  });
});

test("a failed save offers no folder; the done phase alone shows the foot", async () => {
  await withPage({}, async (page) => {
    assert.equal(page.visible("done-foot"), false);
    await page.reach("working");
    assert.equal(page.visible("done-foot"), false);
    await page.bridge.answer("process_file", RESULT);
    assert.equal(page.visible("done-foot"), true);
    await page.click("save-button");
    await page.bridge.answer("saveDialog", "/readonly/song.mp3");
    await page.bridge.fail("save_output", "save_failed\nPermission denied");
    assert.equal(page.visible("saved-note"), true);
    assert.equal(page.visible("show-folder"), false);
  });
});

test("without the shell's showInFolder the button stays away", async () => {
  await withPage({}, async (page) => {
    delete page.bridge.api.showInFolder;
    await savedTo(page, "/home/me/song.mp3");
    assert.equal(page.visible("saved-note"), true);
    assert.equal(page.visible("show-folder"), false);
  });
});

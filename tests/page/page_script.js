// The page script as the program serves it: ui/join.cmake joins the modules
// of ui/src and the catalogue ui/texts.json into the one app.js.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");

const UI_DIR = path.join(__dirname, "..", "..", "ui");

function joinPageScript() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "klarvo-page-"));
  try {
    const output = path.join(dir, "app.js");
    execFileSync("cmake", [`-DOUTPUT=${output}`, "-P", path.join(UI_DIR, "join.cmake")], { stdio: "pipe" });
    return fs.readFileSync(output, "utf8");
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const SCRIPT = joinPageScript();

/** The script run as under node: it starts nothing and exports its pure parts. */
function loadExports() {
  const module = { exports: {} };
  new Function("module", SCRIPT)(module);
  return module.exports;
}

module.exports = { UI_DIR, SCRIPT, page: loadExports() };

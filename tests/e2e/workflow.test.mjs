// The whole workflow in the real window, worked through the page's controls:
// start, load, process with live progress, listen, save, failed loads and an
// M4A run. The tests run in order on one application and build on each other.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe } from 'node:test';

import { By } from 'selenium-webdriver';

import { ffmpeg, makeAudio, sharedApp } from './driver.mjs';
import {
  askedDialogs, chooseFile, click, clickPreset, germanDesktop, jobOutputs, jobsDir, loadFile, player, pressPlay,
  queueDialogAnswer, recordChanges, recordedChanges, saveAs, snapshot, stubDialogs, waitForPage, waitForPlaying,
} from './page.mjs';

// "0,2 MB" for German, as the page writes sizes.
const germanSize = (bytes) => `${(bytes / (1024 * 1024)).toFixed(1).replace('.', ',')} MB`;

// Clicks the process button and waits for the done block; answers the
// changes the working block and action bar went through meanwhile.
async function processAndWait(driver) {
  await recordChanges(driver);
  await click(driver, 'process-button');
  await waitForPage(driver, (seen) => seen.block === 'state-done', 'the job did not finish', 120000);
  return recordedChanges(driver);
}

// The progress a user saw: the ring and the bar move together and only rise.
function assertRisingProgress(changes) {
  const percents = changes.progress.map((entry) => {
    assert.match(entry.ring, /^\d+ %$/);
    assert.equal(entry.bar, `${parseInt(entry.ring, 10)}%`, 'the bar follows the ring');
    assert.equal(entry.label, 'Abbrechen');
    assert.equal(entry.cancelLook, true);
    return parseInt(entry.ring, 10);
  });
  assert.ok(percents.some((p) => p > 1 && p < 100), `no progress between: ${percents}`);
  assert.deepEqual(percents, [...percents].sort((a, b) => a - b), `progress fell: ${percents}`);
  assert.equal(changes.errorShown, false);
}

// The codec line ffmpeg gives for a file's audio stream.
function audioStream(file) {
  const probe = spawnSync(ffmpeg, ['-hide_banner', '-i', file], { encoding: 'utf8' });
  const line = probe.stderr.split('\n').find((text) => /Stream #.*Audio: /.test(text));
  assert.ok(line, probe.stderr);
  return line;
}

// The top-level boxes of an MP4 file, in order.
function mp4Boxes(file) {
  const bytes = readFileSync(file);
  const boxes = [];
  for (let at = 0; at + 8 <= bytes.length;) {
    let size = bytes.readUInt32BE(at);
    if (size === 1) size = Number(bytes.readBigUInt64BE(at + 8));
    boxes.push(bytes.toString('latin1', at + 4, at + 8));
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

describe('the workflow in the window', () => {
  const app = sharedApp({ env: germanDesktop() });
  const files = () => app.current.dirs.files;
  let song; // the MP3 the workflow runs on
  let output; // its processed file in the working directory

  app.test('starts idle without a file and names its version in the menu', async (driver) => {
    const seen = await snapshot(driver);
    assert.equal(seen.block, 'state-empty');
    assert.equal(seen.emptyTitle, 'Noch kein Ergebnis');
    assert.equal(seen.fileName, null);
    assert.equal(seen.summaryFile, 'Keine Datei ausgewählt');
    assert.equal(seen.summaryPreset, 'Balanced');
    assert.equal(seen.checkedPreset, 'balanced');
    assert.equal(seen.processEnabled, false);
    assert.equal(seen.processLabel, 'Datei bearbeiten');

    await click(driver, 'menu-button');
    const version = await driver.findElement(By.id('menu-version'));
    assert.equal(await version.isDisplayed(), true);
    assert.equal(await version.getText(), 'Klarvo Audio 1.0.0');
    await click(driver, 'menu-button');
    assert.equal(await version.isDisplayed(), false);
  });

  app.test('loads a file picked in the open dialog', async (driver) => {
    song = makeAudio(path.join(files(), 'Mein Lied (Suno v4).mp3'), 20);
    await stubDialogs(driver);
    const seen = await loadFile(driver, song);
    assert.deepEqual(await askedDialogs(driver), [{
      kind: 'open',
      options: { title: 'Audiodatei auswählen', multiple: false, directory: false,
        filters: [{ name: 'Audio (MP3, M4A)', extensions: ['mp3', 'm4a'] }] },
    }]);
    assert.equal(seen.fileTooltip, song);
    assert.equal(seen.fileMeta, `${germanSize(statSync(song).size)} · 00:20 · MP3`);
    assert.equal(seen.summaryFile, 'Mein Lied (Suno v4).mp3');
    assert.equal(seen.processEnabled, true);
  });

  app.test('processes it with live progress and plays the result, original at the same place', async (driver) => {
    const changes = await processAndWait(driver);
    assertRisingProgress(changes);

    const outputs = jobOutputs(app.current.dirs);
    assert.equal(outputs.length, 1, `outputs: ${outputs}`);
    assert.match(outputs[0], /^output-\d+\.mp3$/);
    output = path.join(jobsDir(app.current.dirs), outputs[0]);

    const seen = await snapshot(driver);
    assert.equal(seen.doneName, 'Mein Lied (Suno v4) - fixed.mp3');
    assert.deepEqual(seen.metrics, [
      ['Stufe', 'Balanced'],
      ['Länge', '00:20'],
      ['Format', 'MP3 · 44,1 kHz'],
      ['Größe', germanSize(statSync(output).size)],
    ]);
    assert.equal(seen.processLabel, 'Erneut bearbeiten');
    assert.equal(seen.cancelLook, false);
    assert.equal(seen.bar, null, 'the progress bar stays after the job');
    assert.equal(seen.listening, 'fixed');

    // The player waits at the start of the processed file until play is pressed.
    assert.deepEqual(await player(driver), { file: output, currentTime: 0, paused: true, error: null });
    await pressPlay(driver);
    const playing = await waitForPlaying(driver, output, 1, 'the processed file does not play');

    await click(driver, 'listen-original');
    const original = await waitForPlaying(driver, song, playing.currentTime,
      'the original does not play on from the same place');
    assert.ok(original.currentTime < playing.currentTime + 5, JSON.stringify({ playing, original }));
    assert.equal((await snapshot(driver)).listening, 'original');

    // Switching the language redraws everything but leaves the player alone.
    await click(driver, 'language-button');
    const english = await waitForPage(driver, (page) => page.lang === 'en', 'the page did not switch');
    assert.deepEqual(english.metrics.map(([term]) => term), ['Level', 'Length', 'Format', 'Size']);
    assert.equal(english.metrics[3][1], germanSize(statSync(output).size).replace(',', '.'));
    await waitForPlaying(driver, song, original.currentTime + 0.5, 'the switch interrupted the playback');
    await click(driver, 'language-button');
    await waitForPage(driver, (page) => page.lang === 'de', 'the page did not switch back');

    // Paused, a switch keeps the very position and stays paused.
    await pressPlay(driver);
    await driver.wait(async () => (await player(driver)).paused, 5000, 'the player did not pause');
    const paused = await player(driver);
    await click(driver, 'listen-fixed');
    await driver.wait(async () => {
      const now = await player(driver);
      return now.file === output && now.currentTime === paused.currentTime;
    }, 10000, 'the processed file did not take over the position');
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(await player(driver), { ...paused, file: output });
  });

  app.test('saves the result where the save dialog says, and reports a failed save', async (driver) => {
    const target = path.join(files(), 'Gespeichert.mp3');
    await saveAs(driver, target);
    let seen = await waitForPage(driver, (page) => page.savedNote !== null, 'no saved note');
    assert.equal(seen.savedNote, `Gespeichert: ${target}`);
    assert.deepEqual(readFileSync(target), readFileSync(output));
    assert.deepEqual(await askedDialogs(driver), [{
      kind: 'save',
      options: { title: 'Speichern unter …', defaultPath: 'Mein Lied (Suno v4) - fixed.mp3',
        filters: [{ name: 'MP3', extensions: ['mp3'] }, { name: 'FLAC', extensions: ['flac'] },
          { name: 'WAV', extensions: ['wav'] }],
        choices: [
          { id: 'format', label: 'Format', selected: 'same', options: [
            { id: 'same', label: 'Wie das Original (MP3)', extension: 'mp3' },
            { id: 'flac', label: 'FLAC (verlustfrei, 24 Bit)', extension: 'flac' },
            { id: 'wav', label: 'WAV (24 Bit)', extension: 'wav' }] },
          { id: 'ceiling', label: 'Spitzenpegel', selected: 'none', options: [
            { id: 'none', label: 'Keine Grenze' }, { id: '-1', label: '−1 dBTP (sicher für Streaming)' }] },
        ] },
    }]);

    await saveAs(driver, path.join(files(), 'kein Ordner', 'x.mp3'));
    seen = await waitForPage(driver, (page) => page.savedNote !== null && !page.savedNote.startsWith('Gespeichert'),
      'no failure in the note');
    // The detail is the C library's message, in the desktop's language.
    assert.match(seen.savedNote, /^Die Datei konnte nicht gespeichert werden\. \S.* \(os error 2\)$/);
    assert.equal(seen.block, 'state-done');

    // An existing folder in place of a file name.
    await saveAs(driver, files());
    seen = await waitForPage(driver, (page) => /\(os error 21\)$/.test(page.savedNote), 'no failure for a folder');
    assert.match(seen.savedNote, /^Die Datei konnte nicht gespeichert werden\. \S.* \(os error 21\)$/);
    assert.deepEqual(readFileSync(output), readFileSync(target), 'the output is untouched');

    // The note goes with the next redraw of the result, here a switch of sides.
    await click(driver, 'listen-original');
    seen = await waitForPage(driver, (page) => page.listening === 'original', 'the switch did not happen');
    assert.equal(seen.savedNote, null);
  });

  app.test('saves as FLAC under the ceiling: rendered again with progress, the result kept', async (driver) => {
    const target = path.join(files(), 'Gespeichert.flac');
    await recordChanges(driver);
    await queueDialogAnswer(driver, 'save', { path: target, choices: { format: 'flac', ceiling: '-1' } });
    await click(driver, 'save-button');
    const seen = await waitForPage(driver, (page) => page.savedNote === `Gespeichert: ${target}`,
      'no saved note for the FLAC', 120000);
    assert.equal(seen.block, 'state-done');
    assert.equal(seen.doneName, 'Mein Lied (Suno v4) - fixed.mp3', 'the result stays the MP3');
    assertRisingProgress(await recordedChanges(driver));

    const probe = spawnSync(ffmpeg, ['-hide_banner', '-i', target], { encoding: 'utf8' });
    assert.match(probe.stderr, /Audio: flac, 44100 Hz, stereo, s32 \(24 bit\)/);
    const meter = spawnSync(ffmpeg, ['-hide_banner', '-nostats', '-i', target, '-af', 'ebur128=peak=true',
      '-f', 'f32le', '-y', '/dev/null'], { encoding: 'utf8' });
    const peak = Number(/Peak:\s+(-?[0-9.]+) dBFS/.exec(meter.stderr.slice(meter.stderr.lastIndexOf('Summary:')))[1]);
    assert.ok(peak <= -1, `true peak ${peak} dBTP`);
  });

  app.test('keeps the loaded file when another cannot be loaded', async (driver) => {
    const wav = path.join(files(), 'roh.wav');
    writeFileSync(wav, readFileSync(song));
    const text = path.join(files(), 'x.mp3');
    writeFileSync(text, 'Dies ist kein Audio.\n');

    for (const [file, message] of [
      [wav, 'Nur MP3 und M4A werden unterstützt.'],
      [text, 'In dieser Datei wurde kein nutzbares Audio gefunden.'],
    ]) {
      await chooseFile(driver, file);
      const seen = await waitForPage(driver,
        (page) => page.block === 'state-error' && page.errorText === message, `no error for ${file}`);
      assert.equal(seen.errorTitle, 'Hat nicht geklappt');
      assert.equal(seen.fileName, 'Mein Lied (Suno v4).mp3', 'the earlier file stays loaded');
      assert.equal(seen.summaryFile, 'Mein Lied (Suno v4).mp3');
      assert.equal(seen.processEnabled, true);
      assert.equal(seen.processLabel, 'Datei bearbeiten');
      assert.equal((await player(driver)).file, null, 'the player is stopped');
    }
  });

  app.test('processes an M4A into AAC at 256k with the index first, and plays it', async (driver) => {
    const m4a = makeAudio(path.join(files(), 'Zweites Lied.m4a'), 12);
    await loadFile(driver, m4a);
    await clickPreset(driver, 'strong');
    assert.equal((await snapshot(driver)).summaryPreset, 'Kräftig');
    const changes = await processAndWait(driver);
    assertRisingProgress(changes);

    const produced = jobOutputs(app.current.dirs).filter((name) => name.endsWith('.m4a'));
    assert.equal(produced.length, 1, `outputs: ${produced}`);
    const file = path.join(jobsDir(app.current.dirs), produced[0]);
    const stream = audioStream(file);
    assert.match(stream, /Audio: aac/);
    const kbps = Number(/(\d+) kb\/s/.exec(stream)?.[1]);
    assert.ok(kbps > 200 && kbps <= 270, stream);
    const boxes = mp4Boxes(file);
    assert.ok(boxes.indexOf('moov') >= 0 && boxes.indexOf('moov') < boxes.indexOf('mdat'), `boxes: ${boxes}`);

    const seen = await snapshot(driver);
    assert.equal(seen.doneName, 'Zweites Lied - fixed.m4a');
    assert.deepEqual(seen.metrics.map(([term]) => term), ['Stufe', 'Länge', 'Format', 'Größe']);
    assert.equal(seen.metrics[0][1], 'Kräftig');
    assert.equal(seen.metrics[2][1], 'M4A · 44,1 kHz');
    await pressPlay(driver);
    await waitForPlaying(driver, file, 1, 'the processed M4A does not play');
  });
});

// What the processing changed, in the real window: after a job the result
// panel draws the spectrum from the native analysis, writes its figures, and
// the A/B player plays the louder side turned down to the other's loudness.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe } from 'node:test';

import { invoke, makeAudio, sharedApp } from './driver.mjs';
import { click, clickPreset, germanDesktop, loadFile, player, pressPlay, stubDialogs, waitForPage, waitForPlaying } from './page.mjs';

// What the analysis part of the result panel shows.
function analysisView(driver) {
  return driver.executeScript(`
    const $ = (id) => document.getElementById(id);
    const shown = (id) => !$(id).classList.contains('hidden');
    return {
      pending: shown('analysis-pending'), failed: shown('analysis-failed'), ready: shown('analysis-ready'),
      curves: [...$('spectrum').querySelectorAll('path')].map((p) => [p.getAttribute('class'), p.getAttribute('d').length]),
      hzTicks: [...$('spectrum').querySelectorAll('.spectrum-axis.hz .tick')].map((tick) => tick.textContent),
      plot: (() => { const r = $('spectrum').getBoundingClientRect(); return [r.width, r.height]; })(),
      loudness: [...$('loudness').children].map((row) => row.textContent),
      bands: [...$('band-changes').children].map((row) => row.textContent),
      match: { checked: $('level-match').checked, disabled: $('level-match').disabled, detail: $('level-match-detail').textContent },
    };`);
}

// "−13,1" as a number.
const germanNumber = (text) => Number(text.replace('\u2212', '-').replace(',', '.'));

describe('the analysis of a result in the real window', () => {
  const app = sharedApp({ env: germanDesktop() });
  let song;
  let output;
  let answer;

  app.test('a finished job shows the spectrum, the loudness and true peak of both sides and the band changes', async (driver) => {
    await stubDialogs(driver);
    song = makeAudio(path.join(app.current.dirs.files, 'Heller Song.mp3'), 12);
    await loadFile(driver, song);
    await clickPreset(driver, 'total'); // the strongest cut: a clear loudness difference
    await click(driver, 'process-button');
    await waitForPage(driver, (seen) => seen.block === 'state-done', 'the job did not finish', 120000);
    output = (await player(driver)).file;

    let view;
    await driver.wait(async () => {
      view = await analysisView(driver);
      return !view.pending;
    }, 60000, 'the analysis did not arrive');
    assert.equal(view.failed, false, 'the analysis failed');
    assert.equal(view.ready, true);
    assert.deepEqual(view.curves.map(([name]) => name), ['spectrum-reduction', 'spectrum-original', 'spectrum-processed']);
    for (const [name, length] of view.curves) assert.ok(length > 100, `${name} is drawn`);
    assert.deepEqual(view.hzTicks, ['20 Hz', '200', '2k', '20k']);
    assert.ok(view.plot[0] > 150 && view.plot[1] > 80, `the picture is ${view.plot}`);

    // The figures are the native measurement's, in German.
    const measured = await invoke(driver, 'analyse_result', { input: song, output });
    assert.equal(measured.ok, true, JSON.stringify(measured));
    answer = measured.value;
    const de = (value) => value.toFixed(1).replace('.', ',').replace('-', '\u2212');
    assert.deepEqual(view.loudness, [
      `Lautheit${de(answer.input.loudnessLufs)} \u2192 ${de(answer.output.loudnessLufs)} LUFS`,
      `True Peak${de(answer.input.truePeakDbtp)} \u2192 ${de(answer.output.truePeakDbtp)} dBTP`,
    ]);
    assert.equal(view.bands.length, 7);
    assert.match(view.bands[4], /^8–12 kHz[−+]?\d+,\d dB$/);
    assert.ok(germanNumber(view.bands[4].slice('8–12 kHz'.length, -3)) < -1, `no cut at 8–12 kHz: ${view.bands[4]}`);
    assert.equal(view.match.checked, true);
    assert.equal(view.match.disabled, false);
  });

  app.test('A/B with matching on plays the louder side turned down, at the same position', async (driver) => {
    const difference = answer.output.loudnessLufs - answer.input.loudnessLufs;
    assert.ok(difference < -0.1, `the processed file is not quieter: ${difference} LU`);
    const turnedDown = 10 ** (difference / 20); // the original is the louder side
    const volume = () => driver.executeScript("return document.getElementById('audio').volume;");

    await pressPlay(driver);
    const playing = await waitForPlaying(driver, output, 1, 'the processed file does not play');
    assert.equal(await volume(), 1);

    await click(driver, 'listen-original');
    const original = await waitForPlaying(driver, song, playing.currentTime, 'the original does not play on from the same place');
    assert.ok(original.currentTime < playing.currentTime + 5, JSON.stringify({ playing, original }));
    assert.ok(Math.abs((await volume()) - turnedDown) < 1e-3, `original at ${await volume()}, expected ${turnedDown}`);

    await click(driver, 'listen-fixed');
    const back = await waitForPlaying(driver, output, original.currentTime, 'the processed file does not play on');
    assert.ok(back.currentTime < original.currentTime + 5);
    assert.equal(await volume(), 1);

    // Matching off: both sides play as they are.
    await click(driver, 'level-match');
    assert.equal((await analysisView(driver)).match.checked, false);
    await click(driver, 'listen-original');
    await waitForPlaying(driver, song, back.currentTime, 'the original does not play on');
    assert.equal(await volume(), 1);
    await pressPlay(driver);
  });
});

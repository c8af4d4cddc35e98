// The page's bridge to the native side, in the real window.
import assert from 'node:assert/strict';
import { readFileSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { describe } from 'node:test';

import { invoke, makeAudio, mediaUrl, sharedApp } from './driver.mjs';

describe('the bridge', () => {
  const app = sharedApp();
  const file = (name) => path.join(app.current.dirs.files, name);

  app.test('serves the page from its own origin with the bridge in place', async (driver) => {
    assert.equal(await driver.getCurrentUrl(), 'klarvo://app/index.html');
    const bridge = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.klarvo.getVersion().then((version) => done({
        version, origin: location.origin, keys: Object.keys(window.klarvo).sort() }));`);
    assert.equal(bridge.version, '1.0.0');
    assert.deepEqual(bridge.keys, ['closeWindow', 'convertFileSrc', 'getVersion', 'invoke', 'listen', 'notify',
      'openDialog', 'sameFile', 'saveDialog', 'showInFolder']);

    const served = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all(['index.html', 'app.js', 'style.css', 'logo.png', 'other.txt', 'shell/bridge.js']
        .map((name) => fetch(name).then((r) => [name, r.status, r.headers.get('content-type'),
          r.headers.get('content-security-policy')]))).then(done);`);
    const byName = Object.fromEntries(served.map(([name, ...rest]) => [name, rest]));
    assert.match(byName['index.html'][1], /^text\/html/);
    assert.match(byName['app.js'][1], /^text\/javascript/);
    assert.match(byName['style.css'][1], /^text\/css/);
    assert.equal(byName['logo.png'][1], 'image/png');
    for (const name of ['index.html', 'app.js', 'style.css', 'logo.png']) assert.equal(byName[name][0], 200, name);
    assert.equal(byName['other.txt'][0], 404);
    assert.equal(byName['shell/bridge.js'][0], 404);
    assert.match(byName['index.html'][2],
      /^default-src 'self' ipc:; img-src 'self' data: asset: http:\/\/127\.0\.0\.1:\d+; media-src 'self' asset: http:\/\/127\.0\.0\.1:\d+; style-src 'self' 'unsafe-inline'$/);
  });

  app.test('tells whether two paths name one file, links followed', async (driver) => {
    const song = makeAudio(file('Original.mp3'), 1);
    symlinkSync(path.dirname(song), file('linked'));
    const same = (first, second) => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.klarvo.sameFile(arguments[0], arguments[1]).then(done, (error) => done({ error }));`, first, second);
    assert.equal(await same(song, path.join(file('linked'), 'Original.mp3')), true);
    assert.equal(await same(song, song), true);
    assert.equal(await same(song, file('Anderes.mp3')), false);
  });

  app.test('answers unknown commands and bad arguments with the shell texts', async (driver) => {
    assert.deepEqual(await invoke(driver, 'Process_File', { path: '/x.mp3', preset: 'gentle' }),
      { ok: false, error: 'Command Process_File not found' });
    assert.deepEqual(await invoke(driver, 'inspect_file', {}), {
      ok: false,
      error: 'invalid args `path` for command `inspect_file`: command inspect_file missing required key path',
    });
    const mistyped = await invoke(driver, 'inspect_file', { path: 5 });
    assert.equal(mistyped.ok, false);
    assert.match(mistyped.error, /^invalid args `path` for command `inspect_file`: /);
    assert.deepEqual(await invoke(driver, 'cancel_processing', { extra: 1 }), { ok: true, value: null });
  });

  app.test('inspects a file and answers error strings as rejections', async (driver) => {
    const song = makeAudio(file('Mein Lied #1.mp3'), 3);
    const answer = await invoke(driver, 'inspect_file', { path: song });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.value.path, song);
    assert.equal(answer.value.name, 'Mein Lied #1.mp3');
    assert.equal(answer.value.extension, 'mp3');
    assert.ok(Math.abs(answer.value.durationSeconds - 3) < 0.2, String(answer.value.durationSeconds));

    assert.deepEqual(await invoke(driver, 'inspect_file', { path: file('missing.mp3') }),
      { ok: false, error: 'not_found' });
  });

  app.test('sends progress events while a job runs and admits its output', async (driver) => {
    const song = makeAudio(file('long.mp3'), 40);
    const run = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const percents = [];
      window.klarvo.listen('process-progress', (e) => percents.push(e.payload.percent)).then((unlisten) =>
        window.klarvo.invoke('process_file', { path: arguments[0], preset: 'gentle' }).then(
          (value) => { unlisten(); done({ ok: true, value, percents }); },
          (error) => { unlisten(); done({ ok: false, error, percents }); }));`, song);
    assert.equal(run.ok, true, JSON.stringify(run));
    assert.ok(run.percents.length >= 2, `percents: ${run.percents}`);
    assert.ok(run.percents.some((p) => p < 100), `percents: ${run.percents}`);
    assert.equal(run.percents.at(-1), 100);
    assert.ok(run.percents.every((p) => Number.isInteger(p) && p >= 1 && p <= 100));

    const output = await fetch(await mediaUrl(driver, run.value.outputPath));
    assert.equal(output.status, 200);
    assert.equal(Number(output.headers.get('content-length')), run.value.sizeBytes);
  });
});

describe('the media server', () => {
  const app = sharedApp();
  let song;
  let bytes;
  let url;

  app.test('answers byte ranges of an admitted file', async (driver) => {
    song = makeAudio(path.join(app.current.dirs.files, 'ränge (1).mp3'), 4);
    bytes = readFileSync(song);
    assert.equal((await invoke(driver, 'inspect_file', { path: song })).ok, true);
    url = await mediaUrl(driver, song);
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/%2F/);

    const part = await fetch(url, { headers: { Range: 'bytes=100-1123' } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get('content-range'), `bytes 100-1123/${bytes.length}`);
    assert.equal(part.headers.get('content-type'), 'audio/mpeg');
    assert.deepEqual(Buffer.from(await part.arrayBuffer()), bytes.subarray(100, 1124));

    const tail = await fetch(url, { headers: { Range: 'bytes=-10' } });
    assert.equal(tail.status, 206);
    assert.deepEqual(Buffer.from(await tail.arrayBuffer()), bytes.subarray(bytes.length - 10));

    const whole = await fetch(url);
    assert.equal(whole.status, 200);
    assert.equal(whole.headers.get('accept-ranges'), 'bytes');
    assert.deepEqual(Buffer.from(await whole.arrayBuffer()), bytes);

    const beyond = await fetch(url, { headers: { Range: `bytes=${bytes.length}-` } });
    assert.equal(beyond.status, 416);
    assert.equal(beyond.headers.get('content-range'), `bytes */${bytes.length}`);

    const head = await fetch(url, { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(Number(head.headers.get('content-length')), bytes.length);
    assert.equal((await fetch(url, { method: 'POST', body: 'x' })).status, 405);
  });

  app.test('refuses files that were never admitted', async (driver) => {
    const other = makeAudio(path.join(app.current.dirs.files, 'other.mp3'), 1);
    assert.equal((await fetch(await mediaUrl(driver, other))).status, 403);
    assert.equal((await fetch(await mediaUrl(driver, '/etc/passwd'))).status, 403);
    const base = url.slice(0, url.lastIndexOf('/') + 1);
    const wrongToken = base.replace(/[0-9a-f]{64}/, '0'.repeat(64)) + encodeURIComponent(song);
    assert.equal((await fetch(wrongToken)).status, 404);
  });

  app.test('lets the page play admitted files and nothing else', async (driver) => {
    const play = (file) => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const audio = new Audio(window.klarvo.convertFileSrc(arguments[0]));
      audio.addEventListener('loadedmetadata', () => done({ duration: audio.duration }));
      audio.addEventListener('error', () => done({ error: audio.error && audio.error.code }));`, file);
    const admitted = await play(song);
    assert.ok(Math.abs(admitted.duration - 4) < 0.2, JSON.stringify(admitted));
    const refused = await play(path.join(app.current.dirs.files, 'other.mp3'));
    assert.ok(refused.error, JSON.stringify(refused));
  });
});

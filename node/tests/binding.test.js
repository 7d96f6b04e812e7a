'use strict';
// The Node binding through the built library: reports, joins with progress,
// chapters, typed errors, aborts, long lists and more joins than slots.
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { test } = require('node:test');
const { execFileSync } = require('child_process');
const { kestrin, scratch, makeClip, makeBusyClip, ffprobe, packetCount } = require('./support');

test('probe, check and version answer as the library does', async (t) => {
  const dir = scratch(t);
  const a = makeClip(path.join(dir, 'a.mp4'));
  const wide = makeClip(path.join(dir, 'wide.mp4'), { size: '96x48' });
  assert.match(kestrin.version(), /^1\.0\.0 \(libavformat \d+\.\d+\.\d+\)$/);
  const report = await kestrin.probe(a);
  assert.equal(report.streams.length, 2);
  await assert.rejects(kestrin.probe(path.join(dir, 'missing.mp4')), { code: 'ENOENT' });
  assert.deepEqual(await kestrin.check([a, a]),
    { ok: true, compatible: true, files: 2, total_duration_ms: 2 * report.duration_ms });
  const differ = await kestrin.check([a, wide]);
  assert.equal(differ.compatible, false);
  assert.match(differ.reason, /resolution mismatch: file 2 \(96x48 vs 64x48\)/);
  // The dry run names what a join would write, and writes nothing.
  const plan = await kestrin.check([a, a], { out: path.join(dir, 'dry.mkv') });
  assert.deepEqual(plan.streams.map((s) => [s.type, s.output]), [['video', 0], ['audio', 1]]);
  assert.equal(fs.existsSync(path.join(dir, 'dry.mkv')), false);
});

// Clips without sound where packets are counted: a later input's sound
// leaves out the encoder's priming, which would make the count a rule of
// the join's own.
test('join reports progress and writes what ffprobe reads back', async (t) => {
  const dir = scratch(t);
  const a = makeClip(path.join(dir, 'a.mp4'), { audio: false });
  const out = path.join(dir, 'joined.mkv');
  const seen = [];
  const result = await kestrin.join([a, a, a], out, { onProgress: (p) => { seen.push(p); }, poll: 5 });
  assert.equal(result.ok, true);
  assert.equal(result.files_merged, 3);
  assert.equal(result.out_size_bytes, fs.statSync(out).size);
  assert.equal(result.packets_written, 3 * packetCount(a));
  assert.equal(packetCount(out), 3 * packetCount(a));
  assert.equal(seen.at(-1).percent, 100);
  assert.equal(seen.at(-1).state, kestrin.STATES.DONE);
});

test('a chapter per input and the title of the book', async (t) => {
  const dir = scratch(t);
  const parts = ['Opening', 'Middle'].map((name) =>
    makeClip(path.join(dir, `${name}.m4a`), { audio: true, extra: ['-vn'] }));
  const out = path.join(dir, 'book.m4b');
  await kestrin.join(parts, out, { chapters: 'inputs', title: 'The Book' });
  const report = ffprobe(out, '-show_chapters', '-show_entries', 'format_tags=title');
  assert.deepEqual(report.chapters.map((c) => c.tags.title), ['Opening', 'Middle']);
  assert.equal(Number(report.chapters[0].start_time), 0);
  assert.equal(report.format.tags.title, 'The Book');
  await assert.rejects(kestrin.join(parts, path.join(dir, 'x.mkv'), { chapters: 'all' }), TypeError);
});

test('refusals are typed and leave the folder as it was', async (t) => {
  const dir = scratch(t);
  const a = makeClip(path.join(dir, 'a.mp4'));
  const wide = makeClip(path.join(dir, 'wide.mp4'), { size: '96x48' });
  const existing = path.join(dir, 'existing.mkv');
  fs.writeFileSync(existing, 'keep me');
  const before = fs.readdirSync(dir).sort();
  await assert.rejects(kestrin.join([a, wide], path.join(dir, 'x.mkv')), (e) =>
    e instanceof kestrin.IncompatibleInputError && e.code === -5 &&
    /resolution mismatch: file 2/.test(e.message));
  await assert.rejects(kestrin.join([a, path.join(dir, 'missing.mp4')], path.join(dir, 'x.mkv')),
    kestrin.UnreadableInputError);
  await assert.rejects(kestrin.join([a, a], path.join(dir, 'x.ps')), (e) =>
    e instanceof kestrin.IncompatibleInputError && /cannot create output/.test(e.message));
  await assert.rejects(kestrin.join([a, a], existing), kestrin.BadArgumentsError);
  await assert.rejects(kestrin.join([a, a], a, { overwrite: true }), /one of the inputs/);
  assert.deepEqual(fs.readdirSync(dir).sort(), before);
  assert.equal(fs.readFileSync(existing, 'utf8'), 'keep me');
  await kestrin.join([a, a], existing, { overwrite: true });
  assert.equal(ffprobe(existing, '-show_streams').streams.length, 2);
});

test('an abort half-way cancels the job and leaves the folder as it was', async (t) => {
  const dir = scratch(t);
  const busy = makeBusyClip(path.join(dir, 'busy.mp4'));
  const before = fs.readdirSync(dir).sort();
  const controller = new AbortController();
  let ticks = 0;
  const ticker = setInterval(() => { ++ticks; }, 1);
  const joining = kestrin.join(Array(32).fill(busy), path.join(dir, 'long.mkv'), {
    signal: controller.signal, poll: 5,
    onProgress: (p) => { if (p.packets > 0) controller.abort(); },
  });
  await assert.rejects(joining, (e) => e instanceof kestrin.AbortError && e.result.state === 4);
  clearInterval(ticker);
  // The event loop ran on while the library opened and copied files.
  assert.ok(ticks > 0);
  assert.deepEqual(fs.readdirSync(dir).sort(), before);
});

test('forty files join in rounds, with nothing left beside the output', async (t) => {
  const dir = scratch(t);
  const a = makeClip(path.join(dir, 'a.mp4'), { audio: false });
  const parts = [];
  for (let i = 0; i < 40; ++i) {
    parts.push(path.join(dir, `part${i}.mp4`));
    fs.copyFileSync(a, parts.at(-1));
  }
  const out = path.join(dir, 'day.mkv');
  const seen = [];
  const result = await kestrin.join(parts, out, { onProgress: (p) => { seen.push(p); } });
  assert.equal(result.files_merged, 40);
  assert.deepEqual(result.ended_early, []);
  assert.ok(Math.abs(result.written_ms - 40000) <= 40, `written_ms ${result.written_ms}`);
  assert.equal(packetCount(out), 40 * packetCount(a));
  assert.equal(seen.at(-1).percent, 100);
  for (let i = 1; i < seen.length; ++i) {
    assert.ok(seen[i].current_file >= seen[i - 1].current_file, 'the file counter went back');
    assert.ok(seen[i].packets >= seen[i - 1].packets, 'the packet counter went back');
  }
  assert.ok(seen.every((p) => p.packets <= result.packets_written));
  assert.deepEqual(fs.readdirSync(dir).filter((n) => n.startsWith('.kestrin')), []);
  const wide = makeClip(path.join(dir, 'wide.mp4'), { size: '96x48', audio: false });
  await assert.rejects(kestrin.join([...parts.slice(0, 35), wide], path.join(dir, 'x.mkv')),
    (e) => e instanceof kestrin.IncompatibleInputError && /file 36/.test(e.message));
});

test('short clips join into Matroska in rounds without a group\'s priming at its joint', async (t) => {
  const dir = scratch(t);
  // 0.4 s of 44.1 kHz AAC: one frame of priming before time 0, then 18
  // frames, the last of 232 samples (as ffprobe reads the clip).
  const clip = path.join(dir, 'clip.mp4');
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc=size=64x48:rate=25:duration=0.4', '-f', 'lavfi', '-i',
    'sine=sample_rate=44100:duration=0.4', '-c:v', 'libx264', '-preset', 'ultrafast',
    '-pix_fmt', 'yuv420p', '-c:a', 'aac', clip]);
  const sound = ffprobe(clip, '-select_streams', 'a', '-show_packets').packets;
  const primed = sound.filter((p) => Number(p.pts_time) + Number(p.duration_time) <= 1e-6);
  assert.deepEqual([sound.length, primed.length], [19, 1]);
  const n = 100; // four groups in the first round
  const out = path.join(dir, 'day.mkv');
  await kestrin.join(Array(n).fill(clip), out);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['clip.mp4', 'day.mkv']);
  // Every later clip's priming is left out, the first's kept ahead of the
  // pictures, as one job does.
  const joined = ffprobe(out, '-select_streams', 'a', '-show_packets', '-show_entries', 'format=duration');
  assert.equal(joined.packets.length, sound.length + (n - 1) * (sound.length - primed.length));
  const lead = -Number(sound[0].pts_time);
  assert.ok(Math.abs(Number(joined.format.duration) - (n * 0.4 + lead)) <= 0.002, joined.format.duration);
});

test('the result names the streams a join left out, in rounds too', async (t) => {
  const dir = scratch(t);
  // A camera's clip with a timecode track, which Matroska has no place for.
  const camera = makeClip(path.join(dir, 'camera.mov'), { extra: ['-timecode', '10:00:00:00'] });
  assert.deepEqual(ffprobe(camera, '-show_streams').streams.map((s) => s.codec_type),
    ['video', 'audio', 'data']);
  const timecode = { file: 1, stream: 2, type: 'data', codec: 'none', tag: 'tmcd', cover: false,
    reason: 'not_stored' };
  const two = await kestrin.join([camera, camera], path.join(dir, 'two.mkv'));
  assert.deepEqual(two.left_out, [timecode]);
  const many = await kestrin.join(Array(33).fill(camera), path.join(dir, 'many.mkv'));
  assert.deepEqual(many.left_out, [timecode]);
  const plain = await kestrin.join([camera, camera], path.join(dir, 'plain.mov'));
  assert.equal(plain.left_out, undefined);
});

test('five joins at once: the fifth waits for a slot', async (t) => {
  const dir = scratch(t);
  const a = makeClip(path.join(dir, 'a.mp4'));
  const joins = [];
  for (let i = 0; i < 5; ++i)
    joins.push(kestrin.join(Array(8).fill(a), path.join(dir, `out${i}.mkv`)));
  const results = await Promise.all(joins);
  assert.deepEqual(results.map((r) => r.ok), [true, true, true, true, true]);
  // With every slot held, a start that may not wait is refused.
  const busy = makeBusyClip(path.join(dir, 'busy.mp4'));
  const controller = new AbortController();
  const held = Array.from({ length: 4 }, (_, i) =>
    kestrin.join(Array(32).fill(busy), path.join(dir, `busy${i}.mkv`), { signal: controller.signal })
      .catch((e) => e));
  await assert.rejects(kestrin.join([a, a], path.join(dir, 'fifth.mkv'), { slotTimeout: 0 }),
    kestrin.NoFreeSlotError);
  controller.abort();
  for (const outcome of await Promise.all(held))
    assert.ok(outcome instanceof kestrin.AbortError, String(outcome));
});

'use strict';
// What the binding's tests share: the package under test, clips made with
// the ffmpeg tool, and ffprobe's view of a file.
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const kestrin = require('..');

function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrin-node-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

// A clip of H.264 pictures and AAC sound (or none).
function makeClip(file, { seconds = 1, size = '64x48', audio = true, extra = [] } = {}) {
  const args = ['-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25:duration=${seconds}`];
  if (audio) args.push('-f', 'lavfi', '-i', `sine=sample_rate=48000:duration=${seconds}`, '-c:a', 'aac');
  ffmpeg(...args, '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', ...extra, file);
  return file;
}

// A clip of 30000 tiny pictures: 32 copies keep a join busy long enough to
// stop it on the way.
function makeBusyClip(file) {
  ffmpeg('-f', 'lavfi', '-i', 'color=size=64x48:rate=500:duration=60', '-c:v', 'libx264',
    '-preset', 'ultrafast', '-g', '1000', file);
  return file;
}

function ffprobe(file, ...entries) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', ...entries, '-of', 'json', file]));
}

function packetCount(file) {
  const report = ffprobe(file, '-count_packets', '-show_entries', 'stream=nb_read_packets');
  return report.streams.reduce((sum, s) => sum + Number(s.nb_read_packets), 0);
}

module.exports = { kestrin, scratch, makeClip, makeBusyClip, ffprobe, packetCount };

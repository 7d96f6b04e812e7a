'use strict';
// Lists of more files than one library call takes. The check runs in groups
// that each start with the first file, so every file is judged against it as
// one check would judge it. The join runs in rounds: groups of at most 32 in
// list order, at most four jobs at once, into intermediate files beside the
// output, then those into the output (every byte copied at most twice up to
// 1024 files). One progress report covers the whole, in the library's shape.
const crypto = require('crypto');
const fs = require('fs');
const koffi = require('koffi');
const path = require('path');
const { AbortError, JobFailedError, NoSpaceError, StartError } = require('./errors');
const { STATES, startJob, followJob } = require('./jobs');
const { MAX_INPUTS, cString, listBytes } = require('./paths');

const JOB_SLOTS = 4;

// The rounds that join n files: groups of items, each standing for a span of
// the user's files. A lone last item goes with the one before it.
function planRounds(n) {
  const plan = [];
  let items = Array.from({ length: n }, (_, i) => ({ firstFile: i, files: 1 }));
  for (;;) {
    const round = [];
    for (let at = 0; at < items.length; at += MAX_INPUTS)
      round.push({ firstItem: at, items: Math.min(MAX_INPUTS, items.length - at) });
    if (round.length > 1 && round[round.length - 1].items === 1) {
      round[round.length - 2].items -= 1;
      round[round.length - 1].firstItem -= 1;
      round[round.length - 1].items += 1;
    }
    for (const g of round) {
      g.firstFile = items[g.firstItem].firstFile;
      g.files = 0;
      for (let i = 0; i < g.items; ++i) g.files += items[g.firstItem + i].files;
    }
    plan.push(round);
    if (round.length <= 1) return plan;
    items = round.map((g) => ({ firstFile: g.firstFile, files: g.files }));
  }
}

function filesName(firstFile, files) {
  return files === 1 ? `file ${firstFile + 1}` : `files ${firstFile + 1}-${firstFile + files}`;
}

// A library text about one list with each "file N" (counting that list
// from 1) given as the user's file or files.
function inUsersWords(text, names) {
  return text.replace(/(?<![A-Za-z])file (\d{1,9})/g, (whole, number) => {
    const n = Number(number);
    return n >= 1 && n <= names.length ? names[n - 1] : whole;
  });
}

// The verdict on any number of entries, as kestrin_check gives it.
async function checkAll(native, raws) {
  const check = (indexes) => native.report('check', listBytes(indexes.map((i) => raws[i])));
  if (raws.length <= MAX_INPUTS) return check(raws.map((_, i) => i));
  let total = 0;
  let groups = 0;
  for (let at = 1; at < raws.length; at += MAX_INPUTS - 1) {
    const group = [0];
    for (let i = at; i < Math.min(raws.length, at + MAX_INPUTS - 1); ++i) group.push(i);
    const verdict = await check(group);
    const names = group.map((i) => `file ${i + 1}`);
    for (const key of ['error', 'reason'])
      if (typeof verdict[key] === 'string') verdict[key] = inUsersWords(verdict[key], names);
    if (!verdict.ok || !verdict.compatible) return verdict;
    total += verdict.total_duration_ms ?? 0;
    ++groups;
  }
  // Every group counted the first file; the library's own sum for it (a
  // list of it twice) takes the extra counts out.
  const first = Math.floor(((await check([0, 0])).total_duration_ms ?? 0) / 2);
  total -= (groups - 1) * first;
  return { ok: true, compatible: true, files: raws.length, total_duration_ms: total };
}

// Why the output's folder lacks room for the intermediates and the output
// (about twice the inputs), or null.
function spaceProblem(raws, out) {
  let inputs = 0;
  for (const raw of raws) {
    try {
      inputs += fs.statSync(raw).size;
    } catch {
      // An unreadable input has been refused by the check.
    }
  }
  const folder = path.dirname(out.toString()) || '.';
  let free;
  try {
    const fsInfo = fs.statfsSync(folder);
    free = fsInfo.bavail * fsInfo.bsize;
  } catch {
    return null;
  }
  const needed = 2 * inputs;
  if (free >= needed) return null;
  return `not enough free space in ${folder} to join ${raws.length} files in rounds: about ` +
    `${needed} bytes needed (the intermediate files and the output), ${free} free`;
}

// A shared lock on an open file, as the library takes on its temporary
// files: a join into the same folder leaves a held file alone and removes one
// that a killed process left behind. Without the C library's flock (or on a
// file system without locks) the file is left unheld.
let flock;
function hold(fd) {
  if (flock === undefined) {
    try {
      flock = koffi.load('libc.so.6').func('int flock(int fd, int operation)');
    } catch {
      flock = null;
    }
  }
  const LOCK_SH = 1;
  const LOCK_NB = 4;
  if (flock) flock(fd, LOCK_SH | LOCK_NB);
}

// An empty file beside the output, of the library's temporary kind with the
// output's extension (which picks the same format), and the descriptor that
// holds it.
function makeIntermediate(out, extension) {
  const text = out.toString();
  const folder = path.dirname(text);
  const ext = extension ?? path.extname(text);
  for (;;) {
    // Letters and digits alone, as the library's own temporary names have,
    // so that a join into the folder knows it for one after a killed run.
    const name = path.join(folder, `.kestrin-${crypto.randomBytes(4).toString('hex')}.part${ext}`);
    try {
      const fd = fs.openSync(name, 'wx', 0o600);
      hold(fd);
      return { name, fd };
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
  }
}

// The library's dry run of joining `item` with itself into `out`: the
// streams its first input would give, or a refusal.
function dryRun(native, item, out) {
  return native.report('plan', listBytes([item, item]), cString(Buffer.from(out)));
}

const writes = (stream) => typeof stream === 'object' && stream !== null && 'output' in stream;

// Matroska as FFmpeg writes it stores no start skip but Opus's: an
// intermediate of it would play the priming of its group's first file (AAC's
// 1024 samples) where the join after puts it behind another. An MP4 file
// keeps the skip in its edit list, so a group after the first (whose priming
// opens the output, as in one job) goes into MP4 where the dry run shows that
// both store every stream of its first file, and where each item is an MP4
// or QuickTime file without chapters: such a file's chapters are a track the
// dry run shows, and an MP4 intermediate's chapter track runs from its start,
// where a group that begins without chapters would get one of its own.
async function skipNeedsMp4(native, group, out, mp4Name) {
  const own = await dryRun(native, group[0], out);
  if (own.format !== 'matroska' || !Array.isArray(own.streams)) return false;
  const mp4 = await dryRun(native, group[0], mp4Name);
  if (!mp4.ok || !mp4.compatible || !Array.isArray(mp4.streams) || mp4.streams.length !== own.streams.length)
    return false;
  // Both write every stream, so that the MP4 intermediate holds the same
  // streams as a Matroska one (MP4 writes a timecode track of its own from
  // the video's tag, which Matroska leaves out).
  if (!own.streams.every((mine, i) => writes(mine) && writes(mp4.streams[i]))) return false;
  for (const item of group) {
    const probed = await native.report('probe', cString(Buffer.from(item)));
    if (!String(probed.format ?? '').startsWith('mov,mp4')) return false;
    const plan = item === group[0] ? own : await dryRun(native, item, out);
    if ((plan.streams ?? []).some((stream) => String(stream?.left_out ?? '').includes('chapter text track')))
      return false;
  }
  return true;
}

// Holds the file a job has just put at `name` (not the one made there, which
// the rename took away), before that job lets go of its own lock on it.
function holdAgain(made, name) {
  if (!made.has(name)) return;
  let fd;
  try {
    fd = fs.openSync(name, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
  } catch {
    return;
  }
  hold(fd);
  fs.closeSync(made.get(name));
  made.set(name, fd);
}

// Removes an intermediate: the file goes before its lock, so that no other
// join finds it unheld.
function removeIntermediate(made, name) {
  fs.rmSync(name, { force: true });
  if (made.has(name)) fs.closeSync(made.get(name));
  made.delete(name);
}

// Joins more entries than one job takes into out. `options` gives the
// first round's and the last round's options texts.
async function joinInRounds(native, raws, out, options, totalMs, { onProgress, signal, poll, slotTimeout }) {
  const plan = planRounds(raws.length);
  const shares = plan.map((round) => round.map(() => ({
    started: false, finished: false, processedMs: 0, totalMs: 0, packets: 0, currentItem: 0,
  })));
  const made = new Map(); // each intermediate with the descriptor holding it
  const started = Date.now();
  const whole = totalMs * plan.length;
  let shownFile = 0;
  let shownPackets = 0;
  let final = null;
  const endedEarly = [];
  const removed = [];
  // What the first round left out, numbered in the user's list: the first
  // group's first file is the user's first; the other groups' first files are
  // alike it, and only their covers and attached files, which the first has
  // none of, are news.
  const leftOut = [];
  // One report for the whole: each round weighs what its files last; the
  // file counts the user's files the first round has begun, and the packets
  // those of the round furthest along, so that neither ever goes back.
  const overall = (state) => {
    let processed = 0;
    for (const round of shares)
      for (const share of round)
        if (share.started)
          processed += share.finished ? share.totalMs : Math.min(Math.max(share.processedMs, 0), share.totalMs);
    let file = 0;
    plan[0].forEach((g, i) => {
      const share = shares[0][i];
      if (share.finished) file += g.files;
      else if (share.started && share.currentItem > 0) file += Math.min(g.items, share.currentItem);
    });
    for (const round of shares)
      shownPackets = Math.max(shownPackets, round.reduce((sum, share) => sum + share.packets, 0));
    shownFile = Math.max(shownFile, Math.min(file, raws.length));
    processed = Math.min(processed, whole);
    let percent = whole > 0 ? (100 * processed) / whole : 0;
    if (state === STATES.DONE) {
      percent = 100;
      processed = whole;
    }
    return {
      state, percent: Math.floor(percent * 10) / 10, current_file: shownFile,
      total_files: raws.length, processed_ms: processed, total_ms: whole, packets: shownPackets,
    };
  };
  const tell = (state) => {
    if (onProgress && onProgress(overall(state)) === false) stop.abort();
  };
  // Stops every job of the round: the user's signal, a failure, a callback.
  const stop = new AbortController();
  const onAbort = () => stop.abort(signal.reason);
  signal?.addEventListener('abort', onAbort, { once: true });
  let items = raws;
  let names = raws.map((_, i) => `file ${i + 1}`);
  try {
    for (let r = 0; r < plan.length; ++r) {
      const round = plan[r];
      const last = r + 1 === plan.length;
      const inMp4 = [];
      for (let g = 0; g < round.length; ++g)
        inMp4.push(!last && g > 0 && await skipNeedsMp4(
          native, items.slice(round[g].firstItem, round[g].firstItem + round[g].items), out,
          path.join(path.dirname(out.toString()), '.kestrin.mp4')));
      const intermediate = (extension) => {
        const { name, fd } = makeIntermediate(out, extension);
        made.set(name, fd);
        return Buffer.from(name);
      };
      const outputs = round.map((_, g) => (last ? out : intermediate(inMp4[g] ? '.mp4' : undefined)));
      // Chapters per input are made where the inputs are the user's files
      // and kept from there; the title is the output's alone.
      const text = r === 0 ? options.first : last ? options.last : Buffer.from('\0');
      let next = 0;
      let failure = null;
      const runGroup = async (g) => {
        const group = round[g];
        const listed = items.slice(group.firstItem, group.firstItem + group.items);
        const own = names.slice(group.firstItem, group.firstItem + group.items);
        let id;
        try {
          id = await startJob(native, listed, outputs[g], text, { slotTimeout, signal: stop.signal });
        } catch (error) {
          if (error instanceof StartError)
            error.message = `cannot start the join of ${filesName(group.firstFile, group.files)}: ` +
              inUsersWords(error.message, own);
          throw error;
        }
        shares[r][g].started = true;
        const result = await followJob(native, id, {
          poll, signal: stop.signal,
          beforeFree: last ? undefined : () => holdAgain(made, outputs[g].toString()),
          onReport: (p) => {
            Object.assign(shares[r][g], {
              processedMs: p.processed_ms ?? 0, totalMs: p.total_ms ?? 0,
              packets: p.packets ?? 0, currentItem: p.current_file ?? 0,
            });
          },
        }).catch((error) => {
          if (error instanceof JobFailedError && !(error instanceof AbortError) && error.result?.error)
            error.message = `join failed: ${inUsersWords(error.result.error, own)}`;
          throw error;
        });
        Object.assign(shares[r][g], { finished: true, packets: result.packets_written ?? 0 });
        removed.push(...(result.removed ?? []));
        // The first round reads the user's files: what ended early there is
        // one of theirs, numbered in their list.
        if (r === 0) {
          for (const left of result.left_out ?? [])
            if (g === 0 || left.reason === 'first_input_only')
              leftOut.push({ ...left, file: group.firstFile + (left.file ?? 1) });
          for (const early of result.ended_early ?? [])
            endedEarly.push({ ...early, file: group.firstFile + (early.file ?? 1) });
        }
        if (last) final = result;
      };
      const worker = async () => {
        while (next < round.length && !failure && !stop.signal.aborted) {
          const g = next++;
          try {
            await runGroup(g);
          } catch (error) {
            if (!failure) failure = error;
            stop.abort();
          }
        }
      };
      const timer = setInterval(() => tell(STATES.RUNNING), poll);
      try {
        await Promise.all(Array.from({ length: Math.min(JOB_SLOTS, round.length) }, worker));
      } finally {
        clearInterval(timer);
      }
      if (signal?.aborted) throw new AbortError('join aborted', null);
      if (failure && !(failure instanceof AbortError)) throw failure;
      if (stop.signal.aborted) throw new JobFailedError('join cancelled', null);
      // The round's inputs are no longer needed once its outputs exist.
      if (r > 0)
        for (const item of items) removeIntermediate(made, item.toString());
      items = outputs;
      names = round.map((g) => filesName(g.firstFile, g.files));
    }
  } catch (error) {
    tell(error instanceof AbortError ? STATES.CANCELLED : STATES.FAILED);
    throw error;
  } finally {
    signal?.removeEventListener('abort', onAbort);
    for (const name of [...made.keys()]) removeIntermediate(made, name);
  }
  tell(STATES.DONE);
  const done = {
    state: STATES.DONE, ok: true, out_path: out.toString(), out_size_bytes: final.out_size_bytes ?? 0,
    files_merged: raws.length, duration_ms: final.duration_ms ?? 0,
    packets_written: final.packets_written ?? 0, elapsed_ms: Date.now() - started,
    written_ms: final.written_ms ?? 0,
    ended_early: endedEarly.sort((a, b) => a.file - b.file),
  };
  if (removed.length > 0) done.removed = removed;
  if (leftOut.length > 0) done.left_out = leftOut.sort((a, b) => a.file - b.file);
  return done;
}

module.exports = { planRounds, checkAll, spaceProblem, joinInRounds, inUsersWords, NoSpaceError };

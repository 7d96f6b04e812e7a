'use strict';
// kestrin: join video files into one without re-encoding.
//
// A binding of libkestrin.so.1 through koffi. The library is loaded on first
// use from the file the KESTRIN_LIBRARY environment variable names, else
// through the loader's search path; load(path) names one. Every call runs on
// libuv's thread pool, one at a time, so none blocks the event loop.
const fs = require('fs');
const errors = require('./errors');
const { Native } = require('./native');
const { STATES, startJob, followJob } = require('./jobs');
const { MAX_INPUTS, MAX_OUTPUT_BYTES, cString, entries, listBytes, pathBytes } = require('./paths');
const { checkAll, joinInRounds, spaceProblem } = require('./rounds');

const { BadArgumentsError, IncompatibleInputError, NoSpaceError, UnreadableInputError } = errors;

let native = null;

// Loads the library (from `path`, or by the usual search) for every later
// call; returns the path it was loaded from.
function load(path) {
  native = new Native(path);
  return native.path;
}

function library() {
  if (!native) load();
  return native;
}

// The library's version text, e.g. "1.0.0 (libavformat 59.27.100)".
function version() {
  return library().version();
}

// The probe report of one media file. Rejects with an error whose code is
// ENOENT for a file that does not exist, else with the report's error.
async function probe(path) {
  const raw = pathBytes(path);
  const report = await library().report('probe', cString(raw));
  if (report.ok) return report;
  let missing = false;
  try {
    fs.statSync(raw);
  } catch (error) {
    missing = error.code === 'ENOENT';
  }
  const error = new errors.KestrinError(report.error ?? 'cannot probe the file');
  if (missing) error.code = 'ENOENT';
  error.report = report;
  throw error;
}

// The compatibility verdict on any number of paths: more than one library
// call takes are judged in groups that each start with the first file.
// With `out`, also the dry run of a join into it, as the start and the job
// would decide it (nothing is created): the output's "format" and either
// "refused" or "streams", each written as an "output" stream or "left_out".
async function check(paths, { out } = {}) {
  const raws = entries(paths);
  const lib = library();
  if (out == null) return checkAll(lib, raws);
  const plan = await lib.report('plan', listBytes(raws.slice(0, MAX_INPUTS)), cString(pathBytes(out)));
  if (raws.length <= MAX_INPUTS || !plan.ok || !plan.compatible) return plan;
  const verdict = await checkAll(lib, raws);
  return verdict.ok && verdict.compatible ? { ...plan, ...verdict } : verdict;
}

const CHAPTERS = ['keep', 'inputs', 'both'];
const TITLE_BYTES = 1023;

// kestrin_start_with's options text, NUL-terminated.
function optionsText(chapters, title) {
  if (!CHAPTERS.includes(chapters))
    throw new TypeError(`chapters must be one of ${CHAPTERS.join(', ')}, not ${chapters}`);
  let text = `chapters=${chapters}\n`;
  if (title != null) {
    if (typeof title !== 'string') throw new TypeError('title must be a string');
    if (/[\r\n]/.test(title)) throw new TypeError('the title cannot hold a line break');
    if (Buffer.byteLength(title) > TITLE_BYTES)
      throw new TypeError(`the title is longer than ${TITLE_BYTES} bytes`);
    text += `title=${title}\n`;
  }
  return Buffer.from(`${text}\0`);
}

// Why the output cannot be written as asked, or null.
function outputProblem(out, raws, overwrite) {
  if (out.length === 0) return 'the output path is empty';
  if (out.length > MAX_OUTPUT_BYTES) return `the output path is longer than ${MAX_OUTPUT_BYTES} bytes`;
  let existing = null;
  try {
    existing = fs.statSync(out);
  } catch {
    return null;
  }
  for (const raw of raws) {
    try {
      const input = fs.statSync(raw);
      if (input.dev === existing.dev && input.ino === existing.ino)
        return `the output ${out} is one of the inputs`;
    } catch {
      // A missing input is the check's to report.
    }
  }
  if (existing.isDirectory()) return `the output ${out} is a folder`;
  if (!overwrite) return `the output ${out} exists; pass overwrite: true to replace it`;
  return null;
}

// Joins `paths` into `out` (its extension picks the format); resolves with
// the result report. Options:
//   onProgress(report)  called with each progress report, about every
//                       `poll` ms (100) and once at the end; returning
//                       false cancels the join
//   signal              an AbortSignal: aborting cancels the join, which
//                       rejects with AbortError and leaves out as it was
//   chapters            'keep' (the inputs' own, the default), 'inputs' (one
//                       per input, titled from its title tag or file name)
//                       or 'both'
//   title               the output's title tag
//   overwrite           replace an existing output (default false)
//   slotTimeout         seconds to wait for one of the four job slots
//                       (default: as long as it takes)
// Any number of paths: more than 32 are joined in rounds through
// intermediate files beside out, none left behind however it ends.
async function join(paths, out, options = {}) {
  const { onProgress, signal, chapters = 'keep', title, overwrite = false, poll = 100,
    slotTimeout } = options;
  const raws = entries(paths);
  const outRaw = pathBytes(out);
  if (raws.length < 2) throw new BadArgumentsError(`bad arguments: need at least 2 files (got ${raws.length})`);
  const problem = outputProblem(outRaw, raws, overwrite);
  if (problem) throw new BadArgumentsError(`bad arguments: ${problem}`);
  const text = optionsText(chapters, title);
  if (signal?.aborted) throw new errors.AbortError('join aborted', null);
  const lib = library();
  if (raws.length <= MAX_INPUTS) {
    const id = await startJob(lib, raws, outRaw, text, { slotTimeout, signal });
    return followJob(lib, id, { onReport: onProgress, poll, signal });
  }
  // The whole list is judged first, so that no round runs for a join a
  // later file would refuse.
  const verdict = await checkAll(lib, raws);
  if (!verdict.ok) throw new UnreadableInputError(`an input cannot be read: ${verdict.error}`);
  if (!verdict.compatible) throw new IncompatibleInputError(`inputs differ: ${verdict.reason}`);
  const space = spaceProblem(raws, outRaw);
  if (space) throw new NoSpaceError(space);
  const first = optionsText(chapters, undefined);
  const last = optionsText('keep', title);
  return joinInRounds(lib, raws, outRaw, { first, last }, verdict.total_duration_ms ?? 0,
    { onProgress, signal, poll, slotTimeout });
}

module.exports = { load, version, probe, check, join, STATES, ...errors };
delete module.exports.startError;

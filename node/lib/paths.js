'use strict';
// Paths as the library takes them: NUL-terminated bytes, and a line-feed
// separated list of them.

const MAX_INPUTS = 32;
const MAX_INPUT_BYTES = 1199;
const MAX_OUTPUT_BYTES = 1198;

// One path (a string, a Buffer of the file system's bytes, or a file: URL)
// as its bytes, refusing what C cannot carry.
function pathBytes(path) {
  let raw;
  if (Buffer.isBuffer(path)) raw = path;
  else if (path instanceof URL) raw = Buffer.from(require('url').fileURLToPath(path));
  else if (typeof path === 'string') raw = Buffer.from(path);
  else throw new TypeError(`a path must be a string, a Buffer or a file URL, not ${typeof path}`);
  if (raw.includes(0)) throw new TypeError(`a path holds a NUL byte: ${raw.toString()}`);
  return raw;
}

// Bytes as C reads them: with a NUL after.
function cString(raw) {
  return Buffer.concat([raw, Buffer.alloc(1)]);
}

// The entries of path lists, in any number. Entries the library would
// split, trim or skip are refused, so that the list it reads is the list
// given.
function entries(paths) {
  if (typeof paths === 'string' || Buffer.isBuffer(paths) || !paths || !paths[Symbol.iterator])
    throw new TypeError('paths must be an array of paths, not a single path');
  const out = [];
  for (const path of paths) {
    const raw = pathBytes(path);
    const text = raw.toString();
    if (raw.length === 0) throw new TypeError('an input path is empty');
    if (raw.includes(10)) throw new TypeError(`an input path holds a line feed: ${text}`);
    if (raw[raw.length - 1] === 32 || raw[raw.length - 1] === 13)
      throw new TypeError(`an input path ends in a space or carriage return: ${text}`);
    if (raw.length > MAX_INPUT_BYTES)
      throw new TypeError(`an input path is longer than ${MAX_INPUT_BYTES} bytes`);
    out.push(raw);
  }
  return out;
}

// At most MAX_INPUTS entries as one path list, NUL-terminated.
function listBytes(raws) {
  const parts = [];
  raws.forEach((raw, i) => {
    if (i > 0) parts.push(Buffer.from('\n'));
    parts.push(raw);
  });
  return cString(Buffer.concat(parts));
}

module.exports = { MAX_INPUTS, MAX_INPUT_BYTES, MAX_OUTPUT_BYTES, pathBytes, cString, entries, listBytes };

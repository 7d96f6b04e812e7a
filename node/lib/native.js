'use strict';
// The shared object's calls. The library takes no lock and rewrites its texts
// on the next call of the same function, so every call is made in turn, one
// after the other, each on libuv's thread pool: a start that opens every
// input never blocks the event loop.
const koffi = require('koffi');
const { LibraryNotFoundError } = require('./errors');

// koffi runs an asynchronous call on a stack of its own, 128 KiB unless told
// otherwise; opening and reading media files (FFmpeg's decoders among them)
// wants what a thread usually has. The calls run one at a time, so one such
// stack is in use at once.
const ASYNC_STACK = 8 * 1024 * 1024;
try {
  koffi.config({ ...koffi.config(), async_stack_size: ASYNC_STACK });
} catch {
  // koffi takes new settings only before its first call: an application
  // that has used it already keeps its own.
}

const SONAME = 'libkestrin.so.1';
const LIBRARY_VARIABLE = 'KESTRIN_LIBRARY';

const SIGNATURES = {
  probe: 'const char *kestrin_probe(const char *path)',
  check: 'const char *kestrin_check(const char *list)',
  plan: 'const char *kestrin_plan(const char *list, const char *out_path)',
  start: 'int32_t kestrin_start(const char *list, const char *out_path)',
  startWith: 'int32_t kestrin_start_with(const char *list, const char *out_path, const char *options)',
  status: 'int32_t kestrin_status(int32_t id)',
  progress: 'const char *kestrin_progress(int32_t id)',
  result: 'const char *kestrin_result(int32_t id)',
  cancel: 'void kestrin_cancel(int32_t id)',
  free: 'void kestrin_free(int32_t id)',
  version: 'const char *kestrin_version(void)',
};

class Native {
  constructor(path) {
    this.path = path ?? process.env[LIBRARY_VARIABLE] ?? SONAME;
    let lib;
    try {
      lib = koffi.load(this.path);
    } catch (error) {
      throw new LibraryNotFoundError(
        `cannot load ${this.path}: ${error.message} (install libkestrin, or name it with ` +
        `${LIBRARY_VARIABLE})`);
    }
    this.functions = {};
    for (const [name, signature] of Object.entries(SIGNATURES))
      this.functions[name] = lib.func(signature);
    this.tail = Promise.resolve();
  }

  // Calls one function after every call asked for before it has returned.
  call(name, ...args) {
    const fn = this.functions[name];
    const next = this.tail.then(() => new Promise((resolve, reject) => {
      fn.async(...args, (error, value) => (error ? reject(error) : resolve(value)));
    }));
    this.tail = next.catch(() => {});
    return next;
  }

  // A call whose answer is one of the library's JSON reports.
  async report(name, ...args) {
    return JSON.parse(await this.call(name, ...args));
  }

  // The version text, which is constant: asked for at once.
  version() {
    return this.functions.version();
  }
}

module.exports = { Native, SONAME, LIBRARY_VARIABLE };

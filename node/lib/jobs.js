'use strict';
// One library job, from its start to its free: waiting for a slot, polling
// on a timer, cancelling on an abort, freeing however it ends.
const {
  AbortError, IncompatibleInputError, JobFailedError, KestrinError, startError,
} = require('./errors');
const { cString, listBytes } = require('./paths');

const NO_FREE_SLOT = -2;
const RECHECK_MS = 250;
const STATES = Object.freeze({ PENDING: 0, RUNNING: 2, DONE: 3, CANCELLED: 4, FAILED: 5 });
const FINAL = new Set([STATES.DONE, STATES.CANCELLED, STATES.FAILED]);

// Wakes every start waiting for a slot when a job of this process is freed;
// a slot freed by other code in the process is noticed by a retry.
const waiters = new Set();
function slotFreed() {
  for (const wake of waiters) wake();
}

// Resolves after `ms`, early when a slot is freed or the signal fires.
function pause(ms, signal, wakeOnFree = false) {
  return new Promise((resolve) => {
    let timer = null;
    const done = () => {
      clearTimeout(timer);
      waiters.delete(done);
      signal?.removeEventListener('abort', done);
      resolve();
    };
    timer = setTimeout(done, ms);
    if (wakeOnFree) waiters.add(done);
    signal?.addEventListener('abort', done, { once: true });
  });
}

function abortError(signal, result) {
  const reason = signal?.reason instanceof Error ? `: ${signal.reason.message}` : '';
  return new AbortError(`join aborted${reason}`, result);
}

// Starts the join of at most 32 path entries (Buffers) into out (a
// Buffer); resolves with the job id, or rejects with the start's error.
async function startJob(native, raws, out, options, { slotTimeout, signal }) {
  const list = listBytes(raws);
  const deadline = slotTimeout == null ? Infinity : Date.now() + Math.max(slotTimeout, 0) * 1000;
  for (;;) {
    if (signal?.aborted) throw abortError(signal, null);
    const code = await native.call('startWith', list, cString(out), options);
    if (code >= 0) return code;
    if (code !== NO_FREE_SLOT || Date.now() >= deadline) {
      // The start's code does not say which file or why; the check does.
      let why = '';
      if (code === -3 || code === -5) {
        const verdict = await native.report('check', list);
        why = verdict.reason ?? verdict.error ?? '';
      } else if (code === NO_FREE_SLOT && slotTimeout != null) {
        why = `none within ${slotTimeout} s`;
      }
      throw startError(code, why);
    }
    await pause(Math.min(RECHECK_MS, deadline - Date.now()), signal, true);
  }
}

// Follows a started job to its end and frees it. `onReport` hears each
// progress report and returns false to cancel; `beforeFree`, once the job is
// done, runs while the job still holds its finished output's lock (so that a
// caller can take that lock over); resolves with the result, rejects with
// JobFailedError or AbortError (with the result).
async function followJob(native, id, { onReport, poll, signal, beforeFree }) {
  let done = false;
  let cancelled = false;
  let aborted = false;
  const cancel = () => {
    if (!cancelled) native.call('cancel', id);
    cancelled = true;
  };
  const onAbort = () => {
    aborted = true;
    cancel();
  };
  signal?.addEventListener('abort', onAbort, { once: true });
  try {
    if (signal?.aborted) onAbort();
    for (;;) {
      const state = await native.call('status', id);
      const progress = await native.report('progress', id);
      if (onReport && onReport(progress) === false) cancel();
      if (FINAL.has(state)) {
        const result = await native.report('result', id);
        if (state === STATES.DONE) {
          done = true;
          return result;
        }
        if (state === STATES.FAILED) {
          // kestrin_start failed it itself, before any file was opened: the
          // output's format cannot store the first input's streams as they
          // are, or no format writes the output's name.
          if (result.refused === true)
            throw new IncompatibleInputError(`the output cannot take the inputs: ${result.error}`);
          throw new JobFailedError(`join failed: ${result.error ?? ''}`, result);
        }
        if (aborted) throw abortError(signal, result);
        throw new JobFailedError('join cancelled', result);
      }
      await pause(poll, signal);
    }
  } catch (error) {
    // A callback that throws stops the job, which removes its partial output.
    if (!(error instanceof KestrinError)) cancel();
    throw error;
  } finally {
    signal?.removeEventListener('abort', onAbort);
    if (done && beforeFree) beforeFree();
    await native.call('free', id);
    slotFreed();
  }
}

module.exports = { STATES, startJob, followJob, pause };

'use strict';
// The errors of the binding: a refused start, a job that failed, an abort.

class KestrinError extends Error {
  constructor(message) {
    super(message);
    this.name = new.target.name;
  }
}

class LibraryNotFoundError extends KestrinError {}

// kestrin_start refused the job; `code` is its negative result.
class StartError extends KestrinError {
  constructor(message, code) {
    super(message);
    this.code = code;
  }
}

class BadArgumentsError extends StartError {
  constructor(message) { super(message, -1); }
}
class NoFreeSlotError extends StartError {
  constructor(message) { super(message, -2); }
}
class UnreadableInputError extends StartError {
  constructor(message) { super(message, -3); }
}
class NoThreadError extends StartError {
  constructor(message) { super(message, -4); }
}
class IncompatibleInputError extends StartError {
  constructor(message) { super(message, -5); }
}
// Too little free space beside the output for a join in rounds.
class NoSpaceError extends StartError {
  constructor(message) {
    super(message, 'ENOSPC');
    this.errno = -28;
  }
}

// A job that ended in failure; `result` is its result report.
class JobFailedError extends KestrinError {
  constructor(message, result) {
    super(message);
    this.result = result;
  }
}

// The AbortSignal fired: the job was cancelled and its output left as it was.
class AbortError extends KestrinError {
  constructor(message, result) {
    super(message);
    this.code = 'ABORT_ERR';
    this.result = result;
  }
}

const START_WORDS = {
  '-1': 'bad arguments',
  '-2': 'no free job slot',
  '-3': 'an input cannot be read',
  '-4': 'the worker thread could not be started',
  '-5': 'inputs differ',
};

const START_ERRORS = {
  '-1': BadArgumentsError,
  '-2': NoFreeSlotError,
  '-3': UnreadableInputError,
  '-4': NoThreadError,
  '-5': IncompatibleInputError,
};

function startError(code, why) {
  const words = START_WORDS[code] ?? `unknown start result ${code}`;
  const Kind = START_ERRORS[code] ?? StartError;
  const message = why ? `${words}: ${why}` : words;
  return Kind === StartError ? new StartError(message, code) : new Kind(message);
}

module.exports = {
  KestrinError, LibraryNotFoundError, StartError, BadArgumentsError, NoFreeSlotError,
  UnreadableInputError, NoThreadError, IncompatibleInputError, NoSpaceError, JobFailedError,
  AbortError, startError,
};

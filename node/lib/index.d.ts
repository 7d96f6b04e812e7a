// Types of the kestrin package: a binding of libkestrin.so.1.

/** A path as the file system takes it: text, its bytes, or a file: URL. */
export type PathLike = string | Buffer | URL;

export declare const STATES: Readonly<{
  PENDING: 0;
  RUNNING: 2;
  DONE: 3;
  CANCELLED: 4;
  FAILED: 5;
}>;
export type JobState = 0 | 2 | 3 | 4 | 5;

export interface ProbeStream {
  index: number;
  type: string;
  codec: string;
  [field: string]: unknown;
}

export interface ProbeReport {
  ok: true;
  duration_ms: number;
  format: string;
  streams: ProbeStream[];
  [field: string]: unknown;
}

export type CheckVerdict =
  | { ok: true; compatible: true; files: number; total_duration_ms: number }
  | { ok: true; compatible: false; reason: string }
  | { ok: false; error: string };

export interface ProgressReport {
  state: JobState;
  percent: number;
  current_file: number;
  total_files: number;
  processed_ms: number;
  total_ms: number;
  packets: number;
}

/** A stream a completed join left out, and why. */
export interface LeftOutStream {
  /** The input's number in the list, from 1. */
  file: number;
  stream: number;
  type: string;
  codec: string;
  tag: string;
  cover: boolean;
  reason: 'not_stored' | 'chapter_track' | 'first_input_only';
}

export interface JoinResult {
  state: 3;
  ok: true;
  out_path: string;
  out_size_bytes: number;
  files_merged: number;
  duration_ms: number;
  packets_written: number;
  elapsed_ms: number;
  /** The output's own length. */
  written_ms: number;
  /** Inputs whose packets ended before the length their container declares. */
  ended_early: { file: number; ended_ms: number; duration_ms: number; read_error?: string }[];
  /** Temporary files of stopped joins that this join removed. */
  removed?: string[];
  /** Present where the join left streams out. */
  left_out?: LeftOutStream[];
  [field: string]: unknown;
}

export interface JoinOptions {
  /** Called with each progress report; returning false cancels the join. */
  onProgress?: (report: ProgressReport) => boolean | void;
  /** Aborting cancels the join: it rejects with AbortError, out left as it was. */
  signal?: AbortSignal;
  /** 'keep' (the inputs' own chapters), 'inputs' (one per input) or 'both'. */
  chapters?: 'keep' | 'inputs' | 'both';
  /** The output's title tag, in place of the first input's. */
  title?: string;
  /** Replace an existing output (default false: BadArgumentsError). */
  overwrite?: boolean;
  /** Milliseconds between polls (default 100). */
  poll?: number;
  /** Seconds to wait for one of the four job slots (default: no limit). */
  slotTimeout?: number;
}

/** Loads the library from path (or KESTRIN_LIBRARY, or the loader's search path). */
export declare function load(path?: string): string;
/** The library's version text, e.g. "1.0.0 (libavformat 59.27.100)". */
export declare function version(): string;
/** The probe report of one file; rejects (code ENOENT for a missing file) when unreadable. */
export declare function probe(path: PathLike): Promise<ProbeReport>;
export interface PlannedStream {
  index: number;
  type: string;
  codec: string;
  /** The output stream it is written as. */
  output?: number;
  /** Why it is not written. */
  left_out?: string;
}

export type Plan =
  | { ok: true; compatible: true; files: number; total_duration_ms: number; format: string;
      streams: PlannedStream[] }
  | { ok: true; compatible: true; files: number; total_duration_ms: number; format: string;
      refused: string }
  | { ok: true; compatible: false; reason: string }
  | { ok: false; error: string };

/** Whether the files, any number of them, can be joined. */
export declare function check(paths: readonly PathLike[]): Promise<CheckVerdict>;
/** The same, and what a join into out would write (nothing is created). */
export declare function check(paths: readonly PathLike[], options: { out: PathLike }): Promise<Plan>;
/** Joins paths into out; any number of paths. */
export declare function join(paths: readonly PathLike[], out: PathLike, options?: JoinOptions): Promise<JoinResult>;

export declare class KestrinError extends Error {}
export declare class LibraryNotFoundError extends KestrinError {}
export declare class StartError extends KestrinError {
  code: number | string;
}
export declare class BadArgumentsError extends StartError {}
export declare class NoFreeSlotError extends StartError {}
export declare class UnreadableInputError extends StartError {}
export declare class NoThreadError extends StartError {}
export declare class IncompatibleInputError extends StartError {}
export declare class NoSpaceError extends StartError {
  errno: number;
}
export declare class JobFailedError extends KestrinError {
  result: Record<string, unknown> | null;
}
export declare class AbortError extends KestrinError {
  code: 'ABORT_ERR';
  result: Record<string, unknown> | null;
}

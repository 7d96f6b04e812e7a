"""Exceptions raised by the kestrin binding."""


class KestrinError(Exception):
    """Base of every error the binding raises on the library's behalf."""


class LibraryNotFoundError(KestrinError, OSError):
    """The shared object could not be loaded."""


class StartError(KestrinError):
    """kestrin_start refused the job; ``code`` is its negative result."""

    code = 0

    def __init__(self, message):
        super().__init__(message)


class BadArgumentsError(StartError):
    """Fewer than two inputs, a path too long, or an output that is an input
    or a file another unfinished job uses."""

    code = -1


class NoFreeSlotError(StartError):
    """All four job slots are taken."""

    code = -2


class UnreadableInputError(StartError):
    """An input cannot be opened or read."""

    code = -3


class NoThreadError(StartError):
    """The worker thread could not be started."""

    code = -4


class IncompatibleInputsError(StartError):
    """The inputs cannot be joined without re-encoding, or the output's format
    cannot store their streams (the message then gives the library's reason,
    e.g. "the mp4 format cannot store stream 1 (pcm_s16be)")."""

    code = -5


class NoSpaceError(StartError):
    """The output's folder has too little free space for a join in rounds
    (intermediate files and the output: about twice the inputs)."""


START_ERRORS = {
    cls.code: cls
    for cls in (BadArgumentsError, NoFreeSlotError, UnreadableInputError, NoThreadError,
                IncompatibleInputsError)
}

START_WORDS = {
    -1: "bad arguments",
    -2: "no free job slot",
    -3: "an input cannot be read",
    -4: "the worker thread could not be started",
    -5: "inputs differ",
}


class JobError(KestrinError):
    """A started job did not complete; ``result`` is its result report."""

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result


class JobFailedError(JobError):
    """The job stopped on an error, which ``result["error"]`` holds."""


class JobCancelledError(JobError):
    """The job was cancelled; its partial output has been removed."""

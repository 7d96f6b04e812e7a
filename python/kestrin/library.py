"""The library's services as Python calls."""

from . import _native, _paths
from .job import Job


class Library:
    """One loaded copy of libkestrin.

    Without a path the shared object is looked for next to this package, then
    through the dynamic loader's search path (LD_LIBRARY_PATH, the system's
    library folders). With a path, that file is loaded and nothing else.
    """

    def __init__(self, path=None):
        self._native = _native.Native(path)

    @property
    def path(self):
        """The path the shared object was loaded from, as given to the loader."""
        return self._native.path

    def version(self):
        """The library's version text, e.g. "1.0.0 (libavformat 59.27.100)"."""
        return self._native.call("kestrin_version").decode("utf-8", "surrogateescape")

    def probe(self, path):
        """Describes one media file: the library's probe report as a dict."""
        raw = self._native.call("kestrin_probe", _paths.encode_path(path))
        return _native.decode_report(raw)

    def check(self, paths):
        """Says whether the files can be joined: the library's verdict as a dict."""
        raw = self._native.call("kestrin_check", _paths.encode_list(paths))
        return _native.decode_report(raw)

    def start(self, paths, out):
        """Starts a join in the background and returns its Job."""
        return Job(paths, out, library=self)

    def join(self, paths, out, on_progress=None, poll=0.1):
        """Joins the files into out and returns the result report.

        on_progress, when given, is called with each progress report (a dict)
        about every poll seconds, and once more at the end; returning False
        from it cancels the job. Raises a StartError subclass when the job is
        refused, JobFailedError or JobCancelledError when it does not
        complete. However the call ends, the job's slot is freed; on an
        exception (KeyboardInterrupt included) the job is cancelled first and
        its partial output removed.
        """
        with Job(paths, out, library=self) as job:
            return job.wait(on_progress=on_progress, poll=poll)

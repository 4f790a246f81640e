"""The control pipe of the benchmarks' bare web views: each line written to it is one command."""
import os

from gi.repository import GLib


def watch_control_pipe(path, on_line):
    """Calls on_line(bytes) on the main loop for each non-empty line written to the FIFO at path."""
    # Read and write, so that the pipe never reports its end while nobody has it open for writing.
    fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)
    pending = [b""]

    def readable(source, condition):
        try:
            pending[0] += os.read(fd, 65536)
        except BlockingIOError:
            return True
        *lines, pending[0] = pending[0].split(b"\n")
        for line in lines:
            if line:
                on_line(line)
        return True

    GLib.io_add_watch(fd, GLib.IO_IN, readable)

"""The exceptions tessera raises besides Python's own."""

import re

# "file:line:column: message", as the network reader places its errors.
_PLACED = re.compile(r"^(.*?):(\d+):(\d+): (.*)$", re.S)


class NetworkError(ValueError):
    """A network that does not read or build: a syntax error in a file, an unknown node type,
    handle or parameter (with the nearest name), a value or connection that does not fit.

    Attributes: message (the whole text), and file, line and column where the error was found
    in a file (None when it was not in one).
    """

    def __init__(self, message):
        super().__init__(message)
        self.message = message
        placed = _PLACED.match(message)
        self.file = placed.group(1) if placed else None
        self.line = int(placed.group(2)) if placed else None
        self.column = int(placed.group(3)) if placed else None


class NodeError(RuntimeError):
    """A node returned a non-zero status while a network ran (tessera exits 3 for it).

    Attributes: message, handle and type of the node, and the status it returned.
    """

    def __init__(self, message, handle, type, status):
        super().__init__(message)
        self.message = message
        self.handle = handle
        self.type = type
        self.status = status

    def __reduce__(self):
        # Sent between processes whole (a Dask worker's failure reaches the client as it was).
        return (type(self), (self.message, self.handle, self.type, self.status))

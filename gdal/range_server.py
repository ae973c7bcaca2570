"""An HTTP server for the files of one folder, with byte ranges, on
127.0.0.1: Python's own http.server answers every GET with the whole file,
and GDAL's /vsicurl/ needs ranges. It counts the bytes and requests it
serves, for tests and benchmarks.

It runs in a process of its own (RangeServer starts it): a server thread in
the process that reads through GDAL would wait for the interpreter lock that
the reading call holds.

usage: range_server.py FOLDER   (prints the port, then serves until killed)
"""
import http.server
import os
import subprocess
import sys
import threading
import urllib.request


class RangeHandler(http.server.BaseHTTPRequestHandler):
    """Serves the files of one folder with HEAD, GET and byte ranges (one
    range, or several as multipart/byteranges), counting the body bytes."""

    root = None
    sent = 0  # body bytes served
    requests = 0
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def _file(self):
        """The requested file's path and size, or None after a 404."""
        path = os.path.join(self.root, os.path.basename(self.path.split("?")[0]))
        if not os.path.isfile(path):
            self.send_error(404)
            return None
        return path, os.path.getsize(path)

    def _ranges(self, size):
        header = self.headers.get("Range")
        if not header or not header.startswith("bytes="):
            return None
        out = []
        for part in header[len("bytes="):].split(","):
            first, _, last = part.strip().partition("-")
            if first == "":
                start, end = max(0, size - int(last)), size - 1
            else:
                start, end = int(first), min(size - 1, int(last)) if last else size - 1
            out.append((start, end))
        return out

    def _body(self, data):
        with RangeHandler.lock:
            RangeHandler.sent += len(data)
            RangeHandler.requests += 1
        self.wfile.write(data)

    def do_HEAD(self):
        found = self._file()
        if found is None:
            return
        self.send_response(200)
        self.send_header("Content-Length", str(found[1]))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()

    def do_GET(self):
        if self.path == "/__counts":
            with RangeHandler.lock:
                text = f"{RangeHandler.sent} {RangeHandler.requests}".encode()
                if "reset" in self.headers.get("X-Counts", ""):
                    RangeHandler.sent = RangeHandler.requests = 0
            self.send_response(200)
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)
            return
        found = self._file()
        if found is None:
            return
        path, size = found
        ranges = self._ranges(size)
        with open(path, "rb") as f:
            def part(start, end):
                f.seek(start)
                return f.read(end - start + 1)

            if ranges is None:
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.send_header("Accept-Ranges", "bytes")
                self.end_headers()
                self._body(part(0, size - 1))
            elif len(ranges) == 1:
                start, end = ranges[0]
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
                self.send_header("Content-Length", str(end - start + 1))
                self.end_headers()
                self._body(part(start, end))
            else:
                boundary = "grid9rangeboundary"
                body = b""
                for start, end in ranges:
                    body += (f"\r\n--{boundary}\r\nContent-Type: application/octet-stream\r\n"
                             f"Content-Range: bytes {start}-{end}/{size}\r\n\r\n").encode()
                    body += part(start, end)
                body += f"\r\n--{boundary}--\r\n".encode()
                self.send_response(206)
                self.send_header("Content-Type", f"multipart/byteranges; boundary={boundary}")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self._body(body)


class RangeServer:
    """The server for folder in a child process, for a with block."""

    def __init__(self, folder):
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), folder],
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())
        self.url = f"http://127.0.0.1:{self.port}"

    def counts(self, reset=False):
        """(body bytes, requests) served so far; reset starts them again at zero."""
        request = urllib.request.Request(self.url + "/__counts", headers={"X-Counts": "reset" if reset else ""})
        with urllib.request.urlopen(request) as answer:
            sent, requests = answer.read().split()
        return int(sent), int(requests)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


def main():
    RangeHandler.root = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RangeHandler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

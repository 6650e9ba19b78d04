#!/usr/bin/env python3
"""A model hub on 127.0.0.1 for the fetcher's tests.

Serves ROOT/OWNER/REPO/FILE as the hub does: the file list at
/api/models/OWNER/REPO/tree/main (sizes, and the SHA-256 of .bin and
.safetensors files as their LFS hash) and the files at
/OWNER/REPO/resolve/main/FILE, with range requests. Faults, set by files in
the repository folder:
  .sha256  JSON {file: hash}: the list states this hash instead
  .drop    JSON {file: n}: the first n answers for the file break off midway
  .stall   JSON {file: n}: the first n answers send half the file, then
           nothing for 120 s
  .refuse  every request for the repository answers 403
Prints "PORT <n>" once listening; logs "METHOD PATH RANGE" per request to
--log. Ends by itself after --lifetime seconds.
"""
import argparse
import hashlib
import http.server
import json
import os
import re
import threading
import time

LFS_SUFFIXES = (".bin", ".safetensors")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()
    faults_done = {}
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *_):
            pass

        def note(self):
            with lock, open(args.log, "a") as log:
                log.write(f"{self.command} {self.path} {self.headers.get('Range', '-')}\n")

        def repo_dir(self, owner, repo):
            return os.path.join(args.root, owner, repo)

        def faults(self, folder, name):
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                return {}
            with open(path) as f:
                return json.load(f)

        def answer(self, status, body=b"", content_type="application/json"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            self.note()
            m = re.fullmatch(r"/api/models/([^/]+)/([^/]+)/tree/main", self.path)
            if m:
                return self.listing(self.repo_dir(*m.groups()))
            m = re.fullmatch(r"/([^/]+)/([^/]+)/resolve/main/([^/]+)", self.path)
            if m:
                return self.file(self.repo_dir(m[1], m[2]), m[3])
            self.answer(404, b'{"error":"not found"}')

        def listing(self, folder):
            if os.path.exists(os.path.join(folder, ".refuse")):
                return self.answer(403, b'{"error":"refused"}')
            if not os.path.isdir(folder):
                return self.answer(404, b'{"error":"Repository not found"}')
            stated = self.faults(folder, ".sha256")
            entries = []
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                if name.startswith(".") or not os.path.isfile(path):
                    continue
                size = os.path.getsize(path)
                entry = {"type": "file", "path": name, "size": size, "oid": "0" * 40}
                if name.endswith(LFS_SUFFIXES):
                    with open(path, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    entry["lfs"] = {"oid": stated.get(name, digest), "size": size, "pointerSize": 134}
                entries.append(entry)
            self.answer(200, json.dumps(entries).encode())

        def file(self, folder, name):
            if os.path.exists(os.path.join(folder, ".refuse")):
                return self.answer(403, b"refused")
            path = os.path.join(folder, name)
            if name.startswith(".") or not os.path.isfile(path):
                return self.answer(404, b"Entry not found", "text/plain")
            with open(path, "rb") as f:
                data = f.read()
            start = 0
            m = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
            if m:
                start = int(m[1])
                if start >= len(data):
                    return self.answer(416, b"")
            body = data[start:]
            self.send_response(206 if m else 200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            if m:
                self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
            self.send_header("Accept-Ranges", "bytes")
            self.end_headers()
            for fault in (".drop", ".stall"):
                key = (folder, name, fault)
                with lock:
                    hit = faults_done.get(key, 0) < self.faults(folder, fault).get(name, 0)
                    if hit:
                        faults_done[key] = faults_done.get(key, 0) + 1
                if hit:
                    self.wfile.write(body[: len(body) // 2])
                    self.wfile.flush()
                    if fault == ".stall":
                        time.sleep(120)
                    # Half the body, then the connection goes.
                    self.close_connection = True
                    self.connection.shutdown(2)
                    return
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(f"PORT {server.server_address[1]}", flush=True)
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()

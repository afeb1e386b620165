#!/usr/bin/env python3
"""HTTPS servers on 127.0.0.1 for the Windows transport's TLS tests, run on the Linux side.

Usage: tls_test_servers.py FOLDER

Makes, with the openssl command, a test authority and an unrelated one, and starts three
servers: one whose certificate the test authority issued for 127.0.0.1, one whose certificate
the unrelated authority issued for 127.0.0.1, and one whose certificate the test authority
issued for another name. Writes FOLDER/authority.pem (the test authority's certificate) and
then FOLDER/ports ("TRUSTED UNKNOWN_AUTHORITY WRONG_NAME"). Every server answers
"/v1/launcher" with a small JSON document and "/file" with a file whose first answer breaks
off; "/quit" stops them all. They stop by themselves
after a few minutes, should the test never ask.
"""

import http.server
import os
import ssl
import subprocess
import sys
import threading

LIFETIME_SECONDS = 300


def openssl(*arguments, folder):
    subprocess.run(["openssl", *arguments], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_authority(folder, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
            "-subj", "/CN=Lumivox " + name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", folder=folder)


def issue(folder, authority, name, alt_names):
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name,
            folder=folder)
    with open(os.path.join(folder, name + ".ext"), "w") as extensions:
        extensions.write("subjectAltName=" + alt_names + "\n"
                         "basicConstraints=CA:FALSE\n"
                         "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", name + ".csr", "-CA", authority + ".pem",
            "-CAkey", authority + ".key", "-CAcreateserial", "-out", name + ".pem",
            "-days", "2", "-extfile", name + ".ext", folder=folder)


# "/file": FILE_SIZE bytes, byte i being i % 251, served as a server that takes byte ranges
# does. The first whole answer closes its connection after FILE_CUT bytes.
FILE_SIZE = 1048576
FILE_CUT = 400000
FILE = bytes(i % 251 for i in range(FILE_SIZE))
file_answers = 0
file_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def serve_file(self):
        global file_answers
        with file_lock:
            first = file_answers == 0
            file_answers += 1
        start = 0
        wanted = self.headers.get("Range")
        if wanted is not None and wanted.startswith("bytes=") and wanted.endswith("-"):
            start = int(wanted[len("bytes="):-1])
            self.send_response(206)
            self.send_header("Content-Range",
                             "bytes %d-%d/%d" % (start, FILE_SIZE - 1, FILE_SIZE))
        else:
            self.send_response(200)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("ETag", '"v1"')
        self.send_header("Content-Length", str(FILE_SIZE - start))
        self.end_headers()
        if first and start == 0:
            self.wfile.write(FILE[:FILE_CUT])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(FILE[start:])

    def do_GET(self):
        if self.path == "/file":
            self.serve_file()
            return
        body = b'{"apps": []}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        if self.path == "/quit":
            threading.Thread(target=stop_all, daemon=True).start()

    def log_message(self, format, *args):
        pass


servers = []


def stop_all():
    for server in servers:
        server.shutdown()


def serve(folder, certificate):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, certificate + ".pem"),
                            os.path.join(folder, certificate + ".key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    servers.append(server)
    return server.server_address[1]


def main():
    folder = sys.argv[1]
    # Started from a Windows test through Wine, this process would otherwise hold the test's
    # output open for as long as it runs.
    quiet = os.open(os.devnull, os.O_RDWR)
    for stream in (0, 1, 2):
        os.dup2(quiet, stream)
    make_authority(folder, "authority")
    make_authority(folder, "stranger")
    local = "DNS:127.0.0.1,IP:127.0.0.1"  # Wine matches the name against DNS entries only
    issue(folder, "authority", "trusted", local)
    issue(folder, "stranger", "unknown", local)
    issue(folder, "authority", "misnamed", "DNS:elsewhere.example")
    ports = [serve(folder, name) for name in ("trusted", "unknown", "misnamed")]
    threads = [threading.Thread(target=server.serve_forever, daemon=True) for server in servers]
    for thread in threads:
        thread.start()
    partial = os.path.join(folder, "ports.partial")
    with open(partial, "w") as out:
        out.write(" ".join(str(port) for port in ports) + "\n")
    os.replace(partial, os.path.join(folder, "ports"))
    timer = threading.Timer(LIFETIME_SECONDS, stop_all)
    timer.daemon = True
    timer.start()
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""HTTPS servers on 127.0.0.1 for the Windows transport's TLS tests, run on the Linux side.

Usage: tls_test_servers.py FOLDER

Makes, with the openssl command, a test authority and an unrelated one, and starts three
servers: one whose certificate the test authority issued for 127.0.0.1, one whose certificate
the unrelated authority issued for 127.0.0.1, and one whose certificate the test authority
issued for another name. Writes FOLDER/authority.pem (the test authority's certificate) and
then FOLDER/ports ("TRUSTED UNKNOWN_AUTHORITY WRONG_NAME"). Every server answers
"/v1/launcher" with a small JSON document; "/quit" stops them all. They stop by themselves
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


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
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

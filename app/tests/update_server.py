#!/usr/bin/env python3
# The release server of the updater's tests: serves a folder on 127.0.0.1,
# over HTTPS with the given certificate or else over plain HTTP. A file
# "<name>.redirect" answers requests for <name> with a redirect to the
# address it holds; a file "<name>.truncate" makes the answer for <name> end
# after half of its bytes. Every request's path is appended to the log; the port
# goes to the port file, then "ready" is printed.
import argparse
import http.server
import os
import ssl

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--port-file", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
args = parser.parse_args()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(args.log, "a") as log:
            log.write(self.path + "\n")
        path = os.path.join(args.root, self.path.lstrip("/"))
        if os.path.isfile(path + ".redirect"):
            with open(path + ".redirect") as target:
                location = target.read().strip()
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as file:
            data = file.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if os.path.isfile(path + ".truncate"):
            # The connection ends after half of the announced bytes.
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(data)

    def log_message(self, *_):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if args.cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(args.port_file + ".partial", "w") as port:
    port.write(str(server.server_address[1]))
os.rename(args.port_file + ".partial", args.port_file)
print("ready", flush=True)
server.serve_forever()

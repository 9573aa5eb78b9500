# The lab's "internet" services, inside the server namespace:  echo.py PORT HOST [HOST...]
#   HTTP on PORT of every HOST (IPv4 or IPv6): answers each request with the address it came
#   from, as text (the IP echo);
#   TCP on PORT+1000 of the first HOST: reads a byte count on one line, then sends that many bytes
#   (for benchmarks).
import http.server
import socket
import socketserver
import sys
import threading


class Echo(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = self.client_address[0].encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Bulk(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            left = min(int(self.rfile.readline().strip() or 0), 1 << 31)
        except ValueError:
            return
        chunk = memoryview(bytes(1 << 20))
        while left > 0:
            n = min(left, len(chunk))
            self.request.sendall(chunk[:n])
            left -= n


class EchoServer(http.server.ThreadingHTTPServer):
    allow_reuse_address = True

    def __init__(self, host):
        if ":" in host:
            self.address_family = socket.AF_INET6
        super().__init__((host, port), Echo)


port, hosts = int(sys.argv[1]), sys.argv[2:]
# A process per download: several streams at once are not held back by one interpreter's lock.
socketserver.ForkingTCPServer.allow_reuse_address = True
socketserver.ForkingTCPServer.request_queue_size = 64
bulk = socketserver.ForkingTCPServer((hosts[0], port + 1000), Bulk)
threading.Thread(target=bulk.serve_forever, daemon=True).start()
for host in hosts[1:]:
    threading.Thread(target=EchoServer(host).serve_forever, daemon=True).start()
EchoServer(hosts[0]).serve_forever()

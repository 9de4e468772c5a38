#!/usr/bin/env python3
"""A scripted stand-in for the DeepSeek chat-completions service, for tests.

    fake_deepseek.py SCRIPT.json LOG.jsonl [HOST]

Listens on HOST (default 127.0.0.1; any loopback address, "::1" included) on a free port and
prints the port as the first line of stdout. Stops on SIGTERM or when stdin closes.

The script is a JSON object:

    {"rules": [{"match": "大纲", "path": "/chat/completions", "responses": [RESPONSE, ...]}, ...]}

A request takes the first rule whose every given condition holds: `match` is a substring of
the request's system message (of the raw body when the body is no chat request, of the path
for a request without a body), `path` equals the request path. A rule without conditions takes
every request. Each rule answers with its responses in order and repeats its last one once
they run out. A request no rule takes gets a 500 with the body "no rule".

RESPONSE members, all optional:
    status         HTTP status, default 200
    content        answer text, sent as a chat completion {choices:[{message, finish_reason}], usage}
    echo           true: the content is the request's last message's content, so that each of
                   several requests sent side by side gets an answer of its own
    finish_reason  default "stop"
    usage          the completion's usage object, default {"prompt_tokens": 11, "completion_tokens": 7};
                   null leaves it out
    body           the whole body instead: a string is sent as it is, any other value as JSON
    body_bytes     a body of that many "a" bytes
    body_base64    a body of any bytes, base64-encoded
    headers        {name: value} added to the answer
    delay_ms       pause before answering
    wait_in_flight hold the answer until this many requests have been served at once (at most a
                   minute), a sign that the client sends them side by side
    stall_ms       pause after the headers and the first half of the body, before the rest
    raw            text written to the socket as it is, instead of an answer; the connection then
                   closes ("" closes without a byte)

Every request appends one JSON line to LOG: {seq, method, path, headers: [[name, value]...],
body, rule, status, start, end, in_flight}, written just before the answer goes out; times in
seconds since the epoch (end: when the answer is sent), in_flight the requests being served
when it arrived (itself included). LOG.stats holds
{"requests": n, "max_in_flight": n}, rewritten after each request.

A page in a browser reaches the server too: every answer carries Access-Control-Allow-Origin,
and a CORS preflight (OPTIONS) is answered 204 with the allowed methods and headers, without
taking a rule or writing the log.
"""

import base64
import json
import os
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_USAGE = {"prompt_tokens": 11, "completion_tokens": 7}


class State:
    def __init__(self, script, log_path):
        self.rules = script.get("rules", [])
        self.next_index = [0] * len(self.rules)
        self.log_path = log_path
        self.lock = threading.Lock()
        self.seq = 0
        self.in_flight = 0
        self.max_in_flight = 0
        self.arrived = threading.Condition(self.lock)

    def arrive(self):
        with self.lock:
            self.seq += 1
            self.in_flight += 1
            self.max_in_flight = max(self.max_in_flight, self.in_flight)
            self.arrived.notify_all()
            return self.seq, self.in_flight

    def wait_for_in_flight(self, n):
        with self.arrived:
            self.arrived.wait_for(lambda: self.max_in_flight >= n, 60)

    def pick(self, subject, path):
        with self.lock:
            for i, rule in enumerate(self.rules):
                if "match" in rule and rule["match"] not in subject:
                    continue
                if "path" in rule and rule["path"] != path:
                    continue
                responses = rule.get("responses") or [{}]
                k = min(self.next_index[i], len(responses) - 1)
                self.next_index[i] += 1
                return i, responses[k]
        return -1, {"status": 500, "body": "no rule"}

    def record(self, entry):
        with self.lock:
            self.in_flight -= 1
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, ensure_ascii=False) + "\n")
            stats = {"requests": self.seq, "max_in_flight": self.max_in_flight}
            tmp = self.log_path + ".stats.tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(stats, f)
            os.replace(tmp, self.log_path + ".stats")


def subject_of(body_text, path):
    if not body_text:
        return path
    try:
        doc = json.loads(body_text)
        for m in doc.get("messages", []):
            if m.get("role") == "system":
                return m.get("content", "")
    except (ValueError, AttributeError):
        pass
    return body_text


def last_message(body_text):
    try:
        return json.loads(body_text)["messages"][-1]["content"]
    except (ValueError, KeyError, IndexError, TypeError):
        return ""


def answer_body(resp, body_text):
    if resp.get("echo"):
        resp = dict(resp, content=last_message(body_text))
    if "body_base64" in resp:
        return base64.b64decode(resp["body_base64"])
    if "body_bytes" in resp:
        return b"a" * int(resp["body_bytes"])
    if "body" in resp:
        b = resp["body"]
        return (b if isinstance(b, str) else json.dumps(b, ensure_ascii=False)).encode("utf-8")
    if "content" in resp:
        doc = {
            "id": "fake",
            "object": "chat.completion",
            "choices": [{
                "index": 0,
                "message": {"role": "assistant", "content": resp["content"]},
                "finish_reason": resp.get("finish_reason", "stop"),
            }],
        }
        usage = resp.get("usage", DEFAULT_USAGE)
        if usage is not None:
            doc["usage"] = usage
        return json.dumps(doc, ensure_ascii=False).encode("utf-8")
    return b""


class Server(ThreadingHTTPServer):
    # The default backlog of 5 drops connections when more requests arrive at once, and the
    # client then waits a second for its SYN to be sent again.
    request_queue_size = 128


class Server6(Server):
    address_family = socket.AF_INET6


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, format, *args):
        pass

    def serve(self):
        start = time.time()
        seq, in_flight = self.state.arrive()
        length = int(self.headers.get("Content-Length") or 0)
        raw_body = self.rfile.read(length) if length > 0 else b""
        body_text = raw_body.decode("utf-8", errors="replace")
        rule, resp = self.state.pick(subject_of(body_text, self.path), self.path)
        status = int(resp.get("status", 200))
        if resp.get("wait_in_flight"):
            self.state.wait_for_in_flight(int(resp["wait_in_flight"]))
        if resp.get("delay_ms"):
            time.sleep(resp["delay_ms"] / 1000.0)
        # Logged before the answer goes out, so a client that has its answer finds the entry.
        self.state.record({
            "seq": seq,
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body_text,
            "rule": rule,
            "status": status,
            "start": start,
            "end": time.time(),
            "in_flight": in_flight,
        })
        self.close_connection = True
        try:
            if "raw" in resp:
                self.wfile.write(resp["raw"].encode("utf-8"))
                self.wfile.flush()
            else:
                data = answer_body(resp, body_text)
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Access-Control-Allow-Origin", "*")
                for name, value in resp.get("headers", {}).items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                if resp.get("stall_ms"):
                    self.wfile.write(data[: len(data) // 2])
                    self.wfile.flush()
                    time.sleep(resp["stall_ms"] / 1000.0)
                    data = data[len(data) // 2 :]
                self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_OPTIONS(self):
        self.close_connection = True
        try:
            self.send_response(204)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS")
            asked = self.headers.get("Access-Control-Request-Headers") or "authorization, content-type"
            self.send_header("Access-Control-Allow-Headers", asked)
            self.send_header("Access-Control-Max-Age", "600")
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = serve
    do_POST = serve
    do_PUT = serve
    do_DELETE = serve


def main():
    if len(sys.argv) not in (3, 4):
        sys.stderr.write("usage: fake_deepseek.py SCRIPT.json LOG.jsonl [HOST]\n")
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        script = json.load(f)
    Handler.state = State(script, sys.argv[2])
    host = sys.argv[3] if len(sys.argv) == 4 else "127.0.0.1"
    server = (Server6 if ":" in host else Server)((host, 0), Handler)
    server.daemon_threads = True
    stop = threading.Event()

    def watch_stdin():
        while sys.stdin.buffer.read(4096):
            pass
        stop.set()

    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    while not stop.wait(0.2):
        pass
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The demo platform's stand-in for the local AI server; its AI pack installs it as
`llama-server`. It is no language model: it takes the real server's options, answers
/health, and answers each chat request with a fixed text that quotes the user's last words,
so that a chat can be tried from the demo page without a multi-gigabyte download.
"""
import http.server
import json
import os
import sys
import time

OPTIONS = {"-m", "--host", "--port", "--api-key", "-c", "--parallel", "-ngl", "--mmproj"}


def parse(argv):
    opts = {}
    for name, value in zip(argv[::2], argv[1::2]):
        if name not in OPTIONS:
            sys.exit("unknown option " + name)
        opts[name] = value
    if len(argv) % 2:
        sys.exit("option %s has no value" % argv[-1])
    return opts


def reply_text(request):
    words = ""
    for message in reversed(request.get("messages") or []):
        if message.get("role") == "user":
            content = message.get("content")
            if isinstance(content, list):  # text and picture parts
                content = " ".join(p.get("text", "") for p in content if isinstance(p, dict))
            words = str(content or "")
            break
    return ("This is the demo engine of the demo platform, not a language model. "
            "You wrote: \u201c%s\u201d. With the real AI pack, a local model answers here." % words.strip())


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    key = ""

    def log_message(self, *args):
        pass

    def send(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/health":
            return self.send(200, {"status": "ok"})
        self.send(404, {"error": "not found"})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.headers.get("Authorization") != "Bearer " + self.key:
            return self.send(401, {"error": "invalid api key"})
        if self.path != "/v1/chat/completions":
            return self.send(404, {"error": "not found"})
        try:
            request = json.loads(body)
        except ValueError:
            return self.send(400, {"error": "the request is not JSON"})
        self.send(200, {"id": "demo", "object": "chat.completion", "created": int(time.time()), "model": "demo",
                        "choices": [{"index": 0, "finish_reason": "stop",
                                     "message": {"role": "assistant", "content": reply_text(request)}}]})


def main():
    opts = parse(sys.argv[1:])
    for option in ("-m", "--mmproj"):
        if option in opts:
            open(opts[option], "rb").close()
    # The program passes the key in the environment, as the real server reads it.
    Handler.key = opts.get("--api-key") or os.environ.get("LLAMA_API_KEY", "")
    server = http.server.ThreadingHTTPServer((opts.get("--host", "127.0.0.1"), int(opts.get("--port", "8080"))),
                                             Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()

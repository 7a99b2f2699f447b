#!/usr/bin/python3
# A stand-in for the automation browser: it speaks DevTools over the pipe
# pair (commands on descriptor 3, replies on 4, NUL-separated JSON) and shows
# what VEXA_FAKE_BROWSER names: "picker" (only the profile picker),
# "no_page" (no page at all), "unreachable" (a page no session attaches to).
import json
import os

PAGES = {
    "picker": [{"targetId": "PICKER", "type": "page", "url": "chrome://profile-picker/", "title": ""}],
    "no_page": [{"targetId": "WORKER", "type": "service_worker", "url": "https://a.test/sw.js", "title": ""}],
    "unreachable": [{"targetId": "PAGE", "type": "page", "url": "about:blank", "title": ""}],
}
targets = PAGES[os.environ.get("VEXA_FAKE_BROWSER", "picker")]
commands = os.fdopen(3, "rb", buffering=0)
replies = os.fdopen(4, "wb", buffering=0)
pending = b""
while True:
    chunk = commands.read(65536)
    if not chunk:
        break
    pending += chunk
    while b"\0" in pending:
        message, pending = pending.split(b"\0", 1)
        command = json.loads(message)
        method = command.get("method")
        if method == "Target.getTargets":
            reply = {"result": {"targetInfos": targets}}
        elif method == "Target.attachToTarget":
            reply = {"error": {"code": -32000, "message": "No target with given id found"}}
        else:
            reply = {"result": {}}
        reply["id"] = command["id"]
        if "sessionId" in command:
            reply["sessionId"] = command["sessionId"]
        replies.write(json.dumps(reply).encode() + b"\0")

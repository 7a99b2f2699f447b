# An independent reader of property lists: prints {"binary": whether the file
# is a binary property list, "root": its contents} as JSON.
import json
import plistlib
import sys

with open(sys.argv[1], "rb") as f:
    data = f.read()
print(json.dumps({"binary": data.startswith(b"bplist00"), "root": plistlib.loads(data)}))

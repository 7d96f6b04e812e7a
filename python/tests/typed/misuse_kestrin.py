"""Mistakes the binding's types catch: each line marked with the error a
type checker reports there."""

import kestrin

report = kestrin.probe("a.mp4")
print(report["streams"][0]["widht"])  # error: TypedDict "StreamReport" has no key "widht"
kestrin.join(["a.mp4", "b.mp4"], "out.mkv", overwrite="yes")  # error: Argument "overwrite"
kestrin.set_log_callback(lambda text: None)  # error: Argument 1 to "set_log_callback"
result = kestrin.join(["a.mp4", "b.mp4"], "out.mkv")
size: str = result["out_size_bytes"]  # error: Incompatible types in assignment

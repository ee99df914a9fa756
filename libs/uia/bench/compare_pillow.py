#!/usr/bin/python3
"""Runs the picture library's benchmarks and Pillow's counterparts on the same
pixels in one invocation and prints both times with the ratio.

The pixels (800 x 480, 4 bytes each) come from one seed; they are written to a
private temporary file that the benchmark programs read (--pixels=<file>).
Scaling: Pillow's resize in RGBX mode (its RGBA resize premultiplies around
the filter, which is not the work the library does). Compositing: Pillow's
alpha_composite of RGBA images (the alpha byte is the fourth in both), the
destination pixels following the source's in the same file.

Usage (Debian's python3, which python3-pil serves): libs/uia/bench/compare_pillow.py [--build build/default] [--seed 1] [--min-time 0.5]
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

WIDTH, HEIGHT = 800, 480

# (benchmark name in the program, Pillow call on the source image, label)
SCALING = [
    ("scaledCall/up_linear", lambda im: im.resize((1600, 960), Image.BILINEAR), "800x480 -> 1600x960 linear"),
    ("scaledCall/up_nearest", lambda im: im.resize((1600, 960), Image.NEAREST), "800x480 -> 1600x960 nearest"),
    ("scaledCall/down_linear", lambda im: im.resize((400, 240), Image.BILINEAR), "800x480 -> 400x240 linear"),
    ("scaledCall/down_nearest", lambda im: im.resize((400, 240), Image.NEAREST), "800x480 -> 400x240 nearest"),
]


def compositing(src, dst):
    """Pillow's counterparts of the compositing benchmarks."""
    source = Image.frombytes("RGBA", (WIDTH, HEIGHT), src)
    translucent = Image.frombytes("RGBA", (WIDTH, HEIGHT), dst)
    opaque_bytes = bytearray(dst)
    opaque_bytes[3::4] = b"\xff" * (WIDTH * HEIGHT)
    opaque = Image.frombytes("RGBA", (WIDTH, HEIGHT), bytes(opaque_bytes))
    layer = Image.new("RGBA", (WIDTH, HEIGHT), (0x33, 0x66, 0x99, 0x80))
    return [
        ("copyOverOpaque", lambda: Image.alpha_composite(opaque, source), "copyPicture over opaque"),
        ("copyOverTranslucent", lambda: Image.alpha_composite(translucent, source), "copyPicture over translucent"),
        ("paintRectTranslucent", lambda: Image.alpha_composite(opaque, layer), "paintRect 0x80336699"),
    ]


def pillow_ms(call, image, min_time):
    """Median milliseconds of one call over batches filling min_time seconds."""
    call(image) if image is not None else call()  # warm up
    samples = []
    deadline = time.perf_counter() + min_time
    while time.perf_counter() < deadline or len(samples) < 5:
        start = time.perf_counter()
        call(image) if image is not None else call()
        samples.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(samples)


def run_program(program, pixel_file, pattern, min_time):
    out = subprocess.run(
        [program, "--pixels=" + pixel_file, "--benchmark_filter=" + pattern, "--benchmark_format=json",
         "--benchmark_min_time=%g" % min_time, "--benchmark_repetitions=3",
         "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        times[b["run_name"]] = b["real_time"] * scale
    return times


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.normpath(os.path.join(here, "..", "..", ".."))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(root, "build", "default"))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--min-time", type=float, default=0.5)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    pixels = rng.randbytes(WIDTH * HEIGHT * 4)
    destination = rng.randbytes(WIDTH * HEIGHT * 4)
    image = Image.frombytes("RGBX", (WIDTH, HEIGHT), pixels)
    programs = os.path.join(args.build, "libs", "uia")
    with tempfile.TemporaryDirectory() as folder:  # private (0700)
        pixel_file = os.path.join(folder, "pixels")
        fd = os.open(pixel_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(pixels)
            f.write(destination)
        scaling = run_program(os.path.join(programs, "yq_uia_picture_scaling"), pixel_file, "scaledCall", args.min_time)
        composing = run_program(os.path.join(programs, "yq_uia_compositing"), pixel_file, ".", args.min_time)

    print("%-32s %10s %10s %8s" % ("seed %d" % args.seed, "ours ms", "Pillow ms", "speed-up"))
    for name, call, label in SCALING:
        theirs = pillow_ms(call, image, args.min_time)
        print("%-32s %10.3f %10.3f %7.1fx" % (label, scaling[name], theirs, theirs / scaling[name]))
    for name, call, label in compositing(pixels, destination):
        theirs = pillow_ms(call, None, args.min_time)
        print("%-32s %10.3f %10.3f %7.1fx" % (label, composing[name], theirs, theirs / composing[name]))
    print("%-32s %10.3f %10s" % ("paintRect opaque", composing["paintRectOpaque"], ""))
    print("%-32s %10.3f %10s" % ("memset of the same bytes", composing["memsetSameBytes"], ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())

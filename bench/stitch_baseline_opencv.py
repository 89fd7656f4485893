#!/usr/bin/env python3
"""Baseline for bench/stitch_bench: OpenCV's stitcher (panorama mode) on a capture directory.

Reads the photos "0.jpeg", "1.jpeg", ... as the camera stored them (on their side), turns them
upright as a viewer honouring Exif orientation 6 would, and stitches them.
usage: stitch_baseline_opencv.py CAPTURE_DIR OUT.jpg
"""
import os
import sys

import cv2


def main():
    capture, out = sys.argv[1], sys.argv[2]
    images = []
    i = 0
    while os.path.exists(os.path.join(capture, "%d.jpeg" % i)):
        img = cv2.imread(os.path.join(capture, "%d.jpeg" % i), cv2.IMREAD_IGNORE_ORIENTATION | cv2.IMREAD_COLOR)
        images.append(cv2.rotate(img, cv2.ROTATE_90_CLOCKWISE))
        i += 1
    stitcher = cv2.Stitcher.create(cv2.Stitcher_PANORAMA)
    status, pano = stitcher.stitch(images)
    if status != cv2.Stitcher_OK:
        print("OpenCV stitcher status %d" % status, file=sys.stderr)
        return 1
    cv2.imwrite(out, pano)
    # The stitcher leaves out the photos it cannot match (and this binding does not say which):
    # the panorama's size shows how much of the circle it kept.
    print("OpenCV Stitcher panorama: %d x %d from %d photos" % (pano.shape[1], pano.shape[0], len(images)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

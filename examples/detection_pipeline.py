"""From a detector's output to a consumer thread.

A camera thread runs the detector on each frame, thins its candidate boxes
with multiclass_nms and hands the detections to a SpillQueue. A consumer
thread takes them in batches. The camera never waits for the consumer: when
the consumer falls behind, the queue throws the oldest frames away, so what
the consumer sees is always recent.

    python examples/detection_pipeline.py
"""

import threading
import time

import numpy as np

from norla_sdk.detection.utils.nms import multiclass_nms
from norla_sdk.structures.spillq import SpillQueue

CLASS_NAMES = ["person", "car", "bicycle"]
FRAMES = 60
QUEUE_CAPACITY = 8  # SpillQueue's batch_size is its capacity: the frames it holds
BATCH = 4  # the most frames the consumer takes in one turn
END_OF_STREAM = object()  # put last: the consumer stops when it meets it


def detector_output(frame_number):
    """What a detector gives for one frame: candidate boxes (x1, y1, x2, y2)
    and one score per class for each, several candidates per object."""
    rng = np.random.default_rng(frame_number)
    objects = rng.uniform([0, 0, 40, 40], [560, 400, 120, 160], size=(3, 4))
    corners = np.hstack([objects[:, :2], objects[:, :2] + objects[:, 2:]])
    boxes = np.repeat(corners, 4, axis=0) + rng.normal(0, 3, size=(12, 4))
    scores = rng.uniform(0, 0.2, size=(12, len(CLASS_NAMES)))
    scores[np.arange(12), np.repeat(np.arange(3), 4)] += rng.uniform(0.4, 0.8, size=12)
    return boxes.astype(np.float32), scores.astype(np.float32)


def camera(frames):
    for frame_number in range(FRAMES):
        boxes, scores = detector_output(frame_number)
        detections = multiclass_nms(boxes, scores, nms_thr=0.45, score_thr=0.3)
        if detections is None:  # no box survived: an empty frame, not a missing one
            detections = np.empty((0, 6), dtype=np.float32)
        frames.put((frame_number, detections))  # never waits
    frames.put(END_OF_STREAM)


def consumer(frames, received, batch_sizes):
    while True:
        # get() waits on the queue's condition while it is empty: no
        # spinning. drain_fast then takes what else is waiting, in one turn
        # of the lock, without waiting (it counts those frames as done).
        batch = [frames.get()]
        frames.task_done()
        batch += frames.drain_fast(BATCH - 1)
        batch_sizes.append(len(batch))
        for item in batch:
            if item is END_OF_STREAM:
                return
            received.append(item)
        time.sleep(0.002)  # the work on a batch: slower than the camera


def main():
    frames = SpillQueue(QUEUE_CAPACITY)
    received, batch_sizes = [], []
    worker = threading.Thread(target=consumer, args=(frames, received, batch_sizes), name="consumer")
    worker.start()
    camera(frames)
    # The end-of-stream marker is the newest element, so no discard can
    # lose it: the consumer always meets it and returns.
    worker.join()
    # frames.join() is no way to wait here: frames the queue threw away stay
    # counted as unfinished tasks (nobody took them to call task_done()).

    numbers = [number for number, _ in received]
    print(f"camera   : {FRAMES} frames through multiclass_nms into SpillQueue({QUEUE_CAPACITY})")
    print(f"consumer : {len(received)} frames in {len(batch_sizes)} batches of at most {BATCH}, "
          f"oldest first: {numbers == sorted(numbers)}; {FRAMES - len(received)} thrown away while it was busy")
    number, detections = received[-1]
    print(f"newest   : frame {number}, {len(detections)} detections")
    for x1, y1, x2, y2, score, cls in detections:
        print(f"  {CLASS_NAMES[int(cls)]:<8} {score:.2f}  ({x1:.0f}, {y1:.0f}) - ({x2:.0f}, {y2:.0f})")
    print(f"stopped  : the consumer met the end of the stream; thread alive: {worker.is_alive()}")


if __name__ == "__main__":
    main()

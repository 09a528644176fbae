"""The demonstration's picture: the street scene's candidate boxes before
suppression and the detections after it, side by side, drawn with OpenCV."""

import cv2
import numpy as np

from norla_sdk.demo.detection import BOXES, CLASS_NAMES, SCORES
from norla_sdk.detection.utils import nms

NMS_THR = 0.5
SCORE_THR = 0.3

PANEL_WIDTH = 660  # the scene spans x 109..640, y 78..305
PANEL_HEIGHT = 340
TITLE_HEIGHT = 36
LEGEND_HEIGHT = 30
OFFSET = 10  # scene origin inside a panel
WIDTH = 2 * PANEL_WIDTH
HEIGHT = TITLE_HEIGHT + PANEL_HEIGHT + LEGEND_HEIGHT

# BGR, one per class of CLASS_NAMES: orange people, blue cars, green bicycles.
CLASS_COLOURS = [(0, 140, 255), (255, 120, 0), (60, 200, 60)]
BACKGROUND = (40, 40, 40)
TEXT = (235, 235, 235)
FONT = cv2.FONT_HERSHEY_SIMPLEX


def _label(image, text, x, y, colour):
    (width, height), baseline = cv2.getTextSize(text, FONT, 0.45, 1)
    top = max(y - height - baseline - 2, 0)
    cv2.rectangle(image, (x, top), (x + width + 4, top + height + baseline + 2), colour, -1)
    cv2.putText(image, text, (x + 2, top + height + 1), FONT, 0.45, (0, 0, 0), 1, cv2.LINE_AA)


def _draw_boxes(image, left, rows):
    """rows: (x1, y1, x2, y2, score, class index) in scene pixels."""
    # Boxes first, then labels over them, the best score last so that its
    # label is the one on top where boxes overlap.
    placed = []
    for x1, y1, x2, y2, score, cls in sorted(rows, key=lambda row: row[4]):
        colour = CLASS_COLOURS[int(cls)]
        p1 = (left + OFFSET + int(round(x1)), TITLE_HEIGHT + OFFSET + int(round(y1)))
        p2 = (left + OFFSET + int(round(x2)), TITLE_HEIGHT + OFFSET + int(round(y2)))
        cv2.rectangle(image, p1, p2, colour, 2)
        placed.append((f"{CLASS_NAMES[int(cls)]} {score:.2f}", p1, colour))
    for text, (x, y), colour in placed:
        _label(image, text, x, y, colour)


def candidates():
    """Every candidate with its best class and that class's score."""
    best = SCORES.argmax(axis=1)
    return [(*BOXES[i, :4], SCORES[i, best[i]], best[i]) for i in range(len(BOXES))]


def detections():
    """The rows that multiclass_nms keeps (an empty list when it keeps none)."""
    kept = nms.multiclass_nms(BOXES, SCORES, nms_thr=NMS_THR, score_thr=SCORE_THR)
    return [] if kept is None else [tuple(row) for row in kept]


def render():
    """The picture as a BGR image of HEIGHT x WIDTH pixels."""
    image = np.full((HEIGHT, WIDTH, 3), BACKGROUND, dtype=np.uint8)
    before, after = candidates(), detections()
    titles = [
        f"before: {len(before)} candidate boxes (best class each)",
        f"after multiclass_nms(nms_thr={NMS_THR}, score_thr={SCORE_THR}): {len(after)} detections",
    ]
    for panel, (title, rows) in enumerate(zip(titles, [before, after])):
        left = panel * PANEL_WIDTH
        cv2.putText(image, title, (left + OFFSET, 24), FONT, 0.55, TEXT, 1, cv2.LINE_AA)
        _draw_boxes(image, left, rows)
    cv2.line(image, (PANEL_WIDTH, 0), (PANEL_WIDTH, HEIGHT), TEXT, 1)
    x = OFFSET
    for name, colour in zip(CLASS_NAMES, CLASS_COLOURS):
        y = HEIGHT - LEGEND_HEIGHT // 2
        cv2.rectangle(image, (x, y - 7), (x + 14, y + 7), colour, -1)
        cv2.putText(image, name, (x + 20, y + 5), FONT, 0.5, TEXT, 1, cv2.LINE_AA)
        x += 120
    return image


def write(path):
    """Write the picture to path as PNG, whatever the name's extension.

    Raises OSError when the file cannot be written.
    """
    ok, encoded = cv2.imencode(".png", render())
    if not ok:  # pragma: no cover - OpenCV encodes a uint8 BGR image to PNG
        raise OSError(f"OpenCV could not encode the picture for {path}")
    with open(path, "wb") as file:
        file.write(encoded.tobytes())

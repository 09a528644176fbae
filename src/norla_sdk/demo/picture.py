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


INSET = 4  # pixels between the nested outlines of detections that share a box
LABEL_GAP = 2


def _label_size(text):
    (width, height), baseline = cv2.getTextSize(text, FONT, 0.45, 1)
    return width + 4, height + baseline + 2


def _free_place(x, bottom, width, height, placed, highest):
    """The label rectangle (x0, y0, x1, y1) nearest its box's top-left corner
    that overlaps no rectangle in placed: moved up above each label it would
    cover, or right of it once up would go above `highest`."""
    top = bottom - height
    while True:
        hit = next(
            (p for p in placed if x < p[2] + LABEL_GAP and p[0] < x + width + LABEL_GAP
             and top < p[3] + LABEL_GAP and p[1] < top + height + LABEL_GAP),
            None,
        )
        if hit is None:
            return x, top, x + width, top + height
        if hit[1] - LABEL_GAP - height >= highest:
            top = hit[1] - LABEL_GAP - height
        else:
            x = hit[2] + LABEL_GAP


def layout(left, rows):
    """Where the rows (x1, y1, x2, y2, score, class index, in scene pixels)
    go in the panel whose left edge is at x = left: (outlines, labels), each
    outline (score, corner, corner, colour), each label (score, text,
    rectangle, colour).

    Every row stays visible: rows that share a box (one object kept for
    several classes) get nested outlines, the best score outermost, and no
    label covers another, the best score's nearest its box.
    """
    outlines, labels, placed = [], [], []
    depth = {}
    for row in sorted(rows, key=lambda row: -row[4]):
        x1, y1, x2, y2 = (int(round(v)) for v in row[:4])
        score, cls = row[4], int(row[5])
        inset = depth.get((x1, y1, x2, y2), 0) * INSET
        depth[(x1, y1, x2, y2)] = depth.get((x1, y1, x2, y2), 0) + 1
        x1, x2 = left + OFFSET + x1, left + OFFSET + x2
        y1, y2 = TITLE_HEIGHT + OFFSET + y1, TITLE_HEIGHT + OFFSET + y2
        outlines.append((score, (x1 + inset, y1 + inset), (x2 - inset, y2 - inset), CLASS_COLOURS[cls]))
        text = f"{CLASS_NAMES[cls]} {score:.2f}"
        rectangle = _free_place(x1, y1, *_label_size(text), placed, TITLE_HEIGHT)
        placed.append(rectangle)
        labels.append((score, text, rectangle, CLASS_COLOURS[cls]))
    return outlines, labels


def draw_boxes(image, left, rows):
    """Draw rows (x1, y1, x2, y2, score, class index, in scene pixels) into
    the panel whose left edge is at x = left, as layout() places them."""
    outlines, labels = layout(left, rows)
    # Outlines in rising score so that the best one is on top where boxes
    # overlap; labels over them.
    for _, p1, p2, colour in sorted(outlines, key=lambda outline: outline[0]):
        cv2.rectangle(image, p1, p2, colour, 2)
    for _, text, (x0, y0, x1, y1), colour in labels:
        cv2.rectangle(image, (x0, y0), (x1, y1), colour, -1)
        baseline = cv2.getTextSize(text, FONT, 0.45, 1)[1]
        cv2.putText(image, text, (x0 + 2, y1 - baseline - 1), FONT, 0.45, (0, 0, 0), 1, cv2.LINE_AA)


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
        draw_boxes(image, left, rows)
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

// Docstrings of the public functions, character for character (leading line
// breaks and the closing line of four spaces included).
#pragma once

namespace norla::nms::docs {

// Opens with a single line break, and its lines are indented by four spaces.
inline constexpr char kCalcIou[] =
    "\n"
    "    Calculate the Intersection over Union (IoU) of two bounding boxes.\n"
    "    Parameters\n"
    "    ----------\n"
    "    bbox1 : list (TLWH)\n"
    "        The (x1, y1) position is at the top left corner,\n"
    "        the (x2, y2) position is at the bottom right corner\n"
    "    bbox2 : list (TLWH)\n"
    "        The (x, y) position is at the top left corner,\n"
    "        the (x2, y2) position is at the bottom right corner\n"
    "    Returns\n"
    "    -------\n"
    "    float\n"
    "        in [0, 1]\n"
    "    ";

// Opens with two line breaks, unlike kCalcIou, and its parameter names follow the colon form.
inline constexpr char kNonMaxSuppressionCv[] =
    "\n"
    "\n"
    "    :param boxes:  left, top, width, height\n"
    "    :param scores:\n"
    "    :param score_threshold:\n"
    "    :param iou_threshold:\n"
    "    :return:\n"
    "    ";

// The escaped quotes keep the frt values quoted inside the text.
inline constexpr char kNonMaxSuppressionFast[] =
    "\n"
    "\n"
    "    :param frt:\n"
    "    :param boxes:\n"
    "        if frt==\"tlwh\" -> x, y, w, h\n"
    "        else frt==\"tlbr\" -> x, y, x2, y2\n"
    "    :param overlap_threshold:\n"
    "    :return:\n"
    "    ";

// This text and kMulticlassNms indent by eight spaces, but they close with the same four-space
// line.
inline constexpr char kNms[] =
    "\n"
    "        Single class NMS implemented in Numpy.\n"
    "    ";

// No full stop ends the sentence, unlike kNms.
inline constexpr char kMulticlassNms[] =
    "\n"
    "        Multiclass NMS implemented in Numpy\n"
    "    ";

}  // namespace norla::nms::docs

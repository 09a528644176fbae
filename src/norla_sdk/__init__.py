"""Native core for computer-vision applications on edge devices."""

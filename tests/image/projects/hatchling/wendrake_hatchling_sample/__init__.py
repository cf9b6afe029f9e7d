"""A tiny package built with hatchling's backend for the image smoke test."""

__version__ = "0.1.0"


def greet():
    return "hello from wendrake-hatchling-sample"

"""A tiny package built with flit's backend for the image smoke test."""

__version__ = "0.1.0"


def greet():
    return "hello from wendrake-flit-sample"

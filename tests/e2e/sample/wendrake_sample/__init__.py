"""A tiny package, published by wendrake and installed back with pip."""

GREETING = "hello from wendrake-sample"


def greet():
    return GREETING

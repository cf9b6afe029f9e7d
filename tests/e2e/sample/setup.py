"""A tiny project that wendrake's end-to-end tests and demo publish."""

from setuptools import setup

setup(
    name="wendrake-sample",
    version="0.1.0",
    description="A tiny package that wendrake publishes in its tests",
    long_description="Built and uploaded by wendrake, then installed back with pip.",
    long_description_content_type="text/plain",
    author="wendrake developers",
    license="MIT",
    packages=["wendrake_sample"],
    python_requires=">=3.7",
)

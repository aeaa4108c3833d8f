#!/usr/bin/env python3
"""Prints every key of an INI file as section.key=value, read by configparser.

Used as an independent reader of the settings file the frontend writes."""
import configparser
import sys

parser = configparser.ConfigParser(interpolation=None, strict=True)
parser.optionxform = str  # keep key case
with open(sys.argv[1], encoding="utf-8") as f:
    parser.read_file(f)
for section in parser.sections():
    for key, value in parser.items(section):
        print(f"{section}.{key}={value}")

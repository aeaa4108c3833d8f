# Reads a settings file with Python's configparser and prints what it found,
# one line per section ("S <hex name>") and per key ("K <hex key> <hex value>"),
# so a test can compare it with the store without a parser of its own.
import configparser
import sys

parser = configparser.ConfigParser(interpolation=None, strict=True, delimiters=("=",),
                                   comment_prefixes=("#", ";"), inline_comment_prefixes=None,
                                   empty_lines_in_values=False, default_section="\x00none")
parser.optionxform = str
with open(sys.argv[1], encoding="utf-8", newline=None) as f:
    parser.read_file(f)
for section in parser.sections():
    print("S", section.encode().hex())
    for key, value in parser.items(section, raw=True):
        print("K", key.encode().hex(), value.encode().hex())

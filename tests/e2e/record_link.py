"""Stand-in browser of the end-to-end tests: appends the link it was opened with to a log file.

Usage: record_link.py LOG URL
"""
import sys

with open(sys.argv[1], "a") as log:
    log.write(" ".join(sys.argv[2:]) + "\n")

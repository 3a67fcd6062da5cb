#!/bin/sh
# Demo application: leaves a trace for tests, greets, exits with a known code.
if [ -n "$LAUNCHER_DEMO_MARKER" ]; then
    echo "notes-lite" >> "$LAUNCHER_DEMO_MARKER"
fi
echo "Notes Lite: 2 notes"
exit 44

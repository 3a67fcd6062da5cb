#!/bin/sh
# Demo application: leaves a trace for tests, greets, exits with a known code.
if [ -n "$LAUNCHER_DEMO_MARKER" ]; then
    echo "hello-script" >> "$LAUNCHER_DEMO_MARKER"
fi
echo "Hello from hello-script"
exit 42

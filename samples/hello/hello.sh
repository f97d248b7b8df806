#!/bin/sh
# The sample's program: greets whoever runs it and leaves hello.mark in its own folder, so that
# a run of the installed package can be seen afterwards.
echo "Hello from the Veldrane sample package"
echo "Hello from the Veldrane sample package" > "$(dirname "$0")/hello.mark"

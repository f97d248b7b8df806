#!/bin/sh
# The sample's program: greets whoever runs it.
echo "Hello from the Veldrane sample package"

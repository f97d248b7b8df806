#!/bin/sh
# The sample's program: greets whoever runs it and leaves hello.mark in the folder it is started
# in (the requesting user's), so that a run of the installed package can be seen afterwards.
echo "Hello from the Veldrane sample package"
echo "Hello from the Veldrane sample package" > hello.mark

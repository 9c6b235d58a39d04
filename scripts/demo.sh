#!/bin/sh
# The demo: KVUTIMSG and KVREPORT on the sample database.
echo "demo: the programs are not built yet"

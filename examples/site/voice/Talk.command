#!/bin/sh
# Placeholder for the voice front end. The desktop program may open this file;
# the reference site has no voice front end, so it only says so.
echo "Talk to the Library: the voice front end is not part of the reference site."
printf "Press Enter to close. "
read -r _ || true

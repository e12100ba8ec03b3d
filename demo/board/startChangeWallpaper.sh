#!/bin/sh
# Stands in for the OS image's wallpaper script, which draws the installed
# version on the desktop; the demo board has no desktop.
echo "wallpaper now shows $(cat /usr/local/kelvo-os-version)" >> /usr/local/trace

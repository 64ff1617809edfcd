#!/usr/bin/env bash
# Draws the application mark (a white "V" on a rounded petrol square, 32 x 32) and writes it as
# tray-icon.png (8-bit RGBA PNG) and window-icon.rgba (raw RGBA, row by row, 4,096 bytes), and
# the same mark drawn at 256 x 256 as app-icon.png (the icon theme's and the notifications' icon).
# Needs ImageMagick; the outputs are committed, so a build does not.
set -euo pipefail
cd "$(dirname "$0")"

convert -size 32x32 xc:none \
  -fill '#178A93' -draw 'roundrectangle 1,1 30,30 8,8' \
  -fill none -stroke white -strokewidth 4 \
  -draw 'stroke-linecap round stroke-linejoin round polyline 9.5,10 16,22.5 22.5,10' \
  -strip -define png:exclude-chunks=date,time PNG32:tray-icon.png
convert tray-icon.png -depth 8 RGBA:window-icon.rgba
convert -size 256x256 xc:none \
  -fill '#178A93' -draw 'roundrectangle 8,8 247,247 64,64' \
  -fill none -stroke white -strokewidth 32 \
  -draw 'stroke-linecap round stroke-linejoin round polyline 76,80 128,180 180,80' \
  -strip -define png:exclude-chunks=date,time PNG32:app-icon.png

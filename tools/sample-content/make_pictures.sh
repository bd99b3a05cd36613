#!/usr/bin/env bash
# Draws the sample content's pictures with ImageMagick (scripts/setup installs it): the arena
# game's robot pictures (art/qorva-stars/<robot>.png, one for each of the actions editor's robot
# cards) and the two games' covers (covers/<id>.png). Run from anywhere:
#     tools/sample-content/make_pictures.sh
# The pictures are committed; rerun this only to redraw them.
#
# The covers carry no text: the page crops them to every card's width and to the actions editor's
# square game tabs, and prints the game's title beside them itself. What matters in a cover stays
# near its middle, which every crop keeps.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
art="$here/art/qorva-stars"
covers="$here/covers"
mkdir -p "$art" "$covers"
# Small files: a palette of at most 96 colours, no timestamps or other text chunks.
save=(-strip -dither None -colors 64 -define png:exclude-chunks=date,time -define png:compression-level=9)

# robot FILE BODY DARK EYE EXTRA...: a 192 x 192 robot on a transparent ground, drawn at twice
# the size and scaled down for smooth edges. EXTRA are draw arguments for what sets it apart.
robot() {
  local file="$1" body="$2" dark="$3" eye="$4"
  shift 4
  convert -size 384x384 xc:none \
    -fill "rgba(0,0,0,0.35)" -draw "ellipse 192,356 110,16 0,360" \
    -fill "$dark" -draw "roundrectangle 128,268 170,346 12,12" -draw "roundrectangle 214,268 256,346 12,12" \
    -fill "$body" -stroke "$dark" -strokewidth 8 \
    -draw "roundrectangle 96,176 288,292 34,34" \
    -draw "roundrectangle 112,64 272,178 40,40" \
    -fill "$dark" -stroke none -draw "roundrectangle 132,92 252,150 26,26" \
    -fill "$eye" -draw "circle 164,121 164,103" -draw "circle 220,121 220,103" \
    -fill white -draw "circle 158,115 158,109" -draw "circle 214,115 214,109" \
    -stroke "$dark" -strokewidth 8 -draw "line 192,64 192,30" -fill "$eye" -draw "circle 192,26 192,12" \
    -stroke none -fill "$dark" -draw "roundrectangle 140,206 244,262 14,14" \
    "$@" \
    -resize 192x192 "${save[@]}" "$file"
}

# The plain brawler: red, with heavy fists.
robot "$art/melee.png" "#e5533d" "#5a1a16" "#ffd24a" \
  -fill "#e5533d" -stroke "#5a1a16" -strokewidth 8 \
  -draw "roundrectangle 52,186 96,262 18,18" -draw "roundrectangle 288,186 332,262 18,18" \
  -fill "#c23b28" -draw "circle 74,282 74,246" -draw "circle 310,282 310,246" \
  -stroke none -fill "#ff8a6b" -draw "roundrectangle 152,218 232,250 8,8"

# Quick: yellow and slim, a lightning bolt and speed lines.
robot "$art/fast.png" "#f4c430" "#5c4300" "#3ad7ff" \
  -fill "#f4c430" -stroke "#5c4300" -strokewidth 8 \
  -draw "roundrectangle 60,196 96,252 14,14" -draw "roundrectangle 288,196 324,252 14,14" \
  -stroke none -fill "#3ad7ff" -draw "polygon 200,210 168,240 190,240 178,262 216,228 194,228" \
  -stroke "#f4c430" -strokewidth 10 -draw "line 14,120 70,120" -draw "line 0,160 60,160" -draw "line 20,200 50,200"

# Shoots from range: green, with a cannon for an arm and a visor.
robot "$art/ranged.png" "#3cbf7a" "#0f4429" "#ff4d6d" \
  -fill "#3cbf7a" -stroke "#0f4429" -strokewidth 8 \
  -draw "roundrectangle 60,196 96,256 14,14" \
  -fill "#6d7b86" -draw "roundrectangle 280,200 372,236 10,10" -fill "#0f4429" -draw "rectangle 360,206 376,230" \
  -stroke none -fill "#ffdf6b" -draw "circle 382,218 382,208" \
  -fill "#ff4d6d" -draw "roundrectangle 150,222 234,246 8,8"

# The boss: purple, horned, with missiles on its shoulders.
robot "$art/boss.png" "#8b52e0" "#2c0f55" "#ff5c3a" \
  -fill "#f2f2f2" -stroke "#2c0f55" -strokewidth 8 \
  -draw "polygon 124,96 84,20 152,72" -draw "polygon 260,96 300,20 232,72" \
  -fill "#8b52e0" -draw "roundrectangle 48,180 100,270 20,20" -draw "roundrectangle 284,180 336,270 20,20" \
  -fill "#ff5c3a" -draw "roundrectangle 60,140 88,184 12,12" -draw "roundrectangle 296,140 324,184 12,12" \
  -stroke none -fill "#ffd24a" -draw "polygon 192,214 206,240 178,240"

# The ultimate boss: black with gold, crowned, a skull on its chest.
robot "$art/ultimate.png" "#2d2b3d" "#0c0b12" "#ff2b4a" \
  -fill "#f2c14e" -stroke "#7a5a12" -strokewidth 6 \
  -draw "polygon 128,70 128,24 160,50 192,14 224,50 256,24 256,70" \
  -fill "#2d2b3d" -stroke "#f2c14e" -strokewidth 8 \
  -draw "roundrectangle 44,176 100,276 22,22" -draw "roundrectangle 284,176 340,276 22,22" \
  -stroke none -fill "#f2c14e" -draw "circle 192,228 192,208" -draw "rectangle 178,236 206,252" \
  -fill "#0c0b12" -draw "circle 184,226 184,220" -draw "circle 200,226 200,220"

# Tumblo: a tower of the blocks viewers send, Tumblo beside it, under an evening sky.
sprite="$here/games-src/tumblo/images/character.png"
convert -size 480x270 gradient:"#ffb347"-"#6a3fb5" -rotate 180 \
  -fill "rgba(255,255,255,0.55)" -draw "circle 400,62 400,30" \
  -fill "#3b2a6e" -draw "polygon 0,230 90,196 200,222 320,188 480,220 480,270 0,270" \
  -fill "#2a1d4f" -draw "rectangle 0,244 480,270" \
  -stroke "#1f1538" -strokewidth 3 \
  -fill "#ff5c7a" -draw "roundrectangle 262,204 352,244 6,6" \
  -fill "#3ad7ff" -draw "roundrectangle 276,166 346,204 6,6" \
  -fill "#ffd24a" -draw "roundrectangle 256,128 334,166 6,6" \
  -fill "#7bd88f" -draw "roundrectangle 282,90 350,128 6,6" \
  -fill "#c46bff" -draw "roundrectangle 268,52 330,90 6,6" \
  -fill "#ff874d" -draw "roundrectangle 300,4 356,40 6,6" \
  -stroke none -fill "rgba(255,255,255,0.8)" -draw "polygon 318,44 322,36 326,44 334,48 326,52 322,60 318,52 310,48" \
  \( "$sprite" -crop 125x260+0+0 +repage -resize 64% \) -geometry +160+100 -composite \
  "${save[@]}" "$covers/tumblo.png"

# Qorva Stars: the arena at night, the robots coming in.
convert -size 480x270 radial-gradient:"#3a2a8c"-"#0b0a1f" \
  -fill "rgba(255,255,255,0.8)" \
  -draw "point 30,20" -draw "point 88,44" -draw "point 140,12" -draw "point 210,36" -draw "point 300,18" \
  -draw "point 350,52" -draw "point 420,28" -draw "point 462,70" -draw "point 60,90" -draw "point 250,80" \
  -draw "circle 380,40 381,41" -draw "circle 120,60 121,61" -draw "circle 446,120 447,121" \
  -fill "#1c1a45" -stroke "#5b7cfa" -strokewidth 4 -draw "ellipse 240,228 220,40 0,360" \
  -fill none -stroke "rgba(91,124,250,0.5)" -strokewidth 2 -draw "ellipse 240,228 160,26 0,360" \
  -stroke none \
  \( "$art/boss.png" -resize 132x132 \) -geometry +174+94 -composite \
  \( "$art/melee.png" -resize 96x96 \) -geometry +84+142 -composite \
  \( "$art/ranged.png" -resize 96x96 \) -geometry +300+142 -composite \
  \( "$art/fast.png" -resize 72x72 \) -geometry +20+170 -composite \
  "${save[@]}" "$covers/qorva-stars.png"

ls -l "$art" "$covers"

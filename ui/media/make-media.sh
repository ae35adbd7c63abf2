#!/usr/bin/env bash
# Draws the pixel art, grain tiles, first-run films and their posters into
# art/ and onboarding/ beside this script. The outputs are committed, so the
# build never needs these tools; run this only to change the artwork:
#   apt-get install imagemagick ffmpeg webp && ui/media/make-media.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
mkdir -p art onboarding
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ImageMagick 6 names its tool convert; prefer the packaged one over any other on PATH.
im=/usr/bin/convert
[ -x "$im" ] || im=$(command -v convert)

# Light scene: a meadow under a lilac sky with a low sun, hills and flowers.
"$im" -size 360x202 gradient:'#c9b8f0-#f1dcff' +antialias \
    -fill '#fff7d6' -draw 'circle 268,58 268,76' \
    -fill '#9db39a' -draw 'polygon 0,128 60,104 130,118 200,96 280,112 360,100 360,202 0,202' \
    -fill '#6f9a6a' -draw 'polygon 0,150 90,132 170,146 250,128 360,140 360,202 0,202' \
    -fill '#4f7d4c' -draw 'rectangle 0,176 360,202' \
    -fill '#f1dcff' -draw 'point 40,160 point 41,160 point 120,170 point 121,170 point 220,158 point 221,158 point 300,168 point 301,168' \
    -fill '#fff7d6' -draw 'point 70,186 point 71,186 point 160,190 point 161,190 point 250,184 point 251,184 point 330,192 point 331,192' \
    -colors 24 "$work/meadow.png"
cwebp -quiet -q 80 "$work/meadow.png" -o art/meadow-pixel-360.webp

# Dark scene: a night sea under a deep blue sky, a moon and its path on the water.
stars=$(for i in $(seq 1 60); do printf 'point %d,%d ' $(( (i * 97) % 300 )) $(( (i * 53) % 88 )); done)
"$im" -size 300x169 gradient:'#080e2c-#0b1993' +antialias \
    -fill '#fff7d6' -draw "$stars" \
    -fill '#f1dcff' -draw 'circle 214,40 214,52' \
    -fill '#080e2c' -draw 'rectangle 0,98 300,169' \
    -fill '#1b2a78' -draw 'rectangle 0,104 300,106 rectangle 0,118 300,119 rectangle 0,134 300,135 rectangle 0,152 300,153' \
    -fill '#f1dcff' -draw 'rectangle 204,102 224,103 rectangle 198,112 230,113 rectangle 206,126 222,127 rectangle 200,144 228,145' \
    -colors 16 "$work/night.png"
cwebp -quiet -lossless "$work/night.png" -o art/night-sea-pixel-300.webp
"$im" "$work/night.png" -gravity south -crop 300x130+0+0 +repage "$work/night-cropped.png"
cwebp -quiet -lossless "$work/night-cropped.png" -o art/night-sea-cropped-pixel-300.webp

# The butterfly sprite, 19 × 16 with a clear background.
"$im" -size 19x16 xc:none +antialias \
    -fill '#c9a2f2' -draw 'polygon 1,2 8,6 8,9 2,12 0,7' -draw 'polygon 17,2 10,6 10,9 16,12 18,7' \
    -fill '#8921e4' -draw 'polygon 3,12 8,10 7,15 4,15' -draw 'polygon 15,12 10,10 11,15 14,15' \
    -fill '#080e2c' -draw 'rectangle 9,4 9,13 point 7,2 point 11,2 point 8,3 point 10,3' \
    "$work/butterfly.png"
cwebp -quiet -lossless -exact "$work/butterfly.png" -o art/butterfly-pixel.webp

# The share receipt's sky: a blurred pale cloud in a dusk-blue sky, 432 × 540.
"$im" -size 432x540 gradient:'#2b3766-#6d7fb4' \
    \( -size 432x540 xc:none -fill 'rgba(241,232,255,0.85)' -draw 'ellipse 216,250 150,70 0,360' \
       -draw 'ellipse 140,290 90,50 0,360' -draw 'ellipse 300,300 100,55 0,360' -blur 0x38 \) -composite \
    -quality 72 -strip art/share-sky.jpg

# Grain: a grey noise tile in a small palette, and a sparse one-bit light tile.
"$im" -size 80x80 xc:gray50 -seed 7 +noise Random -colorspace gray -level 30%,70% -colors 8 PNG8:art/noise-dark.png
"$im" -size 744x712 xc:white -seed 11 -attenuate 0.15 +noise Impulse -colorspace gray -threshold 50% \
    -define png:bit-depth=1 -define png:color-type=3 PNG8:art/noise-light.png

# Films: 28.37 s at 30 frames per second (851 frames), 1920 × 1200, video only:
# a row of waveform bars that breathe on the scheme's film ground.
film() { # scheme ground bar
    local scheme=$1 ground=$2 bar=$3 bars="" x
    for i in $(seq 0 6); do
        x=$(( 700 + i * 80 ))
        bars+="drawbox=x=${x}:y='600-(60+${i}*20)*(1+sin(t*2+${i}))/2':w=40:h='(120+${i}*40)*(1+sin(t*2+${i}))/2+8':color=${bar}:t=fill,"
    done
    ffmpeg -loglevel error -y -f lavfi -i "color=c=${ground}:s=1920x1200:r=30" -frames:v 851 \
        -vf "${bars%,},format=yuv420p" "$work/film-$scheme.y4m"
    ffmpeg -loglevel error -y -i "$work/film-$scheme.y4m" -an -c:v libvpx-vp9 -b:v 0 -crf 55 \
        -deadline good -cpu-used 5 -row-mt 1 "onboarding/film-$scheme.webm"
    ffmpeg -loglevel error -y -i "$work/film-$scheme.y4m" -an -c:v libx264 -preset veryslow -crf 38 \
        -pix_fmt yuv420p -movflags +faststart "onboarding/film-$scheme.mp4"
    ffmpeg -loglevel error -y -ss 1 -i "$work/film-$scheme.y4m" -frames:v 1 -vf scale=480:300 "$work/poster-$scheme.png"
    "$im" "$work/poster-$scheme.png" -interlace none -quality 85 "onboarding/poster-$scheme.jpg"
}
film dark 0x181818 0x8b5cf6
film light 0xfbf8fe 0x7c3aed
ls -l art onboarding

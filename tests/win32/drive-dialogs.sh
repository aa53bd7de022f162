#!/bin/sh
# drive-dialogs.sh - runs both interactive commands of kelto.exe under Wine on a virtual
# display, drives every dialog by keyboard and mouse (the extract command's question about
# existing files too), takes a screenshot of each, and checks what the commands wrote.
#
#   drive-dialogs.sh WINDOWS_BUILD SHOT_FOLDER
#
# Needs xvfb, xdotool, x11-utils and imagemagick (Debian's packages), and a font with the
# Chinese titles' characters (fonts-wqy-microhei). The screenshots are
# SHOT_FOLDER/NN-what.png.
set -eu
build=$(realpath "$1")
shots=$(realpath -m "$2")
source=$(cd "$(dirname "$0")/../.." && pwd)
kelto="$build/bin/kelto.exe"
mkdir -p "$shots"
work=$(mktemp -d)
# The dialogs show the folder of the run, files: what the run itself makes stays beside it.
mkdir "$work/files" "$work/logs"
# A prefix of its own, where Wine draws the windows' frames and titles itself (no window
# manager runs).
export WINEPREFIX="$work/prefix"
run="$source/cmake/toolchains/wine-run.sh $WINEPREFIX"
$run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
display=:$((50 + $$ % 40))
cleanup() {
  [ -n "${kelto_pid:-}" ] && kill "$kelto_pid" 2>/dev/null || true
  "$(dirname "$(readlink -f /usr/lib/wine/wine64 2>/dev/null || command -v wine64)")/wineserver" -k 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
sleep 1
export DISPLAY=$display

cd "$work/files"
printf 'alpha\n' > a.txt
printf 'bravo bravo\n' > b.txt
mkdir dest

# wait_for TITLE: the id of the window of that title (its UTF-8 _NET_WM_NAME), once shown.
wait_for() {
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      if xprop -id "$id" _NET_WM_NAME 2>/dev/null | grep -qF "= \"$1\""; then
        sleep 0.5
        echo "$id"
        return 0
      fi
    done
    sleep 0.2
  done
  echo "drive-dialogs: no window \"$1\"" >&2
  import -window root "$shots/failed.png"
  exit 1
}
shot() {  # shot NAME: the whole screen
  import -window root "$shots/$1.png"
  echo "screenshot $shots/$1.png"
}
type_name() {  # type_name WINDOW TEXT: into the focused name box, then Enter
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"
  xdotool type --delay 20 "$2"
  xdotool key Return
}

# Compress: the files, the archive name, the outcome; then again, where the naming rule
# finds an archive of the name the user did not type.
$run "$kelto" pack > "$work/logs/pack.out" 2>&1 &
kelto_pid=$!
w=$(wait_for "选择被压缩文件")
shot 01-compress-source-files
type_name "$w" '"a.txt" "b.txt"'
w=$(wait_for "选择压缩目的文件名和路径")
shot 02-compress-archive-name
type_name "$w" 'out'
w=$(wait_for "Kelto")
shot 03-compress-outcome
xdotool key Return
wait "$kelto_pid"
[ -f out.qzr ] || { echo "drive-dialogs: no out.qzr" >&2; exit 1; }

$run "$kelto" pack > "$work/logs/pack2.out" 2>&1 &
kelto_pid=$!
w=$(wait_for "选择被压缩文件")
type_name "$w" 'a.txt'
w=$(wait_for "选择压缩目的文件名和路径")
type_name "$w" 'out.zip'
w=$(wait_for "选择压缩目的文件名和路径")
sleep 0.5
shot 04-compress-replace-question
xdotool key Escape
sleep 0.5
w=$(wait_for "选择压缩目的文件名和路径")
xdotool key Escape
wait "$kelto_pid" || true
[ "$($run "$kelto" list --machine out.qzr | wc -l)" -eq 2 ] || { echo "drive-dialogs: out.qzr changed" >&2; exit 1; }

# Extract: the archive, then the folder chooser, entered into dest, then Select.
$run "$kelto" extract > "$work/logs/extract.out" 2>&1 &
kelto_pid=$!
w=$(wait_for "选择解压缩文件")
shot 05-extract-archive
type_name "$w" 'out.qzr'
w=$(wait_for "Choose folder")
shot 06-folder-chooser
xdotool windowactivate --sync "$w" 2>/dev/null || true
# The chooser's list: folders first, dest the first row; the point is on its icon or its
# name, whichever font Wine draws the list in.
eval "$(xdotool getwindowgeometry --shell "$w")"
xdotool mousemove --window "$w" 130 64 click --repeat 2 --delay 150 1
sleep 1
shot 07-folder-chooser-in-dest
# Select, the default button, takes Enter (dest is empty: no item is chosen in the list).
xdotool key Return
w=$(wait_for "Kelto")
shot 08-extract-outcome
xdotool key Return
wait "$kelto_pid"
cmp a.txt dest/a.txt && cmp b.txt dest/b.txt

# Extract again into dest, where both files stand now (dest/a.txt changed since): one
# question for both, No by default, and No keeps them.
printf 'changed\n' > dest/a.txt
$run "$kelto" extract > "$work/logs/extract2.out" 2>&1 &
kelto_pid=$!
w=$(wait_for "选择解压缩文件")
type_name "$w" 'out.qzr'
w=$(wait_for "Choose folder")
xdotool windowactivate --sync "$w" 2>/dev/null || true
xdotool mousemove --window "$w" 130 64 click --repeat 2 --delay 150 1
sleep 1
xdotool key Return
w=$(wait_for "Kelto")
shot 09-extract-replace-question
xdotool key Return
sleep 1
w=$(wait_for "Kelto")
shot 10-extract-kept-outcome
xdotool key Return
wait "$kelto_pid"
[ "$(cat dest/a.txt)" = changed ] || { echo "drive-dialogs: No replaced dest/a.txt" >&2; exit 1; }
cmp b.txt dest/b.txt
echo "drive-dialogs: both commands ran through their dialogs"

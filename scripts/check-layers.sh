#!/usr/bin/env bash
# Fails when a file of a library includes a library above it. The build already refuses a header of
# a library the target does not link; this also catches a link that should not be there, and an
# include that reaches another folder by a relative path.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# What each library under src/ may include besides itself: the layers, bottom first.
declare -A allowed=(
  [text]=""
  [messages]=""
  [files]="messages text"
  [platform]="messages text"
  [paradox]="files messages text"
  [tables]="paradox platform files messages text"
  # The IBPT format reads a percentage as the table components read a float field's text.
  [ibpt]="tables text"
  [update]="ibpt tables paradox platform files messages text"
  [demo]="ibpt tables paradox platform files messages text"
  # The summary sheet is drawn with QtGui (QPdfWriter), so that the window and the command line
  # make the same PDF without the command line needing Qt's widgets.
  [sheet]="update ibpt tables paradox platform files messages text"
  [cli]="sheet update demo ibpt tables paradox platform files messages text"
  [app]="sheet update ibpt tables paradox platform files messages text"
)
# The only libraries that may include Qt.
qt_libraries=" sheet app "
# Libraries that reach tables through the table layer alone, which translates the engine's errors
# into its own: none of them names an engine error. (The command line's dump, info and check read
# a table through the engine itself, and the demo makes its tables so.)
translated_errors=" update sheet app "

status=0
for folder in src/*/; do
  library=$(basename "$folder")
  if [[ ! -v allowed[$library] ]]; then
    echo "check-layers: src/$library is not in the table of layers" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
    top=${target%%/*}
    if [[ $target != */* || $target == ../* || $target == ./* ]]; then
      echo "$file:$line: includes \"$target\"; name a library's header as \"library/file.h\"" >&2
      status=1
    elif [[ $top != "$library" && " ${allowed[$library]} " != *" $top "* ]]; then
      echo "$file:$line: $library includes $top (\"$target\"), which is not below it" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" || true)
  if [[ $translated_errors == *" $library "* ]]; then
    while IFS=: read -r file line text; do
      echo "$file:$line: $library names the engine's errors; catch the table layer's (tables/errors.h)" >&2
      status=1
    done < <(grep -rnE '#[[:space:]]*include[[:space:]]*"paradox/errors\.h"|paradox::[A-Za-z]*Error' "$folder" || true)
  fi
  if [[ $qt_libraries != *" $library "* ]]; then
    while IFS=: read -r file line text; do
      echo "$file:$line: $library includes Qt, which only the libraries$qt_libraries""include" >&2
      status=1
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$folder" || true)
  fi
done
exit $status

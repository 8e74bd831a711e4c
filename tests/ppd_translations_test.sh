#!/bin/bash
# The PPD compiled from the .drv carries the project's version and, for each
# LANGUAGE, a text of every option, choice and group the user sees, in that
# language: read from the PPD itself, as a print dialog reads it. PageRegion
# is left out: it takes the texts of PageSize (ppdc writes none of its own,
# and cupstestppd asks none).
# Usage: ppd_translations_test.sh PPD VERSION LANGUAGE...
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/e2e/check.sh"
ppd=$1
version=$2
shift 2
[ -s "$ppd" ] || { echo "FAIL no PPD at $ppd"; exit 1; }

check grep -qx "\*FileVersion: \"$version\"" "$ppd" "the PPD's FileVersion is $version"
check grep -q "^\*NickName: \".*raster2jbig $version\"" "$ppd" "the NickName names raster2jbig $version"

# KIND NAME TEXT: every user-visible item with its English text.
items=$(awk '
  /^\*OpenGroup: / { split($2, a, "/"); sub(/^[^\/]*\//, "", $0); print "group", a[1], $0; next }
  /^\*OpenUI \*/ { sub(/^\*OpenUI \*/, ""); split($0, a, "/"); opt = a[1]
                   text = substr($0, length(opt) + 2); sub(/: [A-Za-z]+$/, "", text)
                   if (opt != "PageRegion") print "option", opt, text; next }
  /^\*CloseUI/ { opt = ""; next }
  opt != "" && opt != "PageRegion" && $0 ~ "^\\*" opt " " {
    line = substr($0, length(opt) + 3); split(line, a, "/"); choice = a[1]
    text = substr(line, length(choice) + 2); sub(/:.*$/, "", text)
    print "choice", opt "\t" choice, text }
' FS=' ' "$ppd" | sed 's/\t/ /')
check [ "$(grep -c '^option ' <<<"$items")" -ge 8 ] "the PPD has its options: $(grep '^option ' <<<"$items" | cut -d' ' -f2 | tr '\n' ' ')"

for lang in "$@"; do
  check grep -q "^\*cupsLanguages: \".*\b$lang\b" "$ppd" "cupsLanguages lists $lang"
  missing=() untranslated=()
  while read -r kind name rest; do
    case $kind in
      group | option) key="Translation $name" text=$rest ;;
      choice) key="$name ${rest%% *}" text=${rest#* } ;;
    esac
    # The localized line: *LANG.Translation NAME/TEXT: or *LANG.OPTION CHOICE/TEXT:
    line=$(grep -F -m1 "*$lang.$key/" "$ppd")
    if [ -z "$line" ]; then
      missing+=("$kind:${key#Translation }")
      continue
    fi
    local_text=${line#*"$key/"}
    local_text=${local_text%%: \"*}
    # Words need translating; numbers, sizes and "dpi" may stay as they are.
    if grep -Eq '[a-z]{2,}' <<<"${text//dpi/}" && ! grep -Pq '[^\x00-\x7F]' <<<"$local_text"; then
      untranslated+=("${key#Translation }=$local_text")
    fi
  done <<<"$items"
  check [ ${#missing[@]} -eq 0 ] "$lang: every group, option and choice has a text ($(wc -l <<<"$items") items): ${missing[*]}"
  check [ ${#untranslated[@]} -eq 0 ] "$lang: every text with words is translated: ${untranslated[*]}"
done

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"

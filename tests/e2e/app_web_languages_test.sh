#!/bin/bash
# The web interface in the browser's language, in headless Chromium: a
# browser asking for Chinese (zh-CN) gets the home, printer, media,
# printing defaults and jobs pages in Chinese, the halftone screen and scale
# with their Chinese labels; one asking for English, or for a language the
# application has no strings for, gets them in English with "Halftone
# screen" and "Scale", never the raw attribute names. IPP clients are offered
# both strings files, each language once in every answer. The printer's
# icons are the application's own pictures, byte for byte, and so are the
# icon at the top left of every page and the site's icon. The Add Printer
# page is in Chinese too, down to what it says of file-directory, and every
# page's footer says how an administrator signs in. With the project's PAPPL
# (its patches) the texts PAPPL wrote as they were are Chinese as well:
# "B&W", the orientation images' alternative texts, the status line's
# punctuation. Screenshots of the Chinese pages are kept with APP_KEEP=1.
# Usage: app_web_languages_test.sh APP STANDIN ICON-DIRECTORY
set -uo pipefail
source "$(dirname "$0")/app_lib.sh"
app_init "$1" "$2"
icons=$(realpath "$3")
browser=$(command -v chromium || command -v chromium-browser) || { echo "SKIP: chromium is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

cd "$APP_DIR" || exit 1
chrome() { # LANG URL [--screenshot=FILE]: the page's DOM as a browser set to LANG shows it
  local lang=$1 url=$2
  shift 2
  mkdir -p "profile-$lang"
  # Bounded: a browser whose server went away would wait for ever.
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$APP_DIR/profile-$lang" --lang="$lang" \
    --accept-lang="$lang" --window-size=1200,1000 --virtual-time-budget=10000 "${@:---dump-dom}" "$url" 2>>chromium.log
}
has() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }

# An A4 page of mid gray, 8-bit at 600 dpi.
python3 "$APP_LIB_DIR/make-pwg.py" gray.pwg --fill 128 || app_die "cannot make gray.pwg"
app_start_server
app_start_standin printer
app_add_printer lp "socket://127.0.0.1:$STANDIN_PORT"
app_print lp "$APP_DIR/gray.pwg" image/pwg-raster  # a finished job for the jobs page
app_wait_job lp "$APP_JOB"
base=http://localhost:$APP_PORT

# page  text a Chinese browser sees (PAPPL's own strings and the application's)
while read -r page text; do
  out=zh$(tr / _ <<<"$page").html
  [ -s "$out" ] || chrome zh-CN "$base$page" >"$out"
  check has "$out" "$text" "zh-CN $page shows \"$text\""
done <<'TABLE'
/ 打印机
/ 配置
/ ZEBU LP5200 系列
/lp/ 状态
/lp/ 默认打印设置
/lp/ 作业编号
/lp/media 纸张（自动）
/lp/media 普通纸
/lp/printing 半色调网屏:
/lp/printing <option value="fine" selected="">细网点</option>
/lp/printing <option value="coarse">粗网点</option>
/lp/printing 缩放比例（%）:
/lp/printing 双面打印:
/lp/printing 长边翻转（纵向）
/lp/printing 保存更改
/lp/jobs 作业编号
/lp/jobs 完成于
/lp/delete 确认删除打印机
/addprinter <h1 class="title">添加打印机</h1>
/addprinter 此处无法发现网络上的打印机：没有运行 avahi 守护进程。
/addprinter 请在命令行添加打印机
/addprinter file-directory 选项所指定的目录。
TABLE
pages=(/ /lp/ /lp/media /lp/printing /lp/jobs /lp/delete /addprinter)
for page in "${pages[@]}"; do
  out=zh$(tr / _ <<<"$page").html
  check lacks "$out" "Printing Defaults" "zh-CN $page has no English navigation left"
  check has "$out" "没有管理员密码文件（admin-passwords 选项）：本机用户无需密码即可管理" \
    "zh-CN $page: the footer says how administrators sign in (here: no password file)"
  check has "$out" '<img src="/navicon.png">' "zh-CN $page: the icon at the top left is /navicon.png"
done
check lacks zh_addprinter.html "Add a printer from the command line" "zh-CN: no English left on the Add Printer page"
check lacks zh_addprinter.html "must lie inside" "zh-CN: nor in its file-directory line"
check has zh_addprinter.html "$APP_DIR" "zh-CN: which names the server's file-directory"
chrome en-US "$base/addprinter" >en-addprinter.html
check has en-addprinter.html "A directory printer (file://) must lie inside $APP_DIR, the directory the server's file-directory option names." \
  "en-US: the Add Printer page names the file-directory"
check has en-addprinter.html "No administrator password file (admin-passwords option): this machine's users administer without a password" \
  "en-US: the footer says how administrators sign in"
for icon in navicon.png favicon.png; do
  curl -s --max-time 30 "$base/$icon" >site-icon.png
  check cmp -s site-icon.png "$icons/printer-48.png" "/$icon is the application's 48x48 picture, not PAPPL's"
done

# What the project's PAPPL patches localize; PAPPL 1.3.1 as Debian ships it
# writes these texts as they are, so they are checked with the patched one.
if ldd "$APP_BIN" | grep -q libpappl; then
  echo "not checked: the application runs with the system's PAPPL, which writes \"B&W\", the orientations' alternative texts and the status line's punctuation as they are"
else
  while read -r page text; do
    check has "zh$(tr / _ <<<"$page").html" "$text" "zh-CN (patched PAPPL) $page shows \"$text\""
  done <<'TABLE'
/lp/printing <td>黑白</td>
/lp/printing alt="纵向"
/lp/printing alt="反向横向"
/lp/ 空闲，0 个作业，默认打印机。<br>ZEBU LP5200 系列</p>
/ 空闲，0 个作业，默认打印机。
/addprinter <title>添加打印机 - ZEBU LP5200 打印机应用</title>
TABLE
  check lacks zh_lp_printing.html "B&amp;W" "zh-CN (patched PAPPL): no \"B&W\""
  check lacks zh_lp_printing.html 'alt="Portrait"' "zh-CN (patched PAPPL): no English alternative text"
  chrome en-US "$base/lp/printing" >en-printing-patched.html
  check has en-printing-patched.html "<td>B&amp;W</td>" "en-US (patched PAPPL): still \"B&W\""
  check has en-printing-patched.html 'alt="Portrait"' "en-US (patched PAPPL): still \"Portrait\""
fi
check lacks zh_lp_printing.html "zebu-screen:" "zh-CN: the screen's label is not the attribute's name"
check lacks zh_lp_printing.html "Halftone screen" "zh-CN: nor the English label"

# English, and a language with no strings here (Korean), both in English.
for lang in en-US ko; do
  chrome "$lang" "$base/lp/printing" >"$lang-printing.html"
  check has "$lang-printing.html" "Halftone screen:" "$lang: the screen is labelled \"Halftone screen\""
  check has "$lang-printing.html" '<option value="fine" selected="">Fine</option>' "$lang: its choices are \"Fine\""
  check has "$lang-printing.html" '<option value="coarse">Coarse</option>' "$lang: and \"Coarse\""
  check has "$lang-printing.html" "Scale (%):" "$lang: the scale is labelled \"Scale\""
  check lacks "$lang-printing.html" "zebu-screen:" "$lang: no raw attribute name"
  check lacks "$lang-printing.html" "半色调" "$lang: no Chinese"
done
chrome en-US "$base/lp/jobs" >en-jobs.html
check has en-jobs.html "Completed at" "en-US: the jobs page is in English"

# What PAPPL matches an Accept-Language against: a tag, then its first two
# letters; "zh-Hans" is longer than PAPPL reads and still reaches "zh".
for accept in "zh-Hans" "zh-CN,zh;q=0.9" "ko,zh;q=0.5"; do
  curl -s --max-time 30 -H "Accept-Language: $accept" "$base/lp/printing" >accept.html
  check has accept.html "半色调网屏" "Accept-Language: $accept gets Chinese"
done

# IPP: both languages, once in every answer (PAPPL 1.3.1 alone added one
# more copy per request), and the Chinese file for a Chinese client.
attrs() { # LANGUAGE [requested-attributes line]
  printf '%s\n' '{ OPERATION Get-Printer-Attributes GROUP operation-attributes-tag' \
    'ATTR charset attributes-charset utf-8' "ATTR naturalLanguage attributes-natural-language $1" \
    'ATTR uri printer-uri $uri' "${2:-}" 'STATUS successful-ok }' >attrs.test
  ipptool -tv -T 10 "$(app_uri lp)" attrs.test 2>&1
}
for i in 1 2 3; do
  attrs en >attrs.out
  check [ "$(grep -c ' printer-strings-languages-supported (' attrs.out)" -eq 1 ] \
    "request $i: printer-strings-languages-supported once"
  check grep -q 'printer-strings-languages-supported (1setOf naturalLanguage) = en,zh$' attrs.out \
    "request $i: its values en and zh, each once"
done
check lacks attrs.out "Duplicate" "ipptool sees no duplicate attribute"
check lacks attrs.out "media-col-database" "media-col-database only when asked for by name, as before"
attrs zh-cn "ATTR keyword requested-attributes printer-strings-uri,printer-icons" >zh-attrs.out
uri=$(sed -n 's/.*printer-strings-uri (uri) = //p' zh-attrs.out)
check [ "${uri##*/}" = zh.strings ] "a zh-cn client is offered the Chinese strings file ($uri)"
curl -s --max-time 30 "$uri" >zh.strings
check has zh.strings '"zebu-screen" = "半色调网屏";' "which labels the vendor settings"

# The icons: what the printer-icons URIs serve is the application's PNGs.
icon_uris=$(sed -n 's/.*printer-icons (1setOf uri) = //p' zh-attrs.out | tr ',' ' ')
read -r -a icon_uri <<<"$icon_uris"
check [ "${#icon_uri[@]}" -eq 3 ] "printer-icons names three icons"
n=0
for size in 48 128 512; do
  curl -s --max-time 30 "${icon_uri[$n]:-none}" >icon.png
  check cmp -s icon.png "$icons/printer-$size.png" "printer-icons ${icon_uri[$n]##*/} is the application's ${size}x$size picture"
  n=$((n + 1))
done
check has zh_lp_.html '/lp/icon-md.png' "the printer's page shows its icon"

# Pictures of the Chinese pages, kept with APP_KEEP=1 for a look.
for page in / /lp/ /lp/printing /addprinter; do
  shot=$APP_DIR/zh$(tr / _ <<<"$page").png
  chrome zh-CN "$base$page" "--screenshot=$shot" >/dev/null
  check [ -s "$shot" ] "a screenshot of the Chinese $page ($shot)"
done
echo "$failures failure(s)"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# windows_exe_test.sh WINE TandrelHalvorn.exe OBJDUMP: the Windows program as built. It imports
# system libraries only (WebView2Loader.dll is loaded at run time), it is a GUI program, and
# under Wine a screenshot of a kind that does not exist ends with the usage line and exit 2.
set -uo pipefail
wine=$1 exe=$2 objdump=$3
fail=0
headers=$("$objdump" -p "$exe")
mapfile -t dlls < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
system="advapi32.dll dwmapi.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll user32.dll ws2_32.dll bcrypt.dll"
for dll in "${dlls[@]}"; do
  case " $system " in
    *" $dll "*) ;;
    *) echo "imports $dll, which is not a system library"; fail=1 ;;
  esac
done
grep -q 'Subsystem.*Windows GUI' <<<"$headers" || { echo "not a GUI program"; fail=1; }
err=$("$wine" "$exe" --shot Flyout x.png 2>&1 >/dev/null)
code=$?
if [ "$code" != 2 ] || [ "$err" != "usage: --shot flyout|agents <file.png>" ]; then
  echo "--shot Flyout x.png: exit $code, standard error: $err"
  fail=1
fi
[ -e x.png ] && { echo "x.png was written"; fail=1; }
exit $fail
